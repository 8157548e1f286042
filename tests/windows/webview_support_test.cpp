// What the WebView2 host does without a runtime: the download path it hands
// the webview, the user-data folder it picks, the sentence for a failed
// call, and its own COM objects (the environment options and the handlers).
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "desktop/win32/com.h"
#include "desktop/win32/environment.h"
#include "desktop/win32/keys.h"
#include "desktop/win32/verbatim_path.h"
#include "desktop/win32/win32_desktop.h"

namespace zirorez::desktop::win32 {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// ------------------------------------------------------- verbatim paths ----

struct VerbatimCase {
  const char* name;
  std::wstring path;
  std::wstring expected;
};

class VerbatimPrefix : public ::testing::TestWithParam<VerbatimCase> {};

TEST_P(VerbatimPrefix, IsRemovedOnlyWhereThePathStaysTheSame) {
  EXPECT_EQ(without_verbatim_prefix(GetParam().path), GetParam().expected);
}

const std::wstring long_name(300, L'a');

INSTANTIATE_TEST_SUITE_P(
    Cases, VerbatimPrefix,
    ::testing::Values(
        VerbatimCase{"drive_path", LR"(\\?\C:\Users\ann\Downloads\statement.csv)",
                     LR"(C:\Users\ann\Downloads\statement.csv)"},
        VerbatimCase{"lower_case_drive", LR"(\\?\d:\x.pdf)", LR"(d:\x.pdf)"},
        VerbatimCase{"no_prefix", LR"(C:\Users\ann\x.csv)", LR"(C:\Users\ann\x.csv)"},
        VerbatimCase{"unc", LR"(\\?\UNC\server\share\x.csv)", LR"(\\?\UNC\server\share\x.csv)"},
        VerbatimCase{"volume_guid", LR"(\\?\Volume{0b1e3c2a-0000-0000-0000-100000000000}\x)",
                     LR"(\\?\Volume{0b1e3c2a-0000-0000-0000-100000000000}\x)"},
        VerbatimCase{"drive_relative", LR"(\\?\C:x.csv)", LR"(\\?\C:x.csv)"},
        VerbatimCase{"root_only", LR"(\\?\C:\)", LR"(\\?\C:\)"},
        VerbatimCase{"trailing_dot", LR"(\\?\C:\dir\name.)", LR"(\\?\C:\dir\name.)"},
        VerbatimCase{"trailing_space", LR"(\\?\C:\dir\name )", LR"(\\?\C:\dir\name )"},
        VerbatimCase{"dot_dot", LR"(\\?\C:\dir\..\x.csv)", LR"(\\?\C:\dir\..\x.csv)"},
        VerbatimCase{"dot", LR"(\\?\C:\dir\.\x.csv)", LR"(\\?\C:\dir\.\x.csv)"},
        VerbatimCase{"empty_component", LR"(\\?\C:\dir\\x.csv)", LR"(\\?\C:\dir\\x.csv)"},
        VerbatimCase{"trailing_separator", LR"(\\?\C:\dir\)", LR"(\\?\C:\dir\)"},
        VerbatimCase{"forward_slash", LR"(\\?\C:\dir/x.csv)", LR"(\\?\C:\dir/x.csv)"},
        VerbatimCase{"device_name", LR"(\\?\C:\dir\NUL)", LR"(\\?\C:\dir\NUL)"},
        VerbatimCase{"device_name_with_extension", LR"(\\?\C:\dir\com1.csv)",
                     LR"(\\?\C:\dir\com1.csv)"},
        VerbatimCase{"not_a_device", LR"(\\?\C:\dir\console.csv)", LR"(C:\dir\console.csv)"},
        VerbatimCase{"com0_is_no_device", LR"(\\?\C:\dir\COM0)", LR"(C:\dir\COM0)"},
        VerbatimCase{"too_long", LR"(\\?\C:\)" + long_name, LR"(\\?\C:\)" + long_name},
        VerbatimCase{"longest_short_path", LR"(\\?\C:\)" + std::wstring(256, L'b'),
                     LR"(C:\)" + std::wstring(256, L'b')},
        VerbatimCase{"shortest_long_path", LR"(\\?\C:\)" + std::wstring(257, L'b'),
                     LR"(\\?\C:\)" + std::wstring(257, L'b')}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ----------------------------------------------------- user data folder ----

TEST(UserDataFolder, IsTheIdentifierUnderLocalApplicationData) {
  EXPECT_EQ(user_data_folder(std::filesystem::path(LR"(C:\Users\ann\AppData\Local)"), LR"(C:\Temp)",
                             "com.zirorez.desktop"),
            std::filesystem::path(LR"(C:\Users\ann\AppData\Local\com.zirorez.desktop)"));
  EXPECT_EQ(user_data_folder(std::nullopt, LR"(C:\Temp)", "com.zirorez.desktop"),
            std::filesystem::path(LR"(C:\Temp\com.zirorez.desktop)"));
}

TEST(UserDataFolder, ForThisUserIsNotBesideTheExecutable) {
  wchar_t local[MAX_PATH] = L"";
  ASSERT_GT(GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH), 0u);
  const std::filesystem::path folder = user_data_folder("com.zirorez.desktop");
  EXPECT_EQ(folder.filename(), std::filesystem::path(L"com.zirorez.desktop"));
  EXPECT_TRUE(std::filesystem::equivalent(folder.parent_path(), local));
  wchar_t program[MAX_PATH] = L"";
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  EXPECT_NE(folder.parent_path(), std::filesystem::path(program).parent_path());
}

// --------------------------------------------------------- HRESULT text ----

struct HresultCase {
  const char* name;
  HRESULT result;
  const char* code;
};

class HresultText : public ::testing::TestWithParam<HresultCase> {};

TEST_P(HresultText, IsTheSystemsSentenceWithTheCode) {
  const std::string text = hresult_text(GetParam().result);
  const std::string code = GetParam().code;
  ASSERT_GT(text.size(), code.size() + 3) << text;
  // "<sentence> (0x...)": a sentence of the system's, without its full stop
  // and line break, then the code.
  EXPECT_EQ(text.substr(text.size() - code.size() - 3), " (" + code + ")");
  const char last = text[text.size() - code.size() - 4];
  EXPECT_NE(last, '.');
  EXPECT_NE(last, '\n');
  EXPECT_THAT(text, Not(HasSubstr("\r")));
}

INSTANTIATE_TEST_SUITE_P(
    Known, HresultText,
    ::testing::Values(HresultCase{"access_denied", E_ACCESSDENIED, "0x80070005"},
                      HresultCase{"file_not_found", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
                                  "0x80070002"},
                      HresultCase{"out_of_memory", E_OUTOFMEMORY, "0x8007000E"},
                      HresultCase{"invalid_argument", E_INVALIDARG, "0x80070057"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(HresultTextUnknown, IsTheCodeAlone) {
  EXPECT_EQ(hresult_text(static_cast<HRESULT>(0xA0CD1234)), "error 0xA0CD1234");
}

// ------------------------------------------------- environment options ----

TEST(EnvironmentOptions, HandsOutTheBrowserArgumentsExactly) {
  const std::wstring arguments =
      L"--disable-features=msWebOOUI,msPdfOOUI --disable-sync --no-pings";
  auto options = ComPtr<ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions(arguments));
  LPWSTR text = nullptr;
  ASSERT_EQ(options->get_AdditionalBrowserArguments(&text), S_OK);
  EXPECT_EQ(take_co_text(text), arguments);
  ASSERT_EQ(options->get_Language(&text), S_OK);
  EXPECT_EQ(take_co_text(text), L"");
  ASSERT_EQ(options->get_TargetCompatibleBrowserVersion(&text), S_OK);
  const std::wstring version = take_co_text(text);
  EXPECT_EQ(std::count(version.begin(), version.end(), L'.'), 3) << version.size();
  BOOL single_sign_on = TRUE;
  ASSERT_EQ(options->get_AllowSingleSignOnUsingOSPrimaryAccount(&single_sign_on), S_OK);
  EXPECT_FALSE(single_sign_on);
  EXPECT_EQ(options->get_AdditionalBrowserArguments(nullptr), E_POINTER);

  ASSERT_EQ(options->put_AdditionalBrowserArguments(L"--other"), S_OK);
  ASSERT_EQ(options->get_AdditionalBrowserArguments(&text), S_OK);
  EXPECT_EQ(take_co_text(text), L"--other");
}

struct InterfaceCase {
  const char* name;
  const IID* iid;
  bool offered;
};

class EnvironmentOptionsInterfaces : public ::testing::TestWithParam<InterfaceCase> {};

TEST_P(EnvironmentOptionsInterfaces, AreOfferedWithAReference) {
  auto* options = new EnvironmentOptions(L"");
  void* found = reinterpret_cast<void*>(1);
  const HRESULT result = options->QueryInterface(*GetParam().iid, &found);
  if (GetParam().offered) {
    ASSERT_EQ(result, S_OK);
    EXPECT_EQ(found, static_cast<ICoreWebView2EnvironmentOptions*>(options));
    // The reference that QueryInterface added, then the first one.
    EXPECT_EQ(options->Release(), 1u);
  } else {
    EXPECT_EQ(result, E_NOINTERFACE);
    EXPECT_EQ(found, nullptr);
  }
  EXPECT_EQ(options->AddRef(), 2u);
  EXPECT_EQ(options->Release(), 1u);
  EXPECT_EQ(options->Release(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Interfaces, EnvironmentOptionsInterfaces,
    ::testing::Values(InterfaceCase{"unknown", &IID_IUnknown, true},
                      InterfaceCase{"options", &IID_ICoreWebView2EnvironmentOptions, true},
                      InterfaceCase{"options2", &IID_ICoreWebView2EnvironmentOptions2, false},
                      InterfaceCase{"handler", &IID_ICoreWebView2NavigationStartingEventHandler,
                                    false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(EnvironmentOptions, QueryInterfaceWithoutAnOutParameterFails) {
  auto options = ComPtr<ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions(L""));
  EXPECT_EQ(options->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

// ------------------------------------------------------------- handlers ----

TEST(Handler, CallsItsFunctionAndLivesWhileReferenced) {
  int calls = 0;
  HRESULT seen = S_OK;
  auto counter = std::make_shared<int>(0);
  {
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [&calls, &seen, counter](HRESULT result, ICoreWebView2Controller*) -> HRESULT {
          ++calls;
          seen = result;
          return E_ABORT;
        });
    EXPECT_EQ(counter.use_count(), 2);
    ComPtr<IUnknown> same;
    ASSERT_EQ(handler->QueryInterface(IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                      reinterpret_cast<void**>(same.put())),
              S_OK);
    EXPECT_EQ(handler->Invoke(E_FAIL, nullptr), E_ABORT);
    handler.reset();
    // The reference from QueryInterface keeps it.
    EXPECT_EQ(counter.use_count(), 2);
  }
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, E_FAIL);
  EXPECT_EQ(counter.use_count(), 1);
}

// -------------------------------------------------- the webview's rules ----

// The runtime's names of context menu items, and whether the menu keeps them.
struct MenuItemCase {
  const wchar_t* name;
  bool kept;
};

class ContextMenuItem : public ::testing::TestWithParam<MenuItemCase> {};

TEST_P(ContextMenuItem, IsKeptOnlyWhenItEdits) {
  EXPECT_EQ(keeps_context_menu_item(GetParam().name), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ContextMenuItem,
    ::testing::Values(
        MenuItemCase{L"undo", true}, MenuItemCase{L"redo", true}, MenuItemCase{L"cut", true},
        MenuItemCase{L"copy", true}, MenuItemCase{L"paste", true},
        MenuItemCase{L"pasteAsPlainText", true}, MenuItemCase{L"selectAll", true},
        MenuItemCase{L"copyImage", true}, MenuItemCase{L"emoji", true},
        MenuItemCase{L"spellCheck", true}, MenuItemCase{L"back", false},
        MenuItemCase{L"forward", false}, MenuItemCase{L"reload", false},
        MenuItemCase{L"saveAs", false}, MenuItemCase{L"print", false},
        MenuItemCase{L"saveLinkAs", false}, MenuItemCase{L"saveImageAs", false},
        MenuItemCase{L"openLinkInNewWindow", false}, MenuItemCase{L"copyLinkLocation", false},
        MenuItemCase{L"copyImageLocation", false}, MenuItemCase{L"inspectElement", false},
        MenuItemCase{L"share", false}, MenuItemCase{L"extension", false},
        MenuItemCase{L"custom", false}, MenuItemCase{L"Copy", false}, MenuItemCase{L"", false}));

struct ZoomKeyCase {
  UINT key;
  std::optional<MenuAction> action;
};

class ZoomKey : public ::testing::TestWithParam<ZoomKeyCase> {};

// With Ctrl held, the View menu's keys run its items; other keys none.
TEST_P(ZoomKey, StandsForAViewMenuAction) {
  MenuKeys keys(Menu{{{"&View",
                       {{MenuAction::zoom_in, "Zoom &In"},
                        {MenuAction::zoom_out, "Zoom &Out"},
                        {MenuAction::actual_size, "&Actual Size"}}}}});
  KeyEvent event;
  event.key = GetParam().key;
  event.control = true;
  EXPECT_EQ(keys.press(event).action, GetParam().action);
}

INSTANTIATE_TEST_SUITE_P(Keys, ZoomKey,
                         ::testing::Values(ZoomKeyCase{VK_OEM_PLUS, MenuAction::zoom_in},
                                           ZoomKeyCase{VK_ADD, MenuAction::zoom_in},
                                           ZoomKeyCase{VK_OEM_MINUS, MenuAction::zoom_out},
                                           ZoomKeyCase{VK_SUBTRACT, MenuAction::zoom_out},
                                           ZoomKeyCase{'0', MenuAction::actual_size},
                                           ZoomKeyCase{VK_NUMPAD0, MenuAction::actual_size},
                                           ZoomKeyCase{'1', std::nullopt},
                                           ZoomKeyCase{'R', std::nullopt},
                                           ZoomKeyCase{VK_F5, std::nullopt},
                                           ZoomKeyCase{VK_MULTIPLY, std::nullopt}));

struct PageToolKeyCase {
  const char* name;
  UINT key;
  bool control;
  bool shift;
  std::optional<MenuAction> action;
  std::optional<FindDirection> find_again;
};

void PrintTo(const PageToolKeyCase& row, std::ostream* out) { *out << row.name; }

class PageToolKey : public ::testing::TestWithParam<PageToolKeyCase> {};

// Ctrl+P and Ctrl+F run Print and Find; F3 and Shift+F3 find again. Each is
// taken from the page, and only where the menu has its item.
TEST_P(PageToolKey, RunsItsItemWhereTheMenuHasIt) {
  const PageToolKeyCase& row = GetParam();
  KeyEvent event;
  event.key = row.key;
  event.control = row.control;
  event.shift = row.shift;
  MenuKeys with_items(Menu{
      {{"&File", {{MenuAction::print, "&Print…"}}}, {"&Edit", {{MenuAction::find, "&Find…"}}}}});
  const KeyAnswer answer = with_items.press(event);
  EXPECT_EQ(answer.action, row.action);
  EXPECT_EQ(answer.find_again, row.find_again);
  EXPECT_EQ(answer.handled, row.action.has_value() || row.find_again.has_value());
  MenuKeys without_items(Menu{{{"&View", {{MenuAction::zoom_in, "Zoom &In"}}}}});
  const KeyAnswer none = without_items.press(event);
  EXPECT_FALSE(none.handled);
  EXPECT_FALSE(none.action || none.find_again);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, PageToolKey,
    ::testing::Values(
        PageToolKeyCase{"CtrlP", 'P', true, false, MenuAction::print, std::nullopt},
        PageToolKeyCase{"CtrlF", 'F', true, false, MenuAction::find, std::nullopt},
        PageToolKeyCase{"F3", VK_F3, false, false, std::nullopt, FindDirection::forward},
        PageToolKeyCase{"ShiftF3", VK_F3, false, true, std::nullopt, FindDirection::backward},
        PageToolKeyCase{"CtrlShiftF", 'F', true, true, std::nullopt, std::nullopt},
        PageToolKeyCase{"CtrlF3", VK_F3, true, false, std::nullopt, std::nullopt},
        PageToolKeyCase{"F", 'F', false, false, std::nullopt, std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

// Alt let go opens the menu bar only when nothing came between: no key
// the webview reports, none it does not (seen in the keyboard state), no
// mouse button, and no loss of the keyboard.
struct AltCase {
  const char* name;
  // What comes between Alt going down and up.
  enum class Between { nothing, key, shift_held, shift_pressed, click, focus_lost } between;
  bool opens;
};

class AltAlone : public ::testing::TestWithParam<AltCase> {};

TEST_P(AltAlone, OpensTheMenuBarOnlyWhenAlone) {
  MenuKeys keys(Menu{{{"&File", {{MenuAction::quit, "E&xit"}}}}});
  using Between = AltCase::Between;
  const Between between = GetParam().between;
  KeyEvent alt;
  alt.key = VK_MENU;
  alt.alt = true;
  alt.unreported.toggled = 0b101;  // whatever was pressed before
  EXPECT_FALSE(keys.press(alt).open_menu);
  KeyEvent up = alt;
  up.down = false;
  if (between == Between::key) {
    KeyEvent digit;
    digit.key = VK_NUMPAD0;
    digit.alt = true;
    digit.unreported = alt.unreported;
    keys.press(digit);
  }
  // Shift (bit 0) still held, or pressed and let go: its toggle bit moved.
  if (between == Between::shift_held) up.unreported.down = 1;
  if (between == Between::shift_pressed) up.unreported.toggled ^= 1;
  // The left mouse button (bit 3) pressed and let go.
  if (between == Between::click) up.unreported.toggled ^= 1u << 3;
  if (between == Between::focus_lost) keys.forget();
  EXPECT_EQ(keys.press(up).open_menu == std::optional<wchar_t>(L'\0'), GetParam().opens);
}

INSTANTIATE_TEST_SUITE_P(
    Between, AltAlone,
    ::testing::Values(AltCase{"nothing", AltCase::Between::nothing, true},
                      AltCase{"key", AltCase::Between::key, false},
                      AltCase{"shift_held", AltCase::Between::shift_held, false},
                      AltCase{"shift_pressed", AltCase::Between::shift_pressed, false},
                      AltCase{"click", AltCase::Between::click, false},
                      AltCase{"focus_lost", AltCase::Between::focus_lost, false}),
    [](const ::testing::TestParamInfo<AltCase>& param) { return std::string(param.param.name); });

struct RetryCase {
  HRESULT result;
  bool retried;
};

class ControllerRetry : public ::testing::TestWithParam<RetryCase> {};

TEST_P(ControllerRetry, FollowsTheRuntimesAdvice) {
  EXPECT_EQ(retry_controller_creation(GetParam().result), GetParam().retried);
}

INSTANTIATE_TEST_SUITE_P(
    Results, ControllerRetry,
    ::testing::Values(RetryCase{E_FAIL, true}, RetryCase{E_OUTOFMEMORY, true},
                      RetryCase{static_cast<HRESULT>(0x80080005), true},
                      RetryCase{HRESULT_FROM_WIN32(ERROR_INVALID_STATE), false},
                      RetryCase{E_ABORT, false}, RetryCase{S_OK, false},
                      RetryCase{E_UNEXPECTED, false}, RetryCase{E_ACCESSDENIED, false}));

}  // namespace
}  // namespace zirorez::desktop::win32
