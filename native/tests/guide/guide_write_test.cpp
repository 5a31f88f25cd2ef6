#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "guide/guide.h"

namespace tally::guide {
namespace {

TEST(GuideWrite, WritesEveryKeyInOrderWithNullsAndNoBlanks) {
  // Array form, unknown keys, the object form of a type, blanks: all normalised away.
  const auto g = guide_from_json(R"(["v", 2024, "t", 5, 9, 100,
      [{"screens": [["Screen \"one\"\t\u00e9\/", [{"type": {"radio": null}, "x": 1}, ["click"]]]],
        "charityName": "c", "unknown": [1]}]])");
  ASSERT_TRUE(g) << g.error();
  EXPECT_EQ(guide_to_json(*g),
            R"({"version":"v","year":2024,"generatedAt":"t","totalCharities":5,"totalScreens":9,"totalValue":100.0,)"
            R"("charities":[{"charityName":"c","charityId":null,"screens":[{"screenName":"Screen \"one\"\t)"
            "\xc3\xa9"
            R"(/","actions":[{"type":"radio","fieldLabel":null,"value":null,"target":null},)"
            R"({"type":"click","fieldLabel":null,"value":null,"target":null}],"notes":null}]}]})");
}

TEST(GuideWrite, WritesEmptyListsAndTotalsInTheNumberFormat) {
  struct Case {
    double total;
    std::string_view written;
  };
  const Case cases[] = {
      {100.0, "100.0"}, {0.1, "0.1"},      {25e6, "25000000.0"}, {1e16, "1e+16"},
      {1e-6, "1e-6"},   {0.0, "0.0"},      {-0.0, "-0.0"},       {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    Guide g;
    g.version = "x";
    g.total_value = c.total;
    EXPECT_EQ(guide_to_json(g),
              "{\"version\":\"x\",\"year\":0,\"generatedAt\":\"\",\"totalCharities\":0,\"totalScreens\":0,"
              "\"totalValue\":" + std::string(c.written) + ",\"charities\":[]}");
  }
}

TEST(GuideWrite, SampleGuideRoundTrips) {
  std::ifstream in(TALLY_SOURCE_DIR "/examples/sample-guide.json", std::ios::binary);
  ASSERT_TRUE(in) << "sample guide not found";
  std::stringstream text;
  text << in.rdbuf();
  const auto g = guide_from_json(text.str());
  ASSERT_TRUE(g) << g.error();
  EXPECT_EQ(g->charities.size(), 3u);
  EXPECT_EQ(g->total_value, 1019.88);

  const std::string written = guide_to_json(*g);
  EXPECT_EQ(written.find('\n'), std::string::npos);
  EXPECT_EQ(written.find("\": "), std::string::npos);
  const auto again = guide_from_json(written);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *g);
  EXPECT_EQ(guide_to_json(*again), written);
}

}  // namespace
}  // namespace tally::guide
