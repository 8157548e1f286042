// The page's alert, confirm, prompt and beforeunload dialogs, in dialogs of
// the program's own: titled with the product's name, owned by the window,
// and never naming the page's address (the runtime's own name the page's
// origin, the backend's address and port). The runtime's default dialogs
// are off, so that it raises ScriptDialogOpening instead.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/wide_win32.h"
#include "desktop/win32/win32_desktop.h"

namespace zirorez::desktop::win32 {
namespace {

constexpr int prompt_edit_id = 100;

// A prompt() box, as the dialog's procedure fills it in.
struct PromptState {
  std::wstring text;
};

// An in-memory dialog template: DLGTEMPLATE, then its items, each
// DLGITEMTEMPLATE on a DWORD boundary, with the class as an atom, the text
// and no creation data.
class DialogTemplate {
 public:
  DialogTemplate(const std::wstring& title, short width, short height) {
    DLGTEMPLATE head{};
    head.style = DS_MODALFRAME | DS_CENTER | DS_SHELLFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    head.cx = width;
    head.cy = height;
    add(&head, sizeof(head));
    word(0);  // no menu
    word(0);  // the standard dialog class
    text(title);
    word(9);  // DS_SHELLFONT: the shell's dialog font, in points
    text(L"MS Shell Dlg");
  }

  void item(WORD atom, WORD id, DWORD style, short x, short y, short cx, short cy,
            const std::wstring& label) {
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
    DLGITEMTEMPLATE entry{};
    entry.style = style | WS_CHILD | WS_VISIBLE;
    entry.x = x;
    entry.y = y;
    entry.cx = cx;
    entry.cy = cy;
    entry.id = id;
    add(&entry, sizeof(entry));
    word(0xFFFF);
    word(atom);
    text(label);
    word(0);
    // The count of items, in the head.
    auto* head = reinterpret_cast<DLGTEMPLATE*>(bytes_.data());
    ++head->cdit;
  }

  const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(bytes_.data()); }

 private:
  void add(const void* data, size_t size) {
    const auto* from = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), from, from + size);
  }
  void word(WORD value) { add(&value, sizeof(value)); }
  void text(const std::wstring& value) { add(value.c_str(), (value.size() + 1) * sizeof(wchar_t)); }

  // DWORD-aligned, as DialogBoxIndirect asks.
  std::vector<std::uint8_t> bytes_;
};

constexpr WORD button_atom = 0x0080;
constexpr WORD edit_atom = 0x0081;
constexpr WORD static_atom = 0x0082;

INT_PTR CALLBACK prompt_procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      SetWindowLongPtrW(dialog, DWLP_USER, lparam);
      const auto* state = reinterpret_cast<PromptState*>(lparam);
      HWND edit = GetDlgItem(dialog, prompt_edit_id);
      SetWindowTextW(edit, state->text.c_str());
      SendMessageW(edit, EM_SETSEL, 0, -1);
      SetFocus(edit);
      return FALSE;  // the focus is set
    }
    case WM_COMMAND:
      if (LOWORD(wparam) == IDOK) {
        auto* state = reinterpret_cast<PromptState*>(GetWindowLongPtrW(dialog, DWLP_USER));
        HWND edit = GetDlgItem(dialog, prompt_edit_id);
        std::wstring text(static_cast<size_t>(GetWindowTextLengthW(edit)) + 1, L'\0');
        text.resize(
            static_cast<size_t>(GetWindowTextW(edit, text.data(), static_cast<int>(text.size()))));
        state->text = std::move(text);
        EndDialog(dialog, IDOK);
        return TRUE;
      }
      if (LOWORD(wparam) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      break;
    default:
      break;
  }
  return FALSE;
}

