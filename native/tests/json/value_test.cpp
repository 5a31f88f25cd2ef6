#include <gtest/gtest.h>

#include <string>

#include "json/value.h"
#include "json/writer.h"

namespace tally::json {
namespace {

TEST(Value, KeepsMemberOrderAndMergesRepeatedKeys) {
  const auto v = parse(R"({"b":1,"a":[true,null],"c":{"x":"y"},"b":2})");
  ASSERT_TRUE(v) << v.error();
  ASSERT_TRUE(v->is_object());
  EXPECT_EQ(to_json(*v), R"({"b":2,"a":[true,null],"c":{"x":"y"}})");
  ASSERT_NE(v->find("c"), nullptr);
  EXPECT_EQ(v->find("c")->find("x")->as_string(), "y");
  EXPECT_EQ(v->find("missing"), nullptr);
  EXPECT_EQ(v->find("a")->find("x"), nullptr);  // not an object

  // Many members take the hashed path of the merge; long keys move their storage.
  std::string text = "{";
  for (int i = 0; i < 100; ++i) text += "\"a-rather-long-key-number-" + std::to_string(i % 60) + "\":" + std::to_string(i) + ",";
  text.back() = '}';
  const auto many = parse(text);
  ASSERT_TRUE(many) << many.error();
  ASSERT_EQ(many->as_object().size(), 60u);
  EXPECT_EQ(many->as_object()[5].first, "a-rather-long-key-number-5");
  EXPECT_EQ(many->as_object()[5].second.as_number().pos, 65u);
  EXPECT_EQ(many->as_object()[59].second.as_number().pos, 59u);
}

TEST(Value, CopiesComparesAndMovesDeepValues) {
  const auto v = parse(R"({"k":[1,-2,1.5,"s",{"n":null}],"e":{}})");
  ASSERT_TRUE(v);
  Value copy = *v;
  EXPECT_EQ(copy, *v);
  copy.as_object()[0].second.as_array()[1] = Value(Number::neg_int(-3));
  EXPECT_FALSE(copy == *v);
  EXPECT_EQ(to_json(copy), R"({"k":[1,-3,1.5,"s",{"n":null}],"e":{}})");
  // Integer and float kinds differ even where the value is the same.
  EXPECT_FALSE(*parse("1") == *parse("1.0"));

  // Assigning a value its own member must not lose it.
  Value outer = *v;
  outer = Value(outer.as_object()[0].second);
  EXPECT_EQ(to_json(outer), R"([1,-2,1.5,"s",{"n":null}])");
  Value moved = std::move(outer);
  EXPECT_TRUE(outer.is_null());  // NOLINT(bugprone-use-after-move): moved-from values are null
  EXPECT_EQ(moved.as_array().size(), 5u);
}

TEST(Value, DeepNestingNeedsNoStack) {
  constexpr std::size_t kDepth = 100'000;
  const std::string text = std::string(kDepth, '[') + "{\"a\":" + std::string(kDepth, '[') +
                           std::string(kDepth, ']') + "}" + std::string(kDepth, ']');
  auto v = parse(text);
  ASSERT_TRUE(v) << v.error();
  const Value copy = *v;
  EXPECT_EQ(copy, *v);
  EXPECT_EQ(to_json(copy), text);
  // An unclosed one is refused at its end.
  const std::string open(kDepth, '[');
  EXPECT_EQ(parse(open).error(), "EOF while parsing a list at line 1 column 100000");
}

TEST(Value, DescribesAndConvertsArguments) {
  struct Case {
    std::string_view json;
    std::string_view description;
  };
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"5", "integer `5`"},
      {"-1", "integer `-1`"},
      {"1.5", "floating point `1.5`"},
      {"1e16", "floating point `1e+16`"},
      {R"("a\nb")", R"(string "a\nb")"},
      {"[]", "sequence"},
      {"{}", "map"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(*parse(c.json)), c.description) << c.json;

  EXPECT_EQ(*to_string_view(*parse(R"("path")")), "path");
  EXPECT_EQ(to_string_view(*parse("5")).error(), "invalid type: integer `5`, expected a string");

  EXPECT_EQ(*to_u64_list(*parse("[2,0,2,18446744073709551615]")),
            (std::vector<std::uint64_t>{2, 0, 2, 18446744073709551615u}));
  EXPECT_TRUE(to_u64_list(*parse("[]"))->empty());
  const Case refusals[] = {
      {"[0,-1]", "invalid value: integer `-1`, expected u64"},
      {"[1.5]", "invalid type: floating point `1.5`, expected u64"},
      {"[-0]", "invalid type: floating point `-0.0`, expected u64"},
      {R"(["a"])", R"(invalid type: string "a", expected u64)"},
      {"[[1]]", "invalid type: sequence, expected u64"},
      {"3", "invalid type: integer `3`, expected a sequence"},
      {"null", "invalid type: null, expected a sequence"},
      {R"({"0":1})", "invalid type: map, expected a sequence"},
  };
  for (const Case& c : refusals) EXPECT_EQ(to_u64_list(*parse(c.json)).error(), c.description) << c.json;
}

}  // namespace
}  // namespace tally::json
