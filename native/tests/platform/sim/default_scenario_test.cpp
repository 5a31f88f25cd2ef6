// The default scenario: one screen driven through the seam by hand, and the sample
// guide walked through from its first screen to its last with plain seam calls.
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "hand.h"
#include "platform/sim/desktop.h"
#include "support/temp_dir.h"

namespace tally::platform::sim {
namespace {

using testing::Hand;
using testing::u16;
using testing::u8;

bool find_program(Hwnd hwnd, std::intptr_t lparam) {
  auto* search = reinterpret_cast<std::pair<std::uint32_t, Hwnd>*>(lparam);
  Os& os = platform::os();
  if (os.get_window_thread_process_id(hwnd) == search->first && os.is_window_visible(hwnd)) {
    search->second = hwnd;
    return false;
  }
  return true;
}

TEST(DefaultScenario, OneScreenDrivenByHandThroughTheSeam) {
  Desktop desktop;
  ScopedDesktop installed(desktop);
  Os& os = platform::os();

  // The process and its first visible window.
  auto snapshot = *os.create_process_snapshot();
  std::uint32_t pid = 0;
  for (auto e = snapshot->first(); e && pid == 0; e = snapshot->next()) {
    if (u8(e->exe_file).find("TurboTax") != std::string::npos) pid = e->process_id;
  }
  snapshot->close();
  ASSERT_NE(pid, 0u);
  std::pair<std::uint32_t, Hwnd> search{pid, 0};
  os.enum_windows(&find_program, reinterpret_cast<std::intptr_t>(&search));
  ASSERT_EQ(search.second, kProgramHwnd);
  os.set_foreground_window(search.second);

  Hand hand(desktop, search.second);
  EXPECT_EQ(desktop.current_heading_text(), "Let's enter your charities one at a time");
  auto field = hand.find(50004, "Charity name");
  ASSERT_NE(field, nullptr);
  hand.click(*field);
  EXPECT_TRUE(desktop.control("Charity name")->focused);
  hand.put_on_clipboard(u"American Red Cross");
  hand.chord(kVK_A);
  hand.chord(kVK_V);
  hand.press(kVK_TAB);
  EXPECT_EQ(hand.value_of(*field), u"American Red Cross");
  hand.press_button("Continue");

  EXPECT_EQ(desktop.current_heading_text(), "What kind of donation did you make to American Red Cross?");
  EXPECT_NE(hand.find(50020, "What kind of donation did you make to American Red Cross?"), nullptr);
  EXPECT_EQ(field->current_name().error().hresult, kUIA_E_ELEMENTNOTAVAILABLE);
  EXPECT_TRUE(desktop.misuse().empty());
  EXPECT_EQ(desktop.leaked_global_blocks(), 0u);
}

TEST(DefaultScenario, HoldsEveryControlTypeOnceAListIsOpen) {
  Desktop desktop;
  desktop.go_to_screen("location");
  desktop.set_foreground_window(kProgramHwnd);
  Hand hand(desktop);
  hand.click(*hand.find(50003, "State"));
  EXPECT_EQ(*hand.root().current_control_type(), ControlType::Window);
  for (std::int32_t type = 50000; type <= 50040; ++type) {
    if (type != 50032) {
      EXPECT_FALSE(hand.all(type).empty()) << type;
    }
  }
  EXPECT_EQ(hand.names(50007).size(), 51u);
}

// What the fields show after the value was pasted and committed with Tab.
std::u16string pasted_form(const std::string& label, const std::string& value) {
  static const char* amount_labels[] = {"Total cash donations", "Cost or other basis", "Fair market value",
                                        "Total travel expenses"};
  std::string out;
  for (char c : value) {
    if (c != '$') out += c;
  }
  for (const char* a : amount_labels) {
    if (label == a) out = "$" + out;
  }
  if (label.find("Date") != std::string::npos || label.find("date") != std::string::npos) std::erase(out, '/');
  return u16(out);
}

TEST(DefaultScenario, TheSampleGuideRunsThroughFromStartToFinish) {
  const std::map<std::string, std::string> shown = {
      {"250.00", "250"},   {"1,800.00", "1800"}, {"$750.00", "750"}, {"24.50", "24.50"}, {"142", "142"},
  };
  auto guide = nlohmann::json::parse(test_support::read_file_text(TALLY_SAMPLE_GUIDE));
  Desktop desktop;
  desktop.set_foreground_window(kProgramHwnd);
  {
    Hand hand(desktop);
    for (const auto& charity : guide["charities"]) {
      for (const auto& screen : charity["screens"]) {
        const std::string name = screen["screenName"];
        ASSERT_EQ(desktop.current_heading_text(), name);
        for (const auto& action : screen["actions"]) {
          const std::string type = action["type"];
          const std::string label = action.value("fieldLabel", "");
          const std::string target = action.value("target", "");
          const std::string value = action.value("value", "");
          SCOPED_TRACE(name + " / " + type + " " + label + target);
          if (type == "type") {
            hand.fill(label, pasted_form(label, value));
            std::string expect = shown.contains(value) ? shown.at(value) : value;
            EXPECT_EQ(desktop.control(label)->value, expect);
          } else if (type == "select") {
            std::string option = value == "OH" ? "Ohio" : value;
            hand.click(*hand.find(50003, label));
            auto item = hand.find(50007, option);
            ASSERT_NE(item, nullptr);
            EXPECT_TRUE((*item->get_invoke_pattern())->invoke());
            EXPECT_EQ(desktop.control(label)->value, option);
          } else if (type == "check" || type == "uncheck") {
            auto box = hand.find(50002, target);
            ASSERT_NE(box, nullptr);
            if (desktop.control(target)->checked != (type == "check")) hand.click(*box);
            EXPECT_EQ(desktop.control(target)->checked, type == "check");
          } else if (type == "radio") {
            hand.click(*hand.find(50013, target));
            EXPECT_TRUE(desktop.control(target)->checked);
          } else if (type == "click") {
            hand.press_button(target);
          }
        }
      }
    }
    EXPECT_EQ(desktop.current_heading_text(), "Your charities and donations");
  }
  EXPECT_EQ(desktop.screen_history(),
            (std::vector<std::string>{"start", "kind", "cash", "list", "start", "kind", "items", "howgot", "cost", "fmv",
                                      "list", "start", "kind", "location", "miles", "list"}));
  EXPECT_TRUE(desktop.misuse().empty());
  EXPECT_EQ(desktop.leaked_global_blocks(), 0u);
  EXPECT_EQ(desktop.live_objects().total(), 0u);
}

}  // namespace
}  // namespace tally::platform::sim
