// A window's downloads: each is put to the window's download hook, which
// says where it goes (through the Save dialog) or refuses it, and its end is
// reported to the hook.
#include <windows.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/wide_win32.h"
#include "desktop/win32/verbatim_path.h"
#include "desktop/win32/win32_desktop.h"

namespace zirorez::desktop::win32 {
namespace {

// A download's start request, answered once: with a destination, or by
// cancelling the download. Answering completes the event's deferral; a
// request dropped unanswered (the application ended first) is cancelled.
class PendingDownload {
 public:
  PendingDownload(ComPtr<ICoreWebView2DownloadStartingEventArgs> args,
                  ComPtr<ICoreWebView2Deferral> deferral)
      : args_(std::move(args)), deferral_(std::move(deferral)) {}
  PendingDownload(const PendingDownload&) = delete;
  PendingDownload& operator=(const PendingDownload&) = delete;
  ~PendingDownload() { answer(std::nullopt); }

  void answer(const std::optional<std::filesystem::path>& destination) {
    if (answered_) return;
    answered_ = true;
    if (destination) {
      const std::wstring path = without_verbatim_prefix(destination->wstring());
      args_->put_ResultFilePath(path.c_str());
      // The webview shows no download interface of its own.
      args_->put_Handled(TRUE);
    } else {
      args_->put_Cancel(TRUE);
    }
    if (deferral_) deferral_->Complete();
  }

