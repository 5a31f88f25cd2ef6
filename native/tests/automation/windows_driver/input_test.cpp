#include "automation/windows_driver/input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "driver_fixture.h"
#include "support/case_name.h"

namespace tally::driver {
namespace {

using namespace testing_support;
using ::testing::ElementsAre;

platform::Input key(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags) {
  platform::Input input;
  input.type = platform::kINPUT_KEYBOARD;
  input.keyboard.vk = vk;
  input.keyboard.scan = scan;
  input.keyboard.flags = flags;
  return input;
}

std::vector<platform::Input> chord(std::uint16_t letter) {
  return {key(17, 0, 0), key(letter, 0, 0), key(letter, 0, 2), key(17, 0, 2)};
}

sim::Screen two_fields() {
  sim::Screen screen;
  screen.id = "main";
  screen.add_edit("Name");
  screen.add_edit("City");
  return screen;
}

ElementInfo field_named(SimDriver& sim, std::string_view label) {
  auto snapshot = get_elements(sim.driver);
  EXPECT_TRUE(snapshot) << snapshot.error().text;
  auto found = find_element(*snapshot, ControlType::Edit, label);
  EXPECT_TRUE(found) << found.error().text;
  return std::move(snapshot->at(found.value_or(0)));
}

// A driver connected to the program, whose window is the foreground window, with
// the field "Name" clicked (it has the keyboard focus) and the records of getting
// there forgotten.
struct InFront {
  explicit InFront(sim::Scenario scenario) : sim(std::move(scenario)) { start(); }
  InFront() : sim(two_fields()) { start(); }
  void start() {
    sim.connect_driver();
    sim.desktop.set_foreground(sim::kProgramHwnd);
    name = field_named(sim, "Name");
    ASSERT_TRUE(guard.click(name, "Name"));
    sim.desktop.clear_records();
  }
  KeyTarget target() const { return KeyTarget{name, "Name"}; }
  SimDriver sim;
  InputGuard guard{sim.driver};
  ElementInfo name;
};

TEST(PressKey, SendsOneDownAndOneUp) {
  InFront front;
  const SimDriver& sim = front.sim;
  ASSERT_TRUE(press_key(front.guard, platform::kVK_TAB, front.target()));
  const auto calls = sim.desktop.send_input_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].record_size, 40);
  EXPECT_THAT(calls[0].inputs, ElementsAre(key(9, 0, 0), key(9, 0, 2)));
  EXPECT_TRUE(sim.desktop.sleeps().empty());
}

// Key records that SendInput did not insert are sent again, from the first of
// them, after a pause; for about a second, then the keys fail. A key-up that was
// lost would leave the key (Ctrl) held down.
TEST(PressKey, RecordsNotInsertedAreSentAgainOrFail) {
  struct Case {
    const char* what;
    std::uint32_t inserted;  // by the calls that fail
    std::uint32_t count;     // failing calls in a row (0: every one)
    std::vector<std::vector<platform::Input>> sent;
    std::string error;
  };
  const Case cases[] = {
      {"nothing inserted once", 0, 1, {{key(9, 0, 0), key(9, 0, 2)}, {key(9, 0, 0), key(9, 0, 2)}}, ""},
      {"the key-up lost once", 1, 1, {{key(9, 0, 0), key(9, 0, 2)}, {key(9, 0, 2)}}, ""},
      {"never inserted", 0, 0, std::vector<std::vector<platform::Input>>(11, {key(9, 0, 0), key(9, 0, 2)}),
       "SendInput failed for key input: 2 of 2 key records could not be sent"},
  };
  for (const Case& c : cases) {
    InFront front;
    const SimDriver& sim = front.sim;
    sim::Fault fault = sim::Fault::once("SendInput").with_inserted(c.inserted);
    fault.count = c.count;
    front.sim.desktop.inject_fault(fault);
    auto pressed = press_key(front.guard, platform::kVK_TAB, front.target());
    EXPECT_EQ(pressed.has_value(), c.error.empty()) << c.what;
    if (!pressed) {
      EXPECT_EQ(pressed.error().code, ErrorCode::InputFailed);
      EXPECT_EQ(pressed.error().text, c.error);
    }
    std::vector<std::vector<platform::Input>> sent;
    for (const sim::SendInputCall& call : sim.desktop.send_input_calls()) {
      sent.push_back(call.inputs);
    }
    EXPECT_EQ(sent, c.sent) << c.what;
    EXPECT_EQ(sim.sleeps_ms(), std::vector(c.sent.size() - 1, Timings::kReadRetryPause)) << c.what;
  }
}

