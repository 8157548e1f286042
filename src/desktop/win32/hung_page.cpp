// A page whose render process stops responding. The runtime raises
// ProcessFailed with COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE
// every few seconds until the process answers again, and suggests that the
// host let the user choose between waiting and reloading the page (its
// reference for that kind): the user is asked once, over the window, and,
// after choosing to wait, not again for a while.
#include <windows.h>
#include <commctrl.h>

#include <string>

#include "base/wide_win32.h"
#include "desktop/win32/win32_desktop.h"

namespace zirorez::desktop::win32 {
namespace {

constexpr int wait_button = 100;
constexpr int reload_button = 101;

using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// The common controls of version 6, which the program's manifest asks for,
// have the task dialog, with buttons named for the answers.
TaskDialogIndirectFn task_dialog() {
  static const HMODULE controls =
      LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (controls == nullptr) return nullptr;
  return reinterpret_cast<TaskDialogIndirectFn>(
      reinterpret_cast<void*>(GetProcAddress(controls, "TaskDialogIndirect")));
}

// Asks the user over `parent`; true when they chose to reload.
bool user_chose_reload(HWND parent) {
  const HungPageQuestion question = hung_page_question();
  const std::wstring title = wide::from_utf8(question.title);
  const std::wstring text = wide::from_utf8(question.text);
  const std::wstring wait = wide::from_utf8(question.wait);
  const std::wstring reload = L"&" + wide::from_utf8(question.reload);
  if (const TaskDialogIndirectFn show = task_dialog()) {
    // The first paragraph as the instruction, the rest below it.
    const size_t split = text.find(L"\n\n");
    const std::wstring instruction = text.substr(0, split);
    const std::wstring content = split == std::wstring::npos ? L"" : text.substr(split + 2);
    const TASKDIALOG_BUTTON buttons[] = {{wait_button, wait.c_str()},
                                         {reload_button, reload.c_str()}};
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof(config);
    config.hwndParent = parent;
    config.dwFlags = TDF_POSITION_RELATIVE_TO_WINDOW;
    config.pszWindowTitle = title.c_str();
    config.pszMainIcon = TD_WARNING_ICON;
    config.pszMainInstruction = instruction.c_str();
    config.pszContent = content.c_str();
    config.cButtons = 2;
    config.pButtons = buttons;
    // Waiting loses nothing: it is the answer to Return and Escape.
    config.nDefaultButton = wait_button;
    int chosen = wait_button;
    if (SUCCEEDED(show(&config, &chosen, nullptr, nullptr))) return chosen == reload_button;
  }
  const std::wstring asked = text + L"\n\n" + wide::from_utf8(question.reload) + L"?";
  return MessageBoxW(parent, asked.c_str(), title.c_str(),
                     MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

}  // namespace

void Win32Window::page_unresponsive() {
  if (asking_about_hung_page_ || GetTickCount64() < hung_page_quiet_until_) return;
  asking_about_hung_page_ = true;
  // Not from inside the webview's event handler: the dialog runs a modal
  // loop.
  if (!app_.post([weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->ask_about_hung_page();
      })) {
    asking_about_hung_page_ = false;
  }
}

void Win32Window::ask_about_hung_page() {
  const bool reload = hwnd != nullptr && user_chose_reload(hwnd);
  asking_about_hung_page_ = false;
  if (!webview_ || hwnd == nullptr) return;
  if (!reload) {
    hung_page_quiet_until_ =
        GetTickCount64() +
        static_cast<ULONGLONG>(std::chrono::milliseconds(hung_page_wait).count());
    return;
  }
  // What waited on the stuck page goes with it: the scripts held for it,
  // and the answers of those it was given (a hand-off's next piece waits
  // on the answer to the last, so the hand-off ends here).
  held_scripts_.clear();
  ++hung_page_reloads_;
  webview_->Reload();
}

}  // namespace zirorez::desktop::win32
