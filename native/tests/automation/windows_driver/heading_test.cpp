/*
 * Checks how current_heading picks a page heading from a simulated screen and how
 * heading_diagnostics describes that screen. Each test builds a SimDriver from the controls given
 * to screen_with and connects the driver before reading, since a read before connect_driver fails
 * with "Not connected". Tests may inject faults into the simulated desktop, and most end with
 * expect_no_leaks. The parameterized cases pin the selection rules one at a time; the other tests
 * cover errors, unreadable elements and the exact diagnostics line.
 */
#include "automation/windows_driver/heading.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver_fixture.h"
#include "support/case_name.h"

namespace tally::driver {
namespace {

using namespace testing_support;

// A Text at a given top, 300 x 20 pixels unless told otherwise.
sim::Control text_at(std::string name, std::int32_t top, std::int32_t width = 300, std::int32_t height = 20) {
  // The rectangle is {left, top, right, bottom}, so text_at("x", 50) spans 100 to 400 across and
  // 50 to 70 down; a negative width puts the right edge left of 100.
  return sim::text(std::move(name)).at({100, top, 100 + width, top + height});
}

// what names the generated test, controls are in screen order, and heading is the expected result,
// "" when nothing qualifies.
struct HeadingCase {
  const char* what;
  std::vector<sim::Control> controls;
  std::string heading;
};

class CurrentHeading : public testing::TestWithParam<HeadingCase> {};

TEST_P(CurrentHeading, PicksTheTopmostQualifyingText) {
  const HeadingCase& c = GetParam();
  SimDriver sim{screen_with(c.controls)};
  sim.connect_driver();
  auto heading = current_heading(sim.driver);
  ASSERT_TRUE(heading) << heading.error().text;
  EXPECT_EQ(*heading, c.heading) << c.what;
  sim.expect_no_leaks();
}

// k20 and k150 sit exactly on the first pass's byte bounds, 20 and 150.
const std::string k20 = "Tell us about thisss";  // 20 bytes
const std::string k150(150, 'h');

// A first pass takes the topmost Text of 20 to 150 bytes wherever shorter texts sit; only if none
// qualifies does a second pass take a shorter one, such as "Short title" but not "Tiny". Skipped
// are weekday-and-comma date lines, assistant and generic section texts, "select all that apply",
// quantity lines, names with four commas, zero-sized or one-pixel texts and non-Text controls. A
// negative width survives only the first pass. Equal tops go to the earlier control, and no
// candidate yields an empty string, not an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, CurrentHeading,
    testing::Values(
        HeadingCase{"a date line is never a heading",
                    {text_at("Monday, February 10, 2025", 10), text_at("Tell us about your donation", 50)},
                    "Tell us about your donation"},
        HeadingCase{"a weekday without comma and blank is not excluded",
                    {text_at("Monday February 10, 2025", 10), text_at("Tell us about your donation", 50)},
                    "Monday February 10, 2025"},
        HeadingCase{"assistant texts in any case",
                    {text_at("Ask the DIGITAL Assistant anything", 10), text_at("Tell us about your donation", 50)},
                    "Tell us about your donation"},
        HeadingCase{"a long title lower down beats a short one higher up",
                    {text_at("Short title", 10), text_at("Tell us about your donation", 500)},
                    "Tell us about your donation"},
        HeadingCase{"a short title only by the second pass",
                    {text_at("Short title", 300), text_at("Tiny", 10)}, "Short title"},
        HeadingCase{"generic section names in any ASCII case",
                    {text_at("STATE TAXES", 10), text_at("Live Tax Advice", 20), text_at("Short title", 300)},
                    "Short title"},
        HeadingCase{"a one-pixel text for screen readers above the heading is not taken",
                    {text_at("You are on step 3 of the charity entry", 10, 1, 1),
                     text_at("Tell us about your donation", 50)},
                    "Tell us about your donation"},
        HeadingCase{"select all that apply is never taken",
                    {text_at("select ALL that apply.", 10), text_at("Short title", 300)}, "Short title"},
        HeadingCase{"equal tops: the earlier one",
                    {text_at("Tell us about your donation", 40), text_at("Tell us about your charity", 40)},
                    "Tell us about your donation"},
        HeadingCase{"a zero width or height excludes",
                    {text_at("Tell us about your donation", 10, 0), text_at("Tell us about your charity", 15, 300, 0),
                     text_at("Tell us about the items", 300)},
                    "Tell us about the items"},
        HeadingCase{"a negative width passes the first pass",
                    {text_at("Tell us about your donation", 10, -50), text_at("Tell us about the items", 300)},
                    "Tell us about your donation"},
        HeadingCase{"but not the second",
                    {text_at("Short title", 10, -50), text_at("Other title", 300)}, "Other title"},
        HeadingCase{"three commas may, four may not",
                    {text_at("a, b, c, d, and the rest of it", 10), text_at("a, b, c, and the rest of it", 20)},
                    "a, b, c, and the rest of it"},
        HeadingCase{"quantity lines", {text_at("Winter coats (Qty: 3) at $40", 10), text_at("Short title", 20)},
                    "Short title"},
        HeadingCase{"byte bounds: 20 and 150 in, 151 out",
                    {text_at(std::string(151, 'x'), 5), text_at(k150, 10), text_at(k20, 20)}, k150},
        HeadingCase{"20 bytes suffice for the first pass", {text_at("Short title", 5), text_at(k20, 20)}, k20},
        HeadingCase{"19 bytes do not", {text_at("Short title", 5), text_at(k20.substr(1), 20)}, "Short title"},
        HeadingCase{"only Text elements",
                    {sim::button("Continue with your donation").at({0, 0, 100, 20}), text_at("Short title", 30)},
                    "Short title"},
        HeadingCase{"nothing qualifies: empty", {text_at("Tiny", 10)}, ""}),
    test_support::named_by(&HeadingCase::what));

// Snapshot errors come back unchanged; the FindAll message carries the call name, the system text
// and the code in hex.
TEST(CurrentHeading, PassesASnapshotErrorThrough) {
  SimDriver sim{screen_with({})};
  EXPECT_EQ(current_heading(sim.driver).error().text, "Not connected");
  sim.connect_driver();
  sim.desktop.inject_fault(sim::Fault::once("FindAll", platform::kE_FAIL, "Unspecified error"));
  EXPECT_EQ(current_heading(sim.driver).error().text, "FindAll failed: Unspecified error (0x80004005)");
}

// A text that cannot be read and may be the heading fails the read, rather than
// leave another text to stand for it; one read again within the retries, or one
// that cannot be the heading (below the heading, or of another type), changes
// nothing.
TEST(CurrentHeading, ATextThatMayBeTheHeadingAndCannotBeReadFailsTheRead) {
  struct Case {
    const char* what;
    sim::Fault fault;
    std::string heading;  // "" : the read fails
  };
  const std::string title = "Tell us about your donation";
  // Each fault hits only the named element; the case names show count 0 as a lasting fault and 3
  // as one the retries outlast.
  const auto failing = [](std::string call, std::string element, std::uint32_t count) {
    sim::Fault fault = sim::Fault::always(std::move(call), platform::kE_FAIL, "Unspecified error").on_element(std::move(element));
    fault.count = count;
    return fault;
  };
  const Case cases[] = {
      {"the heading's name for good", failing("CurrentName", title, 0), ""},
      {"the heading's place for good", failing("CurrentBoundingRectangle", title, 0), ""},
      {"the heading's control type for good", failing("CurrentControlType", title, 0), ""},
      {"the heading's name for a moment", failing("CurrentName", title, 3), title},
      {"a text below the heading for good", failing("CurrentName", "Include gifts of cash and checks.", 0), title},
      {"a button's name for good", failing("CurrentName", "Continue", 0), title},
  };
  for (const Case& c : cases) {
    // "Gifts" at 40 lies above the title but is too short for the first pass, so the title at 80
    // is the heading; the text at 120 is below it and the button is not Text, so their faults
    // change nothing.
    SimDriver sim{screen_with({text_at("Gifts", 40), text_at(title, 80), text_at("Include gifts of cash and checks.", 120),
                               sim::button("Continue").at({100, 400, 200, 430})})};
    sim.connect_driver();
    sim.desktop.inject_fault(c.fault);
    auto heading = current_heading(sim.driver);
    if (c.heading.empty()) {
      ASSERT_FALSE(heading) << c.what << ": " << *heading;
      // The count is 1 because each fault targets a single element.
      EXPECT_THAT(heading.error().text, ::testing::StartsWith("Cannot read the screen whole: 1 element(s) could not be read, "))
          << c.what;
    } else {
      ASSERT_TRUE(heading) << c.what << ": " << heading.error().text;
      EXPECT_EQ(*heading, c.heading) << c.what;
    }
    // The diagnostics still describe the screen as it reads.
    EXPECT_THAT(heading_diagnostics(sim.driver), ::testing::StartsWith("[diag: ")) << c.what;
    sim.expect_no_leaks();
  }
}

// The weekday must match in case and be followed directly by a comma, so "Sundays" fails;
// assistant phrases match in any ASCII case, but only with the plain apostrophe.
TEST(HeadingTexts, WeekdayPrefixesAndAssistantPhrases) {
  EXPECT_TRUE(starts_with_weekday("Sunday, March 2"));
  EXPECT_TRUE(starts_with_weekday("Wednesday, March 5"));
  EXPECT_FALSE(starts_with_weekday("sunday, March 2"));
  EXPECT_FALSE(starts_with_weekday("Sundays, all day"));
  EXPECT_TRUE(is_assistant_text("Open TURBOTAX'S DIGITAL helper"));
  EXPECT_TRUE(is_assistant_text("Find your PRIOR-YEAR RETURN"));
  EXPECT_FALSE(is_assistant_text("TurboTax\u2019s digital helper"));  // typographic apostrophe
}

// An empty snapshot still prints every section, with an empty text list and [] for buttons.
TEST(HeadingDiagnostics, EmptySnapshot) {
  SimDriver sim{screen_with({})};
  sim.connect_driver();
  EXPECT_EQ(heading_diagnostics(sim.driver),
            "[diag: 0 total elements, 0 text>=10ch, 0 buttons/links | text (y,h,w,hl,aria,lct):  | buttons: []]");
}

TEST(HeadingDiagnostics, FailedSnapshot) {
  SimDriver sim{screen_with({})};
  EXPECT_EQ(heading_diagnostics(sim.driver), "[diag: get_elements failed: Not connected]");
}

TEST(HeadingDiagnostics, DescribesTheTopmostLongTextsAndTheFirstButtons) {
  // k45 is printed whole, while k46, one byte longer, is cut to its first 42 bytes plus "...".
  const std::string k45(45, 'a');
  const std::string k46 = std::string(40, 'b') + "cdefgh";
  // Bytes 42 to 44 (from 1) are one typographic apostrophe.
  const std::string apostrophe = std::string(41, 'd') + "\u2019" + "tail";
  SimDriver sim{screen_with({
      text_at("Lower \"quoted\" text", 400).with_heading_level(std::int32_t{80051}).with_aria_role("heading"),
      text_at(k45, 100).with_heading_level(std::int32_t{0}),
      text_at(k46, 100).with_heading_level(std::u16string(u"2")),
      text_at(apostrophe, 50).with_localized_type(""),
      text_at("short", 10),  // under 10 bytes: not described
      sim::button("One"), sim::link("Two"), sim::button("Three"), sim::button("Four"), sim::button("Five"),
      sim::link("Six"),
  })};
  // Every property read of that text fails, so it shows hl=?, aria=- and lct=-; a 42-byte cut
  // would split its three-byte apostrophe, so its name stops after 41 bytes.
  sim.desktop.inject_fault(sim::Fault::always("GetCurrentPropertyValue").on_element(apostrophe));
  sim.connect_driver();
  // Texts are listed by top (50, 100, 100, 400) with equal tops in screen order; "short" counts
  // toward the total only, quotes inside names stay unescaped, level 0 prints none, a level held
  // as a string prints ?, and all six buttons and links are counted but only the first five named.
  EXPECT_EQ(heading_diagnostics(sim.driver),
            "[diag: 11 total elements, 4 text>=10ch, 6 buttons/links | text (y,h,w,hl,aria,lct): "
            "\"" + std::string(41, 'd') + "...\" y=50 h=20 w=300 hl=? aria=- lct=-; "
            "\"" + k45 + "\" y=100 h=20 w=300 hl=none aria=- lct=text; "
            "\"" + std::string(40, 'b') + "cd...\" y=100 h=20 w=300 hl=? aria=- lct=text; "
            "\"Lower \"quoted\" text\" y=400 h=20 w=300 hl=1 aria=heading lct=text"
            " | buttons: [\"One\", \"Two\", \"Three\", \"Four\", \"Five\"]]");
  sim.expect_no_leaks();
}

TEST(HeadingDiagnostics, OnlyTheEightTopmostAndLevelNoneAsWell) {
  std::vector<sim::Control> controls;
  // The texts are added bottom-up, so the listing must sort by top; only i 0 to 7 appear, yet the
  // counts include all ten.
  for (int i = 9; i >= 0; --i) {
    controls.push_back(text_at("Text number " + std::to_string(i), i * 10 + 5)
                           .with_heading_level(std::int32_t{platform::kHeadingLevel_None}));
  }
  SimDriver sim{screen_with(controls)};
  sim.connect_driver();
  const std::string line = heading_diagnostics(sim.driver);
  for (int i = 0; i < 8; ++i) {
    EXPECT_NE(line.find("\"Text number " + std::to_string(i) + "\" y=" + std::to_string(i * 10 + 5) +
                        " h=20 w=300 hl=none"),
              std::string::npos)
        << line;
  }
  EXPECT_EQ(line.find("Text number 8"), std::string::npos);
  EXPECT_EQ(line.find("Text number 9"), std::string::npos);
  EXPECT_TRUE(line.starts_with("[diag: 10 total elements, 10 text>=10ch, 0 buttons/links")) << line;
}

}  // namespace
}  // namespace tally::driver
