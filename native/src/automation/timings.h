// The pauses and waits of the automation: how long the driver and the executor let
// the tax program catch up after each kind of input before they look at it again.
// The values were found by watching the program at work; the code and the tests
// both read them from here, so a change is made once.
#pragma once

#include <chrono>

namespace tally::automation {

struct Timings {
  using ms = std::chrono::milliseconds;

  // Window and input (the driver).

  // A restored window takes a moment to come to the front and accept input.
  static constexpr ms kAfterActivate{300};
  // A restored window's contents stay where Windows parks a minimized window for a
  // moment: how often its element's place is read again, and for how long.
  static constexpr ms kRestoredPlacePoll{100};
  static constexpr ms kRestoredPlaceWait{2000};
  // The mouse-up reaches the control before the next input is sent.
  static constexpr ms kAfterClick{50};
  // The clipboard holds the text before the select-all chord is sent.
  static constexpr ms kBeforeSelectAll{200};
  // The field's contents are selected before the paste chord replaces them.
  static constexpr ms kAfterSelectAll{150};
  // The pasted text is in the field before anything else is sent.
  static constexpr ms kAfterPaste{150};
  // A UI Automation read that failed (a control being laid out again, a busy
  // program), or key records that SendInput did not insert, are taken again after
  // this pause, for about this long in all, before the failure is believed.
  static constexpr ms kReadRetryPause{100};
  static constexpr ms kReadRetryWait{1000};

  // Drop-down lists.

  // A clicked combo box opens its list of options.
  static constexpr ms kListOpen{400};
  // The chosen option reaches the combo box's shown value.
  static constexpr ms kAfterListItem{300};
  // Escape closes a list that held no matching option.
  static constexpr ms kAfterListClosed{100};
  // Keyboard fallback: the clicked combo box takes the focus.
  static constexpr ms kAfterComboFocus{300};
  // Keyboard fallback: Escape closes the list before the option is typed.
  static constexpr ms kAfterComboEscape{250};
  // Keyboard fallback: the typed text picks its option.
  static constexpr ms kAfterComboTyped{400};
  // Keyboard fallback: Tab commits the option.
  static constexpr ms kAfterComboCommit{150};

  // Filling a screen.

  // The digital assistant's panel closes.
  static constexpr ms kAfterAssistantClosed{500};
  // A radio choice can reveal its fields late: one wait before looking again.
  static constexpr ms kRadioRevealsFields{1500};
  // A clicked edit field takes the focus before it is typed into.
  static constexpr ms kAfterFieldClick{400};
  // Tab commits a typed value and the field shows it formatted.
  static constexpr ms kAfterFieldCommit{100};
  // A check box or radio button shows its new state.
  static constexpr ms kAfterToggle{300};
  // A value pasted again after a failed check shows before it is read back.
  static constexpr ms kAfterVerifyPaste{400};
  // The screen's final click starts the move to the next screen.
  static constexpr ms kAfterFinalClick{300};

  // Screens (the executor).

  // How long a screen may take to appear.
  static constexpr double kScreenTimeoutSeconds = 15.0;
  // Between two readings of the heading while waiting for a screen.
  static constexpr ms kHeadingPoll{500};
  // An interstitial screen settles before it is filled.
  static constexpr ms kBeforeInterstitial{500};
  // A filled interstitial screen gives way to the next one.
  static constexpr ms kAfterInterstitial{750};
  // Still on the previous screen: Continue pressed once more, then this wait.
  static constexpr ms kAfterStuckRetry{1500};
  // The program seems to have skipped ahead: the expected screen may still come.
  static constexpr ms kSkipAheadWait{3000};
  // A fill that failed while the screen's heading still matched is tried once more
  // after this pause: what failed (the clipboard held by another program, a search
  // of the window, a control's place) is often well again a moment later.
  static constexpr ms kBeforeFillRetry{500};
  // A screen skipped earlier and filled now gives way to the next one.
  static constexpr ms kAfterRecoveredScreen{750};
  // After a screen's last click, before checking that the page moved on.
  static constexpr ms kBeforeAdvanceCheck{750};
  // After pressing the last button again because the page did not move on.
  static constexpr ms kAfterAdvanceRetry{1250};
};

}  // namespace tally::automation