// Keys go out only while the field they are meant for has the keyboard focus: when
// it has lost it, or whether it has cannot be read, nothing is sent. A read that
// fails for a moment is taken again; an element that has left the screen is not.
TEST(KeysToAField, AreSentOnlyWhileItHasTheKeyboardFocus) {
  const std::function<Status(InFront&)> senders[] = {
      [](InFront& f) { return press_key(f.guard, platform::kVK_TAB, f.target()); },
      [](InFront& f) { return type_unicode_text(f.guard, "Ann", f.target()); },
      [](InFront& f) { return paste_text(f.guard, "Ann", f.target()); },
  };
  struct Case {
    const char* what;
    std::function<void(InFront&)> arrange;
    ErrorCode code;  // InputFailed: none, the keys are sent
    std::string error;
    std::size_t read_pauses;
  };
  const std::string unreadable = "Cannot type into 'Name': whether it has the keyboard focus cannot be read: ";
  const Case cases[] = {
      {"another field clicked",
       [](InFront& f) {
         ASSERT_TRUE(f.guard.click(field_named(f.sim, "City"), "City"));
         f.sim.desktop.clear_records();
       },
       ErrorCode::FocusLost, "Cannot type into 'Name': it no longer has the keyboard focus", 0},
      {"the field gone",
       [](InFront& f) {
         f.sim.desktop.inject_fault(sim::Fault::always("GetCurrentPropertyValue", platform::kUIA_E_ELEMENTNOTAVAILABLE)
                                        .on_element("Name"));
       },
       ErrorCode::ElementNotAvailable, "Cannot type into 'Name': it is no longer on the screen: ...", 0},
      {"the focus never read",
       [](InFront& f) {
         f.sim.desktop.inject_fault(sim::Fault::always("GetCurrentPropertyValue").on_element("Name"));
       },
       ErrorCode::AutomationFailed, unreadable + "Unspecified error (0x80004005)", 10},
      {"the focus read once more",
       [](InFront& f) { f.sim.desktop.inject_fault(sim::Fault::once("GetCurrentPropertyValue").on_element("Name")); },
       ErrorCode::InputFailed, "", 1},
  };
  for (const Case& c : cases) {
    for (std::size_t sender = 0; sender < std::size(senders); ++sender) {
      InFront front;
      c.arrange(front);
      const Status sent = senders[sender](front);
      const SimDriver& sim = front.sim;
      const auto sleeps = sim.sleeps_ms();
      EXPECT_EQ(static_cast<std::size_t>(std::count(sleeps.begin(), sleeps.end(), Timings::kReadRetryPause)),
                c.read_pauses)
          << c.what << ", sender " << sender;
      if (c.code == ErrorCode::InputFailed) {
        EXPECT_TRUE(sent) << c.what << ", sender " << sender << ": " << sent.error().text;
        EXPECT_FALSE(sim.desktop.send_input_calls().empty()) << c.what << ", sender " << sender;
        continue;
      }
      ASSERT_FALSE(sent) << c.what << ", sender " << sender;
      EXPECT_EQ(sent.error().code, c.code) << c.what << ", sender " << sender;
      if (c.error.ends_with("...")) {
        EXPECT_TRUE(sent.error().text.starts_with(c.error.substr(0, c.error.size() - 3)))
            << c.what << ", sender " << sender << ": " << sent.error().text;
      } else {
        EXPECT_EQ(sent.error().text, c.error) << c.what << ", sender " << sender;
      }
      EXPECT_TRUE(sim.desktop.send_input_calls().empty()) << c.what << ", sender " << sender;
      EXPECT_EQ(sim.desktop.control("Name")->value, "") << c.what << ", sender " << sender;
      EXPECT_EQ(sim.desktop.control("City")->value, "") << c.what << ", sender " << sender;
    }
  }
}

