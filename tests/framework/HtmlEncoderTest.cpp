#include <gtest/gtest.h>

#include <string>

#include "framework/serialization/HtmlEncoder.h"

namespace {

TEST(HtmlEncoderText, MarkupIsShownAsText) {
  struct Case {
    std::string text;
    std::string encoded;
  } cases[] = {
      {"", ""},
      {"plain 1.5 text/with\\slashes", "plain 1.5 text/with\\slashes"},
      {"</textarea><script>alert(1)</script>", "&lt;/textarea&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"<a href=\"x\" onclick='y'>", "&lt;a href=&quot;x&quot; onclick=&#39;y&#39;&gt;"},
      // An entity in the value stays visible as typed, so an edited page sends it back.
      {"a&lt;b &amp; c", "a&amp;lt;b &amp;amp; c"},
      // Bytes of other characters, control bytes and NUL pass unchanged.
      {std::string("\xC3\xA9\t\r\n\0z", 6), std::string("\xC3\xA9\t\r\n\0z", 6)},
  };
  for (const Case& c : cases) {
    String text(c.text.data(), int(c.text.size()));
    String encoded = HtmlEncoder::encodeText(text);
    EXPECT_EQ(std::string(encoded.get(), size_t(encoded.getCount())), c.encoded) << c.text;
  }
}

}  // namespace
