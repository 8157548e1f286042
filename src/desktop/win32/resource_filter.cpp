// The page's requests as the webview puts them to its window
// (WebResourceRequested): those beyond the page's reach are refused, and
// those to the application's own origin are answered from its built-in
// assets.
#include <windows.h>
#include <shlwapi.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/wide_win32.h"
#include "desktop/win32/webview.h"
#include "desktop/win32/win32_desktop.h"

namespace zirorez::desktop::win32 {
namespace {

// The headers of an asset response as WebView2 takes them: one
// "Name: value" line per header, separated by CR LF.
std::wstring response_headers(const AssetResponse& answer) {
  std::string headers;
  if (!answer.mime_type.empty()) headers += "Content-Type: " + answer.mime_type;
  for (const auto& [name, value] : answer.headers) {
    if (!headers.empty()) headers += "\r\n";
    headers += name + ": " + value;
  }
  return wide::from_utf8(headers);
}

}  // namespace

bool Win32Window::set_allowed_addresses(page::AllowedAddresses reach) {
  if (!open_.load()) return false;
  return app_.post([weak = weak_from_this(), reach = std::move(reach)]() mutable {
    const auto self = weak.lock();
    if (!self || !self->open_.load() || !self->webview_) return;
    // Requests are put to the reach as they are made, on this thread: a
    // navigation asked for after this call meets the new one.
    self->reach_ = std::move(reach);
    if (!self->reach_filtered_) self->add_reach_filter();
    self->app_.reach_changed();
  });
}

void Win32Window::add_asset_handler() {
  const page::AssetServing& serving = app_.asset_serving();
  reach_ = options_.allowed_addresses;
  app_.reach_changed();
  if (!serving.http_origin && !reach_) return;
  if (serving.http_origin) {
    const std::wstring filter = wide::from_utf8(*serving.http_origin + "/*");
    webview_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  }
  // Added before the first navigation, as the runtime raises the event only
  // for requests that start after their filter.
  if (reach_) add_reach_filter();
  EventRegistrationToken token{};
  const std::weak_ptr<Win32Window> weak = weak_from_this();
  webview_->add_WebResourceRequested(
      make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
            const auto self = weak.lock();
            return self ? self->web_resource_requested(args) : S_OK;
          })
          .get(),
      &token);
}

// Every request of the page, from its documents, frames and dedicated
// workers and from shared and service workers, is put to this window
// (WebResourceRequested), where the runtime has the source kinds; where it
// has not, those of documents (which include their dedicated workers). The
// runtime raises the event for no WebSocket connection, so sockets are not
// held to the reach here; nor are the connections and name lookups that
// Chromium makes ahead of need for a page's preconnect and DNS-prefetch
// hints, which are no requests. Those go to the relay, which carries on
// only what reaches the backend (Win32App::webview_arguments).
//
// Where the runtime has no source kinds, its filter raises the event only
// for the main frame and frames of the same origin (its documentation):
// the requests of a frame of another origin would not be seen. The page's
// own frames keep its origin, as the navigation policy lets frames load
// only what the page may show; what would give a frame another, opaque,
// origin by its address (a data: document) is then refused in
// navigation_starting. A frame that the page sandboxes gets an opaque
// origin too, which no event shows: that stays unseen on such a runtime.
void Win32Window::add_reach_filter() {
  reach_filtered_ = true;
  if (const auto kinds = webview_.query<ICoreWebView2_22>(IID_ICoreWebView2_22)) {
    if (SUCCEEDED(kinds->AddWebResourceRequestedFilterWithRequestSourceKinds(
            L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
            COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL))) {
      reach_sees_other_origin_frames_ = true;
      return;
    }
  }
  webview_->AddWebResourceRequestedFilter(L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
}

// A request beyond the page's reach is answered here, so the runtime opens
// no connection for it: an empty "403 Forbidden", as a page that is refused
// anything would see it, and nothing else is said.
HRESULT Win32Window::refuse_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceResponse> response;
  const HRESULT made =
      environment_->CreateWebResourceResponse(nullptr, 403, L"Forbidden", L"", response.put());
  if (FAILED(made)) return made;
  return args->put_Response(response.get());
}

HRESULT Win32Window::web_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request || !environment_) return S_OK;
  LPWSTR uri = nullptr;
  request->get_Uri(&uri);
  const std::optional<url::Url> address = parse_wide(take_co_text(uri));
  // An address that cannot be parsed cannot be put to the reach either.
  if (reach_ && (!address || !page::allows(*reach_, *address))) return refuse_request(args);
  const page::AssetServing& serving = app_.asset_serving();
  // Only the application's own origin is answered here; the rest of what
  // the page may reach goes on to the network.
  if (!address || !serving.http_origin || address->origin() != *serving.http_origin) return S_OK;

  const Builder& builder = app_.builder();
  const AssetResponse answer =
      builder.assets ? builder.assets(address->pathname()) : AssetResponse{};
  auto body = ComPtr<IStream>::adopt(SHCreateMemStream(
      reinterpret_cast<const BYTE*>(answer.body.data()), static_cast<UINT>(answer.body.size())));
  if (!body) return E_OUTOFMEMORY;
  ComPtr<ICoreWebView2WebResourceResponse> response;
  const HRESULT made = environment_->CreateWebResourceResponse(
      body.get(), 200, L"OK", response_headers(answer).c_str(), response.put());
  if (FAILED(made)) return made;
  return args->put_Response(response.get());
}

}  // namespace zirorez::desktop::win32
