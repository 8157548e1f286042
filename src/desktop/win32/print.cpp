// File › Print…: the page shown goes to the system's Print dialog.
#include "desktop/win32/webview.h"
#include "desktop/win32/win32_desktop.h"

namespace zirorez::desktop::win32 {

void Win32Window::print_page() {
  if (!webview_) return;
  // The start page says only how the backend's start goes: there is
  // nothing of the user's to print, and the item does nothing there.
  LPWSTR source = nullptr;
  webview_->get_Source(&source);
  const std::optional<url::Url> shown = parse_wide(take_co_text(source));
  if (!shown || page::is_start_page(*shown, app_.asset_serving())) return;
  // The runtime's print UI, in the system's own dialog rather than the
  // browser's print preview ("Invoking browser or system print dialog
  // doesn't open new print dialog if it is already open"). A runtime older
  // than ICoreWebView2_16 prints only from the page's window.print().
  if (const auto printing = webview_.query<ICoreWebView2_16>(IID_ICoreWebView2_16)) {
    printing->ShowPrintUI(COREWEBVIEW2_PRINT_DIALOG_KIND_SYSTEM);
  }
}

}  // namespace zirorez::desktop::win32