 private:
  ComPtr<ICoreWebView2DownloadStartingEventArgs> args_;
  ComPtr<ICoreWebView2Deferral> deferral_;
  bool answered_ = false;
};

// The address that a download comes from; empty without its operation.
std::string download_address(ICoreWebView2DownloadOperation* operation) {
  if (operation == nullptr) return {};
  LPWSTR uri = nullptr;
  operation->get_Uri(&uri);
  return wide::to_utf8_lossy(take_co_text(uri));
}

// Where the runtime would write the download.
std::filesystem::path proposed_destination(ICoreWebView2DownloadStartingEventArgs* args) {
  LPWSTR proposed_text = nullptr;
  args->get_ResultFilePath(&proposed_text);
  return std::filesystem::path(take_co_text(proposed_text));
}

// Why an interrupted download was not written, in the runtime's words
// (COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON: FILE_* for the file, NETWORK_*
// and SERVER_* for the response, USER_* when it was cancelled or the
// program ended); absent when it is no failure to write: a cancel.
std::optional<SaveFailure> save_failure(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason) {
  switch (reason) {
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_SHUTDOWN:
      return std::nullopt;
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_NO_SPACE:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TOO_LARGE:
      return SaveFailure::no_space;
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_ACCESS_DENIED:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_BLOCKED_BY_POLICY:
      return SaveFailure::not_allowed;
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_TIMEOUT:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_DISCONNECTED:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_SERVER_DOWN:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_INVALID_REQUEST:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_FAILED:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_NO_RANGE:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_BAD_CONTENT:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_UNAUTHORIZED:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_CERTIFICATE_PROBLEM:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_FORBIDDEN:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_UNEXPECTED_RESPONSE:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_CONTENT_LENGTH_MISMATCH:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_CROSS_ORIGIN_REDIRECT:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_DOWNLOAD_PROCESS_CRASHED:
      return SaveFailure::broken_off;
    default:
      return SaveFailure::disk_error;
  }
}

// What the end report says of an interrupted download that had a place:
// why it was not written there. The runtime keeps its partial file for a
// resume, which this program never asks for; cancelling the interrupted
// download has the runtime remove it.
std::optional<SaveFailed> interrupted(ICoreWebView2DownloadOperation* operation) {
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
  operation->get_InterruptReason(&reason);
  const std::optional<SaveFailure> failure = save_failure(reason);
  if (!failure) return std::nullopt;
  operation->Cancel();
  LPWSTR destination = nullptr;
  operation->get_ResultFilePath(&destination);
  return SaveFailed{std::filesystem::path(take_co_text(destination)), *failure};
}

// Reports the end of `operation` to the download hook of the window
// labelled `window_label`, once, when the download leaves "in progress";
// a window that has gone by then is told nothing.
void report_end(Win32App& app, const std::string& window_label, const std::string& address,
                ICoreWebView2DownloadOperation* operation) {
  EventRegistrationToken token{};
  auto reported = std::make_shared<bool>(false);
  operation->add_StateChanged(
      make_handler<ICoreWebView2StateChangedEventHandler>(
          IID_ICoreWebView2StateChangedEventHandler,
          [&app, window_label, address, reported](ICoreWebView2DownloadOperation* changed,
                                                  IUnknown*) -> HRESULT {
            COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
            changed->get_State(&state);
            if (state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS || *reported) return S_OK;
            *reported = true;
            const auto window = std::static_pointer_cast<Win32Window>(app.get_window(window_label));
            if (!window || !window->options().on_download) return S_OK;
            const bool completed = state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED;
            std::optional<std::filesystem::path> path;
            if (completed) {
              LPWSTR final_path = nullptr;
              changed->get_ResultFilePath(&final_path);
              path = std::filesystem::path(take_co_text(final_path));
            }
            DownloadFinished report{address, std::move(path), completed, std::nullopt};
            if (state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED)
              report.failed = interrupted(changed);
            DownloadEvent event = std::move(report);
            (void)window->options().on_download(*window, event);
            return S_OK;
          })
          .get(),
      &token);
}

// Puts `request` to the download hook of the window labelled
// `window_label` and answers the download with what it says: written where
// the hook says when it allows the download; cancelled when it refuses, or
// when the window has gone. WebView2 cannot run a modal loop (the Save
// dialog's) inside its event handler, so the request is answered after the
// handler has returned, under the event's deferral.
HRESULT ask_destination(Win32App& app, const std::string& window_label,
                        ICoreWebView2DownloadStartingEventArgs* args, DownloadRequested request) {
  ComPtr<ICoreWebView2Deferral> deferral;
  if (FAILED(args->GetDeferral(deferral.put())) || !deferral) return args->put_Cancel(TRUE);
  auto pending = std::make_shared<PendingDownload>(
      ComPtr<ICoreWebView2DownloadStartingEventArgs>::share(args), std::move(deferral));
  app.post([&app, window_label, pending, request = std::move(request)] {
    const auto window = std::static_pointer_cast<Win32Window>(app.get_window(window_label));
    if (!window || !window->options().on_download) return pending->answer(std::nullopt);
    DownloadEvent event = request;
    const bool allowed = window->options().on_download(*window, event);
    if (allowed) return pending->answer(std::get<DownloadRequested>(event).destination);
    pending->answer(std::nullopt);
  });
  // Not posted: the pending request is dropped here, and so cancelled.
  return S_OK;
}

}  // namespace

void Win32Window::add_download_handler() {
  const auto downloads = webview_.query<ICoreWebView2_4>(IID_ICoreWebView2_4);
  if (!downloads) return;
  EventRegistrationToken token{};
  const std::weak_ptr<Win32Window> weak = weak_from_this();
  downloads->add_DownloadStarting(
      make_handler<ICoreWebView2DownloadStartingEventHandler>(
          IID_ICoreWebView2DownloadStartingEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) -> HRESULT {
            const auto self = weak.lock();
            if (!self) return args->put_Cancel(TRUE);
            return self->download_starting(args);
          })
          .get(),
      &token);
}

HRESULT Win32Window::download_starting(ICoreWebView2DownloadStartingEventArgs* args) {
  ComPtr<ICoreWebView2DownloadOperation> operation;
  args->get_DownloadOperation(operation.put());
  const std::string address = download_address(operation.get());
  std::filesystem::path proposed = proposed_destination(args);
  if (operation) report_end(app_, options_.label, address, operation.get());
  // Only a window that still exists is asked.
  if (app_.get_window(options_.label).get() != this || !options_.on_download) {
    return args->put_Cancel(TRUE);
  }
  return ask_destination(app_, options_.label, args,
                         DownloadRequested{address, std::move(proposed)});
}

}  // namespace zirorez::desktop::win32
