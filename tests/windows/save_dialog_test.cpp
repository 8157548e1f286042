// The Save dialog, driven as a person would: a helper thread finds the open
// dialog by its title, reads what it shows and answers it, while the test's
// own thread waits in the dialog.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/wide_win32.h"
#include "desktop/win32/save_dialog.h"

namespace zirorez::desktop::win32 {
namespace {

// The dialog's file-name box (the common dialogs' edt1).
constexpr int file_name_box = 1152;

// What the dialog showed when it was found.
struct Seen {
  bool found = false;
  bool has_owner = true;
  std::wstring file_name;
  std::vector<std::wstring> file_types;
};

BOOL CALLBACK collect_types(HWND child, LPARAM seen_address) {
  wchar_t class_name[64];
  GetClassNameW(child, class_name, 64);
  if (std::wstring(class_name) != L"ComboBox") return TRUE;
  auto& seen = *reinterpret_cast<Seen*>(seen_address);
  const LRESULT count = SendMessageW(child, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    std::wstring text(
        static_cast<std::size_t>(SendMessageW(child, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0)),
        L'\0');
    SendMessageW(child, CB_GETLBTEXT, static_cast<WPARAM>(i),
                 reinterpret_cast<LPARAM>(text.data()));
    seen.file_types.push_back(text);
  }
  return TRUE;
}

// Waits (at most a minute) for the window titled "Save the export", notes
// what it shows, then lets `answer` act on it.
std::thread drive_dialog(Seen& seen, std::function<void(HWND)> answer) {
  return std::thread([&seen, answer = std::move(answer)] {
    HWND dialog = nullptr;
    for (int attempt = 0; attempt < 600 && dialog == nullptr; ++attempt) {
      Sleep(100);
      dialog = FindWindowW(nullptr, L"Save the export");
    }
    if (dialog == nullptr) return;
    // Let the dialog finish filling itself in.
    Sleep(500);
    seen.found = true;
    seen.has_owner = GetWindow(dialog, GW_OWNER) != nullptr;
    wchar_t name[MAX_PATH] = L"";
    GetDlgItemTextW(dialog, file_name_box, name, MAX_PATH);
    seen.file_name = name;
    EnumChildWindows(dialog, collect_types, reinterpret_cast<LPARAM>(&seen));
    answer(dialog);
  });
}

void cancel(HWND dialog) { PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0); }

std::function<void(HWND)> save_as(std::wstring path) {
  return [path = std::move(path)](HWND dialog) {
    SetDlgItemTextW(dialog, file_name_box, path.c_str());
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  };
}

std::filesystem::path temp_folder() {
  wchar_t folder[MAX_PATH];
  const DWORD length = GetTempPathW(MAX_PATH, folder);
  return std::filesystem::path(std::wstring(folder, length));
}

TEST(SaveDialog, ShowsTitleOneFileTypeAndTheSuggestedName_CancelGivesNothing) {
  Seen seen;
  std::thread driver = drive_dialog(seen, cancel);
  const auto chosen = ask_save_path("Save the export", "statement-2024.csv");
  driver.join();
  ASSERT_TRUE(seen.found);
  EXPECT_FALSE(seen.has_owner);
  EXPECT_EQ(seen.file_name, L"statement-2024.csv");
  EXPECT_EQ(seen.file_types, std::vector<std::wstring>{L"All Files"});
  EXPECT_EQ(chosen, std::nullopt);
}

struct SaveCase {
  const char* name;
  std::string suggested;  // UTF-8
  std::wstring typed;     // the file name the user types
};

class SaveDialogConfirmed : public ::testing::TestWithParam<SaveCase> {};

TEST_P(SaveDialogConfirmed, ReturnsExactlyTheChosenPath) {
  const std::filesystem::path target = temp_folder() / GetParam().typed;
  std::filesystem::remove(target);
  Seen seen;
  std::thread driver = drive_dialog(seen, save_as(target.wstring()));
  const auto chosen = ask_save_path("Save the export", GetParam().suggested);
  driver.join();
  ASSERT_TRUE(seen.found);
  EXPECT_EQ(seen.file_name, wide::from_utf8(GetParam().suggested));
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->wstring(), target.wstring());
}

INSTANTIATE_TEST_SUITE_P(
    Names, SaveDialogConfirmed,
    ::testing::Values(SaveCase{"as_suggested", "statement-2024.csv", L"statement-2024.csv"},
                      // No extension is added to a name typed without one.
                      SaveCase{"no_extension", "statement-2024.csv", L"analysis"},
                      SaveCase{"default_name", "zirorez-export", L"zirorez-export"},
                      SaveCase{"non_ASCII", "R\xc3\xa9sum\xc3\xa9 \xe6\x97\xa5.csv",
                               L"R\u00e9sum\u00e9 \u65e5.csv"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace zirorez::desktop::win32
