// The driver's errors keep what the seam reported: a code the callers can tell
// apart and the HRESULT, beside the text.
#include "automation/windows_driver/error.h"

#include <gtest/gtest.h>

#include <functional>

#include "automation/windows_driver/click.h"
#include "automation/windows_driver/input.h"
#include "automation/windows_driver/snapshot.h"
#include "driver_fixture.h"
#include "support/case_name.h"

namespace tally::driver {
namespace {

using namespace testing_support;

// One row of the table: `what` labels failure messages and names the generated test (through
// `named_by`), `fail` provokes the error, and the rest is what that error must carry.
struct ErrorCase {
  const char* what;
  std::function<Error(SimDriver&)> fail;
  ErrorCode code;
  // std::nullopt for errors the driver raises on its own, as NotConnected or a missing screen
  // size, where no platform call reported an HRESULT.
  std::optional<std::int32_t> hresult;
  std::string text;  // the whole text, or its start when it ends in "..."
};

// Records a test failure when the call unexpectedly succeeded, and then returns a default Error
// instead of calling error() on a value, so the case fails on its comparisons rather than
// aborting.
template <class T>
Error error_of(const Result<T>& result) {
  EXPECT_FALSE(result.has_value());
  return result ? Error{} : result.error();
}

class DriverErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(DriverErrors, KeepTheirCodeAndHresultBesideTheText) {
  const ErrorCase& c = GetParam();
  SimDriver sim{screen_with({sim::button("Go"), sim::edit("Name")})};
  // Every case starts from a connected driver on a screen with one button and one edit field,
  // "Name", which is why the LabelNotFound text lists ["Name"].
  sim.connect_driver();
  const Error error = c.fail(sim);
  EXPECT_EQ(error.code, c.code) << c.what;
  EXPECT_EQ(error.hresult, c.hresult) << c.what;
  // A trailing "..." makes the expected text a prefix: "OpenClipboard failed: ..." checks only
  // "OpenClipboard failed: ", and whatever follows is not compared.
  if (c.text.ends_with("...")) {
    EXPECT_TRUE(error.text.starts_with(c.text.substr(0, c.text.size() - 3))) << c.what << ": " << error.text;
  } else {
    EXPECT_EQ(error.text, c.text) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriverErrors,
    testing::Values(
        ErrorCase{"a label nothing answers to",
                  [](SimDriver& sim) { return error_of(find_element(*get_elements(sim.driver), ControlType::Edit, "Amount")); },
                  ErrorCode::LabelNotFound, std::nullopt, "TextField not found: 'Amount'. Available: [\"Name\"]"},
        ErrorCase{"an element that has left the screen",
                  [](SimDriver& sim) {
                    // The snapshot is taken while the program is still running, so its first
                    // element exists when fetched and is gone by the time it is invoked.
                    auto snapshot = get_elements(sim.driver);
                    sim.desktop.close_program();
                    return error_of(invoke_element(*(*snapshot)[0].element));
                  },
                  ErrorCode::ElementNotAvailable, platform::kUIA_E_ELEMENTNOTAVAILABLE,
                  "InvokePattern not available: ..."},
        ErrorCase{"any other failed automation call",
                  [](SimDriver& sim) {
                    sim.desktop.inject_fault(sim::Fault::once("FindAll", platform::kE_FAIL, "Unspecified error"));
                    return error_of(get_elements(sim.driver));
                  },
                  ErrorCode::AutomationFailed, platform::kE_FAIL, "FindAll failed: Unspecified error (0x80004005)"},
        ErrorCase{"the clipboard held by another program",
                  [](SimDriver& sim) {
                    sim.desktop.hold_clipboard(true);
                    InputGuard guard(sim.driver);
                    // The paste goes through an InputGuard on the connected driver while the
                    // simulated clipboard is held, so opening the clipboard fails with the Win32
                    // code 5 wrapped as an HRESULT.
                    const Error error = error_of(paste_text(guard, "25", KeyTarget{ElementInfo{}, "Amount"}));
                    sim.desktop.hold_clipboard(false);
                    return error;
                  },
                  ErrorCode::ClipboardFailed, platform::hresult_from_win32(5), "OpenClipboard failed: ..."},
        ErrorCase{"no screen size for a click",
                  [](SimDriver& sim) {
                    sim.desktop.inject_fault(sim::Fault::nth("GetSystemMetrics", 3));  // the virtual screen's width
                    return error_of(send_click(1, 1));
                  },
                  ErrorCode::InputFailed, std::nullopt, "Cannot get screen dimensions"},
        ErrorCase{"a driver that never connected",
                  [](SimDriver&) {
                    // A fresh driver that was never connected; the fixture's connected driver is
                    // left unused in this case.
                    WindowsDriver unconnected;
                    return error_of(get_elements(unconnected));
                  },
                  ErrorCode::NotConnected, std::nullopt, "Not connected"},
        ErrorCase{"no tax program running",
                  [](SimDriver& sim) {
                    // The process snapshot fails once, so the new driver's connect finds no
                    // program and reports ProgramNotFound without an HRESULT; a separate driver is
                    // used because the fixture's driver is already connected.
                    sim.desktop.inject_fault(sim::Fault::once("CreateToolhelp32Snapshot"));
                    WindowsDriver another;
                    return error_of(connect(another));
                  },
                  ErrorCode::ProgramNotFound, std::nullopt, "TurboTax Desktop is not running"}),
    test_support::named_by(&ErrorCase::what));

}  // namespace
}  // namespace tally::driver
