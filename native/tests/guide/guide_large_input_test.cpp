// Large and deeply nested unknown values are skipped, or refused, without using
// the call stack for their depth.
#include <gtest/gtest.h>

#include <string>

#include "guide/guide.h"

namespace tally::guide {
namespace {

constexpr std::string_view kFields =
    R"("version":"1","year":2024,"generatedAt":"g","totalCharities":0,"totalScreens":0,"totalValue":0,"charities":[])";

std::string guide_with_unknown(std::string_view value) {
  std::string text = "{\"unknown\":";
  text += value;
  text += ',';
  text += kFields;
  text += '}';
  return text;
}

TEST(GuideLargeInput, SkipsAMillionLevelsOfNesting) {
  constexpr std::size_t kDepth = 1'000'000;
  std::string value;
  value.reserve(3 * kDepth);
  for (std::size_t i = 0; i < kDepth; ++i) value += i % 2 ? "[" : "{\"k\":";
  for (std::size_t i = kDepth; i-- > 0;) value += i % 2 ? "]" : "}";
  EXPECT_TRUE(guide_from_json(guide_with_unknown(value)));

  // Unclosed, it is refused at the end of the text.
  const std::string open(kDepth, '[');
  EXPECT_EQ(guide_from_json("{\"unknown\":" + open).error(),
            "EOF while parsing a list at line 1 column " + std::to_string(open.size() + 11));
}

TEST(GuideLargeInput, SkipsAHundredMegabyteValue) {
  constexpr std::size_t kSize = 100u << 20;
  constexpr std::string_view kOpen = "{\"unknown\":\"";
  std::string text;
  text.reserve(kSize + 200);
  text += kOpen;
  text.append(kSize, 'x');
  text += "\",";
  text += kFields;
  text += '}';
  EXPECT_TRUE(guide_from_json(text));

  // Cut inside the string, it is refused at the end of the text.
  text.resize(kOpen.size() + kSize);
  EXPECT_EQ(guide_from_json(text).error(), "EOF while parsing a string at line 1 column " + std::to_string(text.size()));
}

}  // namespace
}  // namespace tally::guide