// A Tab whose key-down went in and whose key-up was lost: the key-down has moved
// the focus on, and the key-up is sent all the same, so that no key stays held.
TEST(KeysToAField, TheRestOfAKeyThatWentInPartlyIsSentAfterTheFocusMoved) {
  InFront front;
  front.sim.desktop.inject_fault(sim::Fault::once("SendInput").with_inserted(1));
  ASSERT_TRUE(press_key(front.guard, platform::kVK_TAB, front.target()));
  const auto calls = front.sim.desktop.send_input_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_THAT(calls[1].inputs, ElementsAre(key(9, 0, 2)));
  EXPECT_TRUE(front.sim.desktop.control("City")->focused);
}

TEST(TypeUnicodeText, SendsEveryCodeUnitDownAndUpInOneCall) {
  InFront front;
  const SimDriver& sim = front.sim;
  ASSERT_TRUE(type_unicode_text(front.guard, "", front.target()));
  EXPECT_TRUE(sim.desktop.send_input_calls().empty());

  ASSERT_TRUE(type_unicode_text(front.guard, "a\u00e9Z", front.target()));
  ASSERT_TRUE(type_unicode_text(front.guard, "\U0001F600", front.target()));
  const auto calls = sim.desktop.send_input_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_THAT(calls[0].inputs, ElementsAre(key(0, 'a', 4), key(0, 'a', 6), key(0, 0xE9, 4), key(0, 0xE9, 6),
                                           key(0, 'Z', 4), key(0, 'Z', 6)));
  EXPECT_THAT(calls[1].inputs, ElementsAre(key(0, 0xD83D, 4), key(0, 0xD83D, 6), key(0, 0xDE00, 4),
                                           key(0, 0xDE00, 6)));
  EXPECT_TRUE(sim.desktop.sleeps().empty());
}

std::vector<std::byte> utf16_bytes(std::u16string units) {
  units.push_back(u'\0');
  std::vector<std::byte> bytes;
  for (char16_t unit : units) {
    bytes.push_back(static_cast<std::byte>(unit & 0xFF));
    bytes.push_back(static_cast<std::byte>(unit >> 8));
  }
  return bytes;
}

class PasteText : public testing::TestWithParam<std::pair<std::string, std::u16string>> {};

TEST_P(PasteText, PutsTheTextOnTheClipboardThenSelectsAllAndPastes) {
  const auto& [text, units] = GetParam();
  InFront front;
  const SimDriver& sim = front.sim;
  ASSERT_TRUE(paste_text(front.guard, text, front.target()));

  EXPECT_EQ(sim.desktop.trace_calls(),
            (std::vector<std::string>{"GlobalAlloc", "GlobalLock", "GlobalUnlock", "OpenClipboard", "EmptyClipboard",
                                      "SetClipboardData", "CloseClipboard", "Sleep", "GetForegroundWindow",
                                      "GetCurrentPropertyValue", "SendInput", "Sleep", "GetForegroundWindow",
                                      "GetCurrentPropertyValue", "SendInput", "Sleep"}));
  const auto writes = sim.desktop.clipboard_writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].format, 13u);
  EXPECT_EQ(writes[0].bytes, utf16_bytes(units));  // two bytes per unit, the terminator included
  EXPECT_EQ(sim.desktop.clipboard_text(), units);

  const auto calls = sim.desktop.send_input_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].inputs, chord(65));
  EXPECT_EQ(calls[1].inputs, chord(86));
  EXPECT_EQ(calls[1].record_size, 40);
  EXPECT_EQ(sim.sleeps_ms(),
            (std::vector{Timings::kBeforeSelectAll, Timings::kAfterSelectAll, Timings::kAfterPaste}));
  EXPECT_FALSE(sim.desktop.clipboard_open());
  front.name.element.reset();
  sim.expect_no_leaks();
}

