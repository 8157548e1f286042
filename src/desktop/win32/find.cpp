// Edit › Find…: the runtime's find bar (ICoreWebView2Find), which finds
// text in the page. The bar is the runtime's own, with its field, its next
// and previous buttons, Enter and Shift+Enter, and Escape to close; F3 and
// Shift+F3 (keys.cpp) go to the next and the previous match from the page
// too. A runtime without the find API (before ICoreWebView2_28) offers no
// find: the item and the keys do nothing there.
#include "desktop/win32/win32_desktop.h"

namespace zirorez::desktop::win32 {

ComPtr<ICoreWebView2Find> Win32Window::finder() const {
  ComPtr<ICoreWebView2Find> find;
  if (const auto with_find = webview_.query<ICoreWebView2_28>(IID_ICoreWebView2_28)) {
    with_find->get_Find(find.put());
  }
  return find;
}

void Win32Window::open_find() {
  if (!webview_ || !environment_) return;
  const ComPtr<ICoreWebView2Find> find = finder();
  const auto options_maker =
      environment_.query<ICoreWebView2Environment15>(IID_ICoreWebView2Environment15);
  if (!find || !options_maker) return;
  ComPtr<ICoreWebView2FindOptions> options;
  if (FAILED(options_maker->CreateFindOptions(options.put())) || !options) return;
  // An empty term shows the bar and finds nothing yet: the user types the
  // text there. Matches are found whatever their case, as the bar's own
  // default.
  options->put_FindTerm(L"");
  options->put_IsCaseSensitive(FALSE);
  options->put_ShouldHighlightAllMatches(TRUE);
  const HRESULT started = find->Start(
      options.get(),
      make_handler<ICoreWebView2FindStartCompletedHandler>(
          IID_ICoreWebView2FindStartCompletedHandler, [](HRESULT) -> HRESULT { return S_OK; })
          .get());
  find_started_ = SUCCEEDED(started);
}

void Win32Window::find_again(FindDirection direction) {
  // Without a session the runtime's FindNext "will silently fail": the
  // first F3 opens the bar instead, as Ctrl+F does.
  if (!find_started_) {
    open_find();
    return;
  }
  const ComPtr<ICoreWebView2Find> find = finder();
  if (!find) return;
  if (direction == FindDirection::forward) {
    find->FindNext();
  } else {
    find->FindPrevious();
  }
}

}  // namespace zirorez::desktop::win32