// A prompt() box over `owner`: `text` is the default answer, and the
// user's on OK. Whether the user chose OK.
bool ask_prompt(HWND owner, const std::wstring& title, const std::wstring& message,
                std::wstring& text) {
  DialogTemplate dialog(title, 260, 86);
  dialog.item(static_atom, 0xFFFF, SS_LEFT | SS_NOPREFIX, 7, 7, 246, 30, message);
  dialog.item(edit_atom, prompt_edit_id, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 7, 42, 246, 14,
              L"");
  dialog.item(button_atom, IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 149, 64, 50, 15, L"OK");
  dialog.item(button_atom, IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 203, 64, 50, 15, L"Cancel");
  PromptState state{text};
  const INT_PTR answer =
      DialogBoxIndirectParamW(GetModuleHandleW(nullptr), dialog.get(), owner, &prompt_procedure,
                              reinterpret_cast<LPARAM>(&state));
  if (answer != IDOK) return false;
  text = std::move(state.text);
  return true;
}

// Shows the dialog that `args` asks for over `owner` and answers it.
void answer_dialog(HWND owner, const std::wstring& title,
                   ICoreWebView2ScriptDialogOpeningEventArgs* args) {
  COREWEBVIEW2_SCRIPT_DIALOG_KIND kind = COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
  args->get_Kind(&kind);
  LPWSTR raw_message = nullptr;
  args->get_Message(&raw_message);
  const std::wstring message = take_co_text(raw_message);
  switch (kind) {
    case COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT:
      MessageBoxW(owner, message.c_str(), title.c_str(), MB_OK | MB_ICONINFORMATION);
      break;
    case COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM:
      // Accept is OK; not calling it is Cancel.
      if (MessageBoxW(owner, message.c_str(), title.c_str(), MB_OKCANCEL | MB_ICONQUESTION) ==
          IDOK) {
        args->Accept();
      }
      break;
    case COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD:
      // What the page gives a beforeunload to say is not shown, as in
      // browsers (the runtime hands over an empty message).
      if (MessageBoxW(owner, L"Are you sure you want to leave this page?", title.c_str(),
                      MB_OKCANCEL | MB_ICONQUESTION) == IDOK) {
        args->Accept();
      }
      break;
    case COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT: {
      LPWSTR raw_default = nullptr;
      args->get_DefaultText(&raw_default);
      std::wstring text = take_co_text(raw_default);
      // prompt() returns ResultText after Accept, and null without it.
      if (ask_prompt(owner, title, message, text)) {
        args->put_ResultText(text.c_str());
        args->Accept();
      }
      break;
    }
  }
}

}  // namespace

void Win32Window::add_script_dialog_handler() {
  EventRegistrationToken token{};
  const std::weak_ptr<Win32Window> weak = weak_from_this();
  webview_->add_ScriptDialogOpening(
      make_handler<ICoreWebView2ScriptDialogOpeningEventHandler>(
          IID_ICoreWebView2ScriptDialogOpeningEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs* args) -> HRESULT {
            const auto self = weak.lock();
            return self ? self->script_dialog_opening(args) : S_OK;
          })
          .get(),
      &token);
}

HRESULT Win32Window::script_dialog_opening(ICoreWebView2ScriptDialogOpeningEventArgs* args) {
  // The dialog's modal loop cannot run inside the runtime's handler: the
  // page waits under the event's deferral until the dialog is answered,
  // after the handler has returned.
  ComPtr<ICoreWebView2Deferral> deferral;
  if (FAILED(args->GetDeferral(deferral.put())) || !deferral) return S_OK;
  auto pending = ComPtr<ICoreWebView2ScriptDialogOpeningEventArgs>::share(args);
  const bool posted = app_.post([weak = weak_from_this(), pending, deferral] {
    const auto self = weak.lock();
    if (self && self->hwnd != nullptr) {
      answer_dialog(self->hwnd, wide::from_utf8(self->app_.builder().product_name), pending.get());
    }
    // Unanswered (the window has gone), the dialog counts as cancelled.
    deferral->Complete();
  });
  if (!posted) deferral->Complete();
  return S_OK;
}

}  // namespace zirorez::desktop::win32
