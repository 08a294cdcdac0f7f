// Two threads write the first pages of the process together: the style sheet and the script
// are built once, both threads read that one copy, and every page is the same.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "framework/HtmlFixtures.h"
#include "framework/serialization/HtmlEncoder.h"

namespace {

TEST(HtmlPagesTsan, ConcurrentFirstPagesShareOneStyleAndScript) {
  HtmlTest::StationFixture fixture;
  constexpr int PAGES = 20;
  struct Result {
    std::string first;
    bool allEqual = true;
    const char* script = nullptr;
    const char* css = nullptr;
  } results[2];
  auto render = [&](Result& r) {
    for (int i = 0; i < PAGES; ++i) {
      std::string page = HtmlTest::renderHtml(fixture.station);
      if (i == 0)
        r.first = page;
      else if (page != r.first)
        r.allEqual = false;
    }
    r.script = HtmlEncoder::getCompiledScript().get();
    r.css = HtmlEncoder::getCompiledCss().get();
  };
  std::thread a(render, std::ref(results[0]));
  std::thread b(render, std::ref(results[1]));
  a.join();
  b.join();
  EXPECT_TRUE(results[0].allEqual);
  EXPECT_TRUE(results[1].allEqual);
  EXPECT_EQ(results[0].first, results[1].first);
  EXPECT_EQ(results[0].script, results[1].script);
  EXPECT_EQ(results[0].css, results[1].css);
  // The page carries the one script text.
  String script;
  HtmlEncoder::getJavaScript(script);
  EXPECT_NE(results[0].first.find(std::string(script.get(), size_t(script.getCount()))), std::string::npos);
}

}  // namespace
