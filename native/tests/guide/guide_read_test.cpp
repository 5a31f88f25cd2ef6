/*
 * Tests that guide_from_json reads a guide written either as objects with named keys or as arrays
 * by position, and refuses bad text with the reader's message followed by a line and column.
 * guide_with_action wraps one action in an otherwise complete guide, so a case varies only the
 * action. action_offset locates that action, so errors inside it can be checked at their absolute
 * column. read_error turns success into the word "accepted", so accepted and refused texts share
 * one table. The last test checks that each action type's spelling, debug name and name lookup
 * agree.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "guide/guide.h"

namespace tally::guide {
namespace {

// A complete guide in object form whose one action is `action`.
std::string guide_with_action(std::string_view action) {
  // Doubled braces are literal braces for fmt; the single {} is where the action goes, inside the
  // actions array of the one screen of the one charity.
  return fmt::format(
      R"({{"version":"1","year":2024,"generatedAt":"g","totalCharities":1,"totalScreens":1,"totalValue":1.5,)"
      R"("charities":[{{"charityName":"c","screens":[{{"screenName":"s","actions":[{}]}}]}}]}})",
      action);
}
// Where the action begins in guide_with_action's text.
std::size_t action_offset() { return guide_with_action("@").find('@'); }

// The six leading fields with no surrounding braces, so a test can close the object with or
// without "charities"; the columns expected in the cases that follow the guide depend on its exact
// length.
constexpr std::string_view kHead =
    R"("version":"1","year":2024,"generatedAt":"g","totalCharities":1,"totalScreens":1,"totalValue":1.5)";

// Success and failure become one string, so a table row can expect either "accepted" or an exact
// message.
std::string read_error(std::string_view text) {
  auto g = guide_from_json(text);
  return g ? std::string("accepted") : g.error();
}

// Keys may come in any order and with blanks between them; fields named null and fields left out
// both read as empty optionals.
TEST(GuideRead, ReadsEveryRecordInObjectForm) {
  const std::string text = fmt::format(
      R"({{ {},
        "charities": [
          {{ "charityName": "Food Bank", "charityId": "12-3", "screens": [
            {{ "screenName": "Donation", "notes": "n", "actions": [
              {{ "type": "type", "fieldLabel": "Amount", "value": "25.00" }},
              {{ "type": "radio", "fieldLabel": "kept", "value": "too", "target": "Yes" }},
              {{ "type": "click", "target": "Continue", "fieldLabel": null }} ] }} ] }},
          {{ "charityName": "", "charityId": null, "screens": [] }} ] }}
      )",
      kHead);
  const auto g = guide_from_json(text);
  ASSERT_TRUE(g) << g.error();
  EXPECT_EQ(g->version, "1");
  EXPECT_EQ(g->year, 2024u);
  EXPECT_EQ(g->generated_at, "g");
  EXPECT_EQ(g->total_charities, 1u);  // declared totals are not checked against the lists
  EXPECT_EQ(g->total_value, 1.5);
  ASSERT_EQ(g->charities.size(), 2u);
  const Charity& c = g->charities[0];
  EXPECT_EQ(c.charity_name, "Food Bank");
  EXPECT_EQ(c.charity_id, "12-3");
  ASSERT_EQ(c.screens.size(), 1u);
  EXPECT_EQ(c.screens[0].notes, "n");
  // An Action's members are, in order, the type, the field label, the value and the target; the
  // click's null fieldLabel and its absent value both become std::nullopt.
  const std::vector<Action> expected{
      {ActionType::Type, "Amount", "25.00", std::nullopt},
      {ActionType::Radio, "kept", "too", "Yes"},
      {ActionType::Click, std::nullopt, std::nullopt, "Continue"},
  };
  EXPECT_EQ(c.screens[0].actions, expected);
  // An empty name stays an empty string, while a null charityId becomes std::nullopt.
  EXPECT_EQ(g->charities[1], (Charity{"", std::nullopt, {}}));
}

// In array form each record is read by position: a guide holds seven elements ending with its
// charities, a charity holds name, id and screens, a screen holds name, actions and notes, and an
// action holds type, label, value and target. As ["click"] and ["t", []] show, optional members at
// the end may be left off.
TEST(GuideRead, ReadsArrayFormsByPosition) {
  const auto g = guide_from_json(
      R"(["2", 0, "", 18446744073709551615, 0, -7,
          [["c", null, [["s", [["click"], ["type", "L", "V", null]], "note"], ["t", []]]],
           ["d", "id", []]]])");
  ASSERT_TRUE(g) << g.error();
  // The largest unsigned 64-bit value is accepted for a count.
  EXPECT_EQ(g->total_charities, 18446744073709551615u);
  // An integer given where the total is expected is read as a double.
  EXPECT_EQ(g->total_value, -7.0);
  ASSERT_EQ(g->charities.size(), 2u);
  const Charity& c = g->charities[0];
  EXPECT_EQ(c.charity_id, std::nullopt);
  ASSERT_EQ(c.screens.size(), 2u);
  EXPECT_EQ(c.screens[0].actions[0], (Action{ActionType::Click, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(c.screens[0].actions[1], (Action{ActionType::Type, "L", "V", std::nullopt}));
  EXPECT_EQ(c.screens[0].notes, "note");
  EXPECT_EQ(c.screens[1], (Screen{"t", {}, std::nullopt}));
  EXPECT_EQ(g->charities[1].charity_id, "id");
}

TEST(GuideRead, ReadsActionTypesInStringAndObjectForm) {
  struct Case {
    std::string_view type;
    ActionType expected;
  };
  const Case cases[] = {
      {R"("type")", ActionType::Type},       {R"("click")", ActionType::Click},
      {R"("select")", ActionType::Select},   {R"("check")", ActionType::Check},
      {R"("uncheck")", ActionType::Uncheck}, {R"("radio")", ActionType::Radio},
      {R"("cl\u0069ck")", ActionType::Click}, {R"({"radio":null})", ActionType::Radio},
      {R"( { "check" : null } )", ActionType::Check},
  };
  for (const Case& c : cases) {
    // The action holds only its type, so label, value and target are all absent.
    const auto g = guide_from_json(guide_with_action(fmt::format(R"({{"type":{}}})", c.type)));
    ASSERT_TRUE(g) << c.type << ": " << g.error();
    EXPECT_EQ(g->charities[0].screens[0].actions[0].type, c.expected) << c.type;
  }
}

// Unknown keys are skipped whatever their value, even 1e400, which would be refused as out of
// range in a known field. "Year" counts as unknown because keys are matched with case. Blanks and
// line breaks before and after the guide are accepted.
TEST(GuideRead, SkipsUnknownKeysAndAcceptsBlanksAround) {
  const std::string text = fmt::format(
      "\r\n\t {{\"Year\":[1,{{\"x\":null}}],\"extra\":1e400,{},\"charities\":[{{\"charityName\":\"c\",\"screens\":[],"
      "\"more\":{{\"a\":[\"\\u00e9\",true,false]}}}}]}}\n\n  \r\n",
      kHead);
  const auto g = guide_from_json(text);
  ASSERT_TRUE(g) << g.error();
  EXPECT_EQ(g->year, 2024u);
}

// Columns count the characters read before the error, so empty text gives column 0 and three
// spaces give column 3. A duplicate key is reported at its last character: in
// {"version":"1","version":"2"} the second key ends at column 24. A missing field is reported at
// the closing brace, and the first fault met while reading wins, as in the case with a null
// version that is followed by a duplicate.
TEST(GuideRead, RefusesWithTheReadersTextAndPosition) {
  struct Case {
    std::string text;
    std::string_view error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
      {"{}", "missing field `version` at line 1 column 2"},
      {"[]", "invalid length 0, expected struct Guide with 7 elements at line 1 column 2"},
      {R"(["1", 2024, "g"])", "invalid length 3, expected struct Guide with 7 elements at line 1 column 16"},
      {"null", "invalid type: null, expected struct Guide at line 1 column 4"},
      {R"("guide")", R"(invalid type: string "guide", expected struct Guide at line 1 column 7)"},
      {"7", "invalid type: integer `7`, expected struct Guide at line 1 column 1"},
      {"x", "expected value at line 1 column 1"},
      // year
      {R"({"version":"1","year":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 24"},
      {R"({"version":"1","year":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 32"},
      {R"({"version":"1","year":2024.5})", "invalid type: floating point `2024.5`, expected u32 at line 1 column 28"},
      {R"({"version":"1","year":-0})", "invalid type: floating point `-0.0`, expected u32 at line 1 column 24"},
      {R"({"version":"1","year":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u32 at line 1 column 42"},
      {R"({"version":"1","year":"2024"})", R"(invalid type: string "2024", expected u32 at line 1 column 28)"},
      {R"({"version":"1","year":[2024]})", "invalid type: sequence, expected u32 at line 1 column 22"},
      {R"({"version":"1","year":1e400})", "number out of range at line 1 column 27"},
      {R"({"version":"1","year":01})", "invalid number at line 1 column 24"},
      {R"({"version":"1","year":+1})", "expected value at line 1 column 23"},
      // the counts and the total
      {R"({"version":"1","year":1,"generatedAt":"g","totalCharities":-5})",
       "invalid value: integer `-5`, expected usize at line 1 column 61"},
      {R"({"version":"1","year":1,"generatedAt":"g","totalCharities":1,"totalScreens":{}})",
       "invalid type: map, expected usize at line 1 column 76"},
      {R"({"version":"1","year":1,"generatedAt":"g","totalCharities":1,"totalScreens":1,"totalValue":true})",
       "invalid type: boolean `true`, expected f64 at line 1 column 95"},
      {R"({"version":"1","year":1,"generatedAt":"g","totalCharities":1,"totalScreens":1,"totalValue":1e400})",
       "number out of range at line 1 column 96"},
      {R"({"version":"1","year":1,"generatedAt":"g","totalCharities":1,"totalScreens":1,"totalValue":1,"charities":{}})",
       "invalid type: map, expected a sequence at line 1 column 105"},
      // texts
      {R"({"version":null})", "invalid type: null, expected a string at line 1 column 15"},
      {R"({"version":nul})", "expected ident at line 1 column 15"},
      {R"({"version":1.0})", "invalid type: floating point `1.0`, expected a string at line 1 column 14"},
      {"{\"version\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 14"},
      // keys and members
      {R"({"version":"1","version":"2"})", "duplicate field `version` at line 1 column 24"},
      {"{\"version\":\"1\",\"version\"  \n :\"2\"}", "duplicate field `version` at line 2 column 1"},
      {R"({"version":null,"version":"2"})", "invalid type: null, expected a string at line 1 column 15"},
      {R"({"Year":1})", "missing field `version` at line 1 column 10"},
      {R"({"version" 1})", "expected `:` at line 1 column 12"},
      {R"({"version")", "EOF while parsing an object at line 1 column 10"},
      {R"({"version":)", "EOF while parsing a value at line 1 column 11"},
      {R"({"version":"1")", "EOF while parsing an object at line 1 column 14"},
      {R"({"version":"1",)", "EOF while parsing a value at line 1 column 15"},
      {R"({"version":"1" "year":1})", "expected `,` or `}` at line 1 column 16"},
      {R"({"version":"1",})", "trailing comma at line 1 column 16"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"vers)", "EOF while parsing a string at line 1 column 6"},
      // positional records
      {R"(["1" "2"])", "expected `,` or `]` at line 1 column 6"},
      {R"(["1",)", "EOF while parsing a value at line 1 column 5"},
      {R"(["1")", "EOF while parsing a list at line 1 column 4"},
      {R"(["1",])", "trailing comma at line 1 column 6"},
      {R"(["1",1,"g",1,1,1,[],5])", "trailing characters at line 1 column 21"},
      {R"(["1",1,"g",1,1,1,[],])", "trailing comma at line 1 column 21"},
      {R"(["1",1,"g",1,1,1,[],)", "trailing characters at line 1 column 20"},
      {R"(["1",1,"g",1,1,1,[] x])", "trailing characters at line 1 column 21"},
      {R"(["1",1,"g",1,1,1,[])", "EOF while parsing a list at line 1 column 19"},
      {R"(["1",1,"g",1,1,1,[["c"]]])", "invalid length 2, expected struct Charity with 3 elements at line 1 column 23"},
      {R"(["1",1,"g",1,1,1,[[]]])", "invalid length 0, expected struct Charity with 3 elements at line 1 column 20"},
      {R"(["1",1,"g",1,1,1,[["c",[]]]])", "invalid type: sequence, expected a string at line 1 column 23"},
      {R"(["1",1,"g",1,1,1,[["c",null,[["s"]]]]])", "invalid length 1, expected struct Screen with 3 elements at line 1 column 34"},
      {R"(["1",1,"g",1,1,1,[["c",null,[["s",[[]]]]]]])", "invalid length 0, expected struct Action with 4 elements at line 1 column 37"},
      {R"(["1",1,"g",1,1,1,[["c",null,[["s",[["click",null,null,null,null]]]]]]])",
       "trailing characters at line 1 column 60"},
      // what follows the guide
      {fmt::format("{{{},\"charities\":[]}}\n\n", kHead), "accepted"},
      {fmt::format("{{{},\"charities\":[]}} x", kHead), "trailing characters at line 1 column 115"},
      {fmt::format("{{{},\"charities\":[],}}", kHead), "trailing comma at line 1 column 114"},
      {fmt::format("{{{}}}", kHead), "missing field `charities` at line 1 column 98"},
  };
  // The text itself is printed on failure, because the messages alone do not name the case.
  for (const Case& c : cases) EXPECT_EQ(read_error(c.text), c.error) << c.text;
}

// Each case gives its column within the action's text. Since action_offset is a zero-based index,
// the absolute column is that offset plus the case's column. For {"type":"Click"}, the closing
// quote of "Click" is at column 15: the brace is 1, "type" spans 2 to 7, the colon is 8, and
// "Click" spans 9 to 15.
TEST(GuideRead, RefusesBadActionsAtTheirPosition) {
  struct Case {
    std::string_view action;
    std::string_view message;
    std::size_t column;  // within the action's text
    bool ends_text = false;  // the text ends with the action
  };
  // Variants are matched with case, after escapes are decoded; a number, null or array in place of
  // the type fails at its first character with "expected value", and an object with two keys fails
  // at its second key.
  const Case cases[] = {
      {R"({"type":"Click"})", "unknown variant `Click`, expected one of `type`, `click`, `select`, `check`, `uncheck`, `radio`", 15},
      {R"({"type":"cl\u0069Ck"})", "unknown variant `cliCk`, expected one of `type`, `click`, `select`, `check`, `uncheck`, `radio`", 20},
      {R"({"type":{"radio":1}})", "invalid type: integer `1`, expected unit", 18},
      {R"({"type":{"radio":"x"}})", R"(invalid type: string "x", expected unit)", 20},
      {R"({"type":{"radio":nil}})", "expected ident", 19},
      {R"({"type":{"radio":null,"click":null}})", "expected value", 21},
      {R"({"type":{"radio":null)", "EOF while parsing an object", 21, true},
      {R"({"type":{"radio" null}})", "expected `:`", 18},
      {R"({"type":{"radio")", "EOF while parsing an object", 16, true},
      {R"({"type":{}})", "expected value", 10},
      {R"({"type":{)", "EOF while parsing a value", 9, true},
      {R"({"type":{1:null}})", "invalid type: integer `1`, expected variant identifier", 10},
      {R"({"type":{"Radio":null}})", "unknown variant `Radio`, expected one of `type`, `click`, `select`, `check`, `uncheck`, `radio`", 16},
      {R"({"type":3})", "expected value", 9},
      {R"({"type":null})", "expected value", 9},
      {R"({"type":["click"]})", "expected value", 9},
      {R"({"type":)", "EOF while parsing a value", 8, true},
      {R"({"target":"x"})", "missing field `type`", 14},
      {R"({"type":"click","type":"click"})", "duplicate field `type`", 22},
      {R"({"type":"click","target":5})", "invalid type: integer `5`, expected a string", 26},
      {R"("click")", R"(invalid type: string "click", expected struct Action)", 7},
  };
  for (const Case& c : cases) {
    const std::string expected = fmt::format("{} at line 1 column {}", c.message, action_offset() + c.column);
    std::string text = guide_with_action(c.action);
    // Cutting the text right after the action drops the closing brackets of the guide, so the
    // reader meets the end of the text at the action's last character.
    if (c.ends_text) text.resize(action_offset() + c.action.size());
    EXPECT_EQ(read_error(text), expected) << c.action;
  }
}

// The three lists are parallel, so index i names the same type in each.
TEST(ActionTypeNames, SpellingsDebugNamesAndLookup) {
  const ActionType all[] = {ActionType::Type,  ActionType::Click,   ActionType::Select,
                            ActionType::Check, ActionType::Uncheck, ActionType::Radio};
  const std::string_view spellings[] = {"type", "click", "select", "check", "uncheck", "radio"};
  const std::string_view debug[] = {"Type", "Click", "Select", "Check", "Uncheck", "Radio"};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(action_type_spelling(all[i]), spellings[i]);
    EXPECT_EQ(action_type_debug_name(all[i]), debug[i]);
    EXPECT_EQ(action_type_from_name(spellings[i]), all[i]);
    // Debug names are capitalised and are refused by lookup, with the same message the reader
    // gives for an unknown variant.
    EXPECT_EQ(action_type_from_name(debug[i]).error(),
              fmt::format("unknown variant `{}`, expected one of `type`, `click`, `select`, `check`, `uncheck`, `radio`",
                          debug[i]));
  }
  // Lookup neither trims blanks nor accepts an empty name.
  EXPECT_FALSE(action_type_from_name("click "));
  EXPECT_FALSE(action_type_from_name(""));
}

}  // namespace
}  // namespace tally::guide