INSTANTIATE_TEST_SUITE_P(Cases, PasteText,
                         testing::Values(std::pair{std::string("$25.00"), std::u16string(u"$25.00")},
                                         std::pair{std::string(""), std::u16string()},
                                         std::pair{std::string("caf\u00e9 \U0001F600"), std::u16string(u"caf\u00e9 \U0001F600")}),
    [](const auto& p) { return test_support::case_name(p.param.first); });

struct PasteFault {
  const char* what;
  std::function<void(sim::Desktop&)> arrange;
  std::string error;
  std::vector<std::string> calls;
};

class PasteTextFaults : public testing::TestWithParam<PasteFault> {};

TEST_P(PasteTextFaults, FreeTheBlockAndLeaveTheClipboardClosed) {
  const PasteFault& c = GetParam();
  InFront front;
  SimDriver& sim = front.sim;
  sim.desktop.set_clipboard_text(u"before");
  sim.desktop.clear_records();
  c.arrange(sim.desktop);

  auto pasted = paste_text(front.guard, "value", front.target());
  ASSERT_FALSE(pasted) << c.what;
  EXPECT_EQ(pasted.error().text, c.error) << c.what;
  std::vector<std::string> calls = sim.desktop.trace_calls();
  std::erase(calls, "FormatMessage");  // the text of an error without description
  EXPECT_EQ(calls, c.calls) << c.what;
  EXPECT_TRUE(sim.desktop.send_input_calls().empty());
  EXPECT_TRUE(sim.desktop.sleeps().empty());
  sim.desktop.hold_clipboard(false);
  EXPECT_FALSE(sim.desktop.clipboard_open());
  EXPECT_EQ(sim.desktop.clipboard_text(), c.calls.size() > 5 ? std::nullopt : std::optional<std::u16string>(u"before"));
  EXPECT_EQ(sim.desktop.leaked_global_blocks(), 0u);
  EXPECT_TRUE(sim.desktop.misuse().empty()) << c.what << ": " << sim.desktop.misuse().front();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PasteTextFaults,
    testing::Values(
        PasteFault{"no memory",
                   [](sim::Desktop& d) {
                     d.inject_fault(sim::Fault::once("GlobalAlloc", platform::hresult_from_win32(8),
                                                     "Not enough memory resources are available to process this command.\r\n"));
                   },
                   "GlobalAlloc failed: Not enough memory resources are available to process this command. (0x80070008)",
                   {"GlobalAlloc"}},
        PasteFault{"no lock", [](sim::Desktop& d) { d.inject_fault(sim::Fault::once("GlobalLock")); },
                   "GlobalLock failed", {"GlobalAlloc", "GlobalLock", "GlobalFree"}},
        PasteFault{"another program holds the clipboard", [](sim::Desktop& d) { d.hold_clipboard(true); },
                   "OpenClipboard failed: Access is denied. (0x80070005)",
                   {"GlobalAlloc", "GlobalLock", "GlobalUnlock", "OpenClipboard", "GlobalFree"}},
        PasteFault{"the clipboard refuses the data",
                   [](sim::Desktop& d) {
                     d.inject_fault(sim::Fault::once("SetClipboardData", platform::hresult_from_win32(1418),
                                                     "Thread does not have a clipboard open."));
                   },
                   "SetClipboardData failed: Thread does not have a clipboard open. (0x8007058A)",
                   {"GlobalAlloc", "GlobalLock", "GlobalUnlock", "OpenClipboard", "EmptyClipboard",
                    "SetClipboardData", "CloseClipboard", "GlobalFree"}}),
    test_support::named_by(&PasteFault::what));

}  // namespace
}  // namespace tally::driver
