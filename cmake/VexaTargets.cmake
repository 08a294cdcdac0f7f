# vx_add_test(NAME SOURCES ... LIBS ... [TSAN] [TIMEOUT s] [LABELS ...] [LOCKS ...])
# One GoogleTest program registered with CTest. TSAN marks a concurrency test that the
# ThreadSanitizer build runs too; in that build nothing else is registered. LOCKS names
# resources that tests must not share at the same time (ctest runs them one after another).
find_package(GTest REQUIRED)
add_custom_target(vx_tsan_tests)

function(vx_add_test name)
  cmake_parse_arguments(T "TSAN" "TIMEOUT" "SOURCES;LIBS;LABELS;LOCKS" ${ARGN})
  if(VX_TSAN_ONLY AND NOT T_TSAN)
    return()
  endif()
  # Every test program fails when it leaves a shared memory of its own behind.
  add_executable(${name} ${T_SOURCES} ${CMAKE_SOURCE_DIR}/tests/ShmGuard.cpp)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main pthread)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "VX_SOURCE_DIR=${CMAKE_SOURCE_DIR};VX_BINARY_DIR=${CMAKE_BINARY_DIR}")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_LOCKS)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_LOCKS}")
  endif()
  if(T_TSAN)
    add_dependencies(vx_tsan_tests ${name})
  endif()
endfunction()

# vx_add_layer(NAME [SHARED|STATIC] DEPS ...): one library per src/ folder, built from
# every .cpp in it (sub-folders included), includes written from src/.
function(vx_add_layer name)
  cmake_parse_arguments(L "SHARED;STATIC" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(L_STATIC)
    add_library(${name} STATIC ${srcs})
  else()
    add_library(${name} SHARED ${srcs})
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${L_DEPS})
  set_property(GLOBAL APPEND PROPERTY VX_LAYERS ${name})
endfunction()

# vx_add_layer_tests(PREFIX LIBS ... [LOCKS ...]): the test programs of one tests/ folder.
# *Test.cpp form PREFIX_tests; *TsanTest.cpp form PREFIX_tsan_tests, also run under
# ThreadSanitizer; *AllocTsanTest.cpp replace the global allocator to count allocations and form
# PREFIX_alloc_tests of their own, so the other programs keep the sanitizer's allocator.
function(vx_add_layer_tests prefix)
  cmake_parse_arguments(P "" "" "LIBS;LOCKS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*Test.cpp)
  file(GLOB tsan_srcs CONFIGURE_DEPENDS ${dir}/*TsanTest.cpp)
  file(GLOB alloc_srcs CONFIGURE_DEPENDS ${dir}/*AllocTsanTest.cpp)
  list(REMOVE_ITEM srcs ${tsan_srcs} "")
  list(REMOVE_ITEM tsan_srcs ${alloc_srcs} "")
  set(locks)
  if(P_LOCKS)
    set(locks LOCKS ${P_LOCKS})
  endif()
  if(srcs)
    vx_add_test(${prefix}_tests SOURCES ${srcs} LIBS ${P_LIBS} ${locks})
  endif()
  if(tsan_srcs)
    vx_add_test(${prefix}_tsan_tests TSAN SOURCES ${tsan_srcs} LIBS ${P_LIBS} ${locks})
  endif()
  if(alloc_srcs)
    vx_add_test(${prefix}_alloc_tests TSAN SOURCES ${alloc_srcs} LIBS ${P_LIBS} ${locks})
  endif()
endfunction()
