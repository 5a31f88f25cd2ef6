#include <gtest/gtest.h>

#include "test_support.h"

#include <oleauto.h>

#include <ctime>
#include <future>
#include <thread>

#include "platform/win32/errors.h"

namespace tally::platform::win32::testing {
namespace {

TEST(SystemMessage, TextsAsTheSystemGivesThem) {
  // A Win32 code and the HRESULT made from it name the same message.
  for (const std::uint32_t code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED}) {
    const std::string message = windows().system_message(static_cast<std::int32_t>(code));
    EXPECT_FALSE(message.empty()) << code;
    EXPECT_TRUE(message.ends_with("\r\n")) << message;
    EXPECT_EQ(windows().system_message(hresult_from_win32(code)), message);
  }
  const std::string failed = windows().system_message(kE_FAIL);
  EXPECT_FALSE(failed.empty());
  EXPECT_TRUE(failed.ends_with("\r\n")) << failed;
  // Codes the system has no text for.
  EXPECT_EQ(windows().system_message(static_cast<std::int32_t>(0x2000ABCDu)), "");
}

TEST(ComFailure, TakesTheThreadsErrorDescriptionOnce) {
  ComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(CreateErrorInfo(create.put()), S_OK);
  std::wstring text = L"Element is gone \u00FC\U0001F600";
  ASSERT_EQ(create->SetDescription(text.data()), S_OK);
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, info.put_void()), S_OK);
  ASSERT_EQ(SetErrorInfo(0, info.get()), S_OK);

  EXPECT_EQ(com_failure(kUIA_E_ELEMENTNOTAVAILABLE),
            (ComError{kUIA_E_ELEMENTNOTAVAILABLE, "Element is gone \xC3\xBC\xF0\x9F\x98\x80"}));
  EXPECT_EQ(com_failure(E_FAIL), (ComError{kE_FAIL, std::nullopt}));
}

// COM calls on a thread of their own, so that this thread's apartment stays as it was.
template <class Work>
auto on_new_thread(Work work) {
  auto task = std::async(std::launch::async, work);
  return task.get();
}

TEST(Com, MultithreadedInitialisationAndNoAutomationUnderThisSystem) {
  const auto results = on_new_thread([] {
    const std::int32_t first = windows().co_initialize_multithreaded();
    const std::int32_t again = windows().co_initialize_multithreaded();
    auto automation = windows().create_uia_automation();
    CoUninitialize();
    CoUninitialize();
    return std::tuple(first, again, std::move(automation));
  });
  EXPECT_EQ(std::get<0>(results), S_OK);
  EXPECT_EQ(std::get<1>(results), S_FALSE);
  // This system registers no UI Automation client: the class is not registered.
  const auto& automation = std::get<2>(results);
  ASSERT_FALSE(automation);
  EXPECT_EQ(automation.error().hresult, kREGDB_E_CLASSNOTREG);
}

TEST(Com, ApartmentOfAnotherKindIsKept) {
  const std::int32_t result = on_new_thread([] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const std::int32_t multithreaded = windows().co_initialize_multithreaded();
    CoUninitialize();
    return multithreaded;
  });
  EXPECT_EQ(result, RPC_E_CHANGED_MODE);
}

TEST(ExecutablePath, NamesThisProgram) {
  const auto path = windows().executable_path();
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->is_absolute());
  EXPECT_EQ(path->filename(), "tally_platform_win32_tests.exe");
  EXPECT_TRUE(std::filesystem::is_regular_file(*path));
}

TEST(Clocks, MonotonicNeverGoesBackAndWallClockCountsFrom1970) {
  const auto first = windows().monotonic_now();
  const auto second = windows().monotonic_now();
  EXPECT_GT(first.count(), 0);
  EXPECT_GE(second, first);

  // The same instant as the C runtime's clock, to the second, so the 1601 origin of
  // the system's file times is gone.
  const std::time_t before = std::time(nullptr);
  const auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(windows().wall_clock_since_epoch());
  const std::time_t after = std::time(nullptr);
  EXPECT_GE(since_epoch.count(), static_cast<std::int64_t>(before));
  EXPECT_LE(since_epoch.count(), static_cast<std::int64_t>(after));
}

TEST(Power, ExecutionStateAnswersThePreviousState) {
  const std::uint32_t flags = kES_CONTINUOUS | kES_DISPLAY_REQUIRED | kES_SYSTEM_REQUIRED;
  const std::uint32_t state = on_new_thread([&] {
    windows().set_thread_execution_state(flags);
    return windows().set_thread_execution_state(kES_CONTINUOUS);
  });
  EXPECT_EQ(state, flags);
}

}  // namespace
}  // namespace tally::platform::win32::testing
