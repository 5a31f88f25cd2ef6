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

// Leaves a description in the calling thread's COM error information.
void set_thread_error(const std::wstring& description) {
  ComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(CreateErrorInfo(create.put()), S_OK);
  std::wstring text = description;
  ASSERT_EQ(create->SetDescription(text.data()), S_OK);
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, info.put_void()), S_OK);
  ASSERT_EQ(SetErrorInfo(0, info.get()), S_OK);
}

bool thread_error_left() {
  ComPtr<IErrorInfo> info;
  return GetErrorInfo(0, info.put()) == S_OK && info;
}

// COM interfaces have no virtual destructor; these objects are never deleted
// through them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// An object that sets error information for one interface only, as a COM object
// declares through ISupportErrorInfo.
class ReportsFor final : public ISupportErrorInfo {
 public:
  explicit ReportsFor(const IID& iid) : iid_(iid) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISupportErrorInfo)) {
      *out = static_cast<ISupportErrorInfo*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override {
    return IsEqualIID(riid, iid_) ? S_OK : S_FALSE;
  }

 private:
  IID iid_;
};

// A plain object without ISupportErrorInfo.
class Silent final : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    *out = IsEqualIID(riid, IID_IUnknown) ? static_cast<IUnknown*>(this) : nullptr;
    return *out != nullptr ? S_OK : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

#pragma GCC diagnostic pop

TEST(ComFailure, TakesADescriptionOnlyFromAnObjectThatSetsItForThatInterface) {
  ReportsFor reports(IID_IDispatch);
  Silent silent;
  struct Case {
    const char* what;
    IUnknown* object;
    const IID& iid;
    bool described;
  };
  const Case cases[] = {
      {"the object reports for the interface", &reports, IID_IDispatch, true},
      {"the object reports for another interface", &reports, IID_IPersist, false},
      {"the object does not report at all", &silent, IID_IDispatch, false},
      {"no object", nullptr, IID_IDispatch, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_thread_error(L"Element is gone \u00FC\U0001F600");
    const ComError expected{kUIA_E_ELEMENTNOTAVAILABLE,
                            c.described ? std::optional<std::string>("Element is gone \xC3\xBC\xF0\x9F\x98\x80")
                                        : std::nullopt};
    EXPECT_EQ(com_failure(kUIA_E_ELEMENTNOTAVAILABLE, c.object, c.iid), expected);
    // Taken either way, so that no later failure can pick it up.
    EXPECT_FALSE(thread_error_left());
  }
  set_thread_error(L"stale");
  EXPECT_EQ(com_failure(E_FAIL), (ComError{kE_FAIL, std::nullopt}));
  EXPECT_FALSE(thread_error_left());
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
    // What an earlier, unrelated call left behind is not the creation's error.
    set_thread_error(L"an earlier call's text");
    auto automation = windows().create_uia_automation();
    windows().co_uninitialize();
    windows().co_uninitialize();
    // Both initialisations undone: the thread may now enter another kind of apartment.
    const HRESULT other_kind = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (SUCCEEDED(other_kind)) {
      CoUninitialize();
    }
    return std::tuple(first, again, std::move(automation), other_kind);
  });
  EXPECT_EQ(std::get<0>(results), S_OK);
  EXPECT_EQ(std::get<1>(results), S_FALSE);
  EXPECT_EQ(std::get<3>(results), S_OK);
  // This system registers no UI Automation client: the class is not registered.
  const auto& automation = std::get<2>(results);
  ASSERT_FALSE(automation);
  EXPECT_EQ(automation.error(), (ComError{kREGDB_E_CLASSNOTREG, std::nullopt}));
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
