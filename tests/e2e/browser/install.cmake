# Installs the browser judge's node modules from the committed lock file into DEST (in the
# build tree), with npm ci; again only when the lock file changed. No browser is downloaded:
# the judge drives Debian's chromium.
#   cmake -DSOURCE=<folder of package.json> -DDEST=<folder> -P install.cmake
file(MAKE_DIRECTORY ${DEST})
set(stamp ${DEST}/installed-lock.json)
if(EXISTS ${stamp} AND EXISTS ${DEST}/node_modules/playwright-core/package.json)
  file(SHA256 ${SOURCE}/package-lock.json wanted)
  file(SHA256 ${stamp} have)
  if(wanted STREQUAL have)
    return()
  endif()
endif()
find_program(NPM npm)
if(NOT NPM)
  message(FATAL_ERROR "npm is not installed (make deps installs it)")
endif()
file(COPY ${SOURCE}/package.json ${SOURCE}/package-lock.json DESTINATION ${DEST})
file(REMOVE ${stamp})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
          ${NPM} ci --ignore-scripts --no-audit --no-fund --loglevel=error
  WORKING_DIRECTORY ${DEST}
  RESULT_VARIABLE rc
  TIMEOUT 500)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm ci of the browser judge failed: ${rc}")
endif()
file(COPY_FILE ${SOURCE}/package-lock.json ${stamp})
