// The WebView2 environment: the loader DLL beside the executable, the
// options that the environment is made with, the folder of the webview's
// user data, and the sentence for a failed call. Private to this folder.
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "WebView2.h"
#include "base/result.h"
#include "desktop/win32/com.h"

namespace zirorez::desktop::win32 {

// A failed call's HRESULT as a sentence: the system's text for it where it
// has one, and the code in hexadecimal ("... (0x80070005)").
std::string hresult_text(HRESULT result);

// Where the webview keeps its user data: a folder named `identifier` under
// the user's local application data, or under the temporary folder where
// there is no local application data. Never beside the executable, which
// users of a program installed under Program Files cannot write to.
std::filesystem::path user_data_folder(const std::optional<std::filesystem::path>& local_app_data,
                                       const std::filesystem::path& temporary,
                                       std::string_view identifier);
// The same for this user, with the system's folders.
std::filesystem::path user_data_folder(std::string_view identifier);

// The options an environment is made with: the browser-argument string
// exactly as given, and the SDK's defaults otherwise. A COM object with one
// reference when made.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
 public:
  explicit EnvironmentOptions(std::wstring browser_arguments);

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override;
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override;

 private:
  std::wstring browser_arguments_;
  std::wstring language_;
  std::wstring target_version_;
  BOOL single_sign_on_ = FALSE;
};

// The entry points of WebView2Loader.dll.
struct Loader {
  using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(
      PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* completed);
  using BrowserVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, LPWSTR* version);

  CreateEnvironment create_environment = nullptr;
  BrowserVersion browser_version = nullptr;
};

// Loads WebView2Loader.dll from `folder` (the executable's own), by its full
// path and never through the DLL search path, once per process. The SDK's
// static loader is an MSVC library that MinGW-w64 cannot link, so the
// program ships the DLL beside itself.
[[nodiscard]] Result<Loader> load_loader(const std::filesystem::path& folder);

// The sentence shown when the WebView2 Runtime is not installed.
std::string runtime_missing_text();

// The sentence shown when the runtime may not use the webview's data
// folder `folder` (the program `product`'s).
std::string data_folder_refused_text(const std::filesystem::path& folder, std::string_view product);

// The installed (Evergreen) runtime's version, or an error when there is
// none.
[[nodiscard]] Result<std::wstring> installed_runtime(const Loader& loader);

}  // namespace zirorez::desktop::win32
