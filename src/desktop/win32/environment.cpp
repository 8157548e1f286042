#include "desktop/win32/environment.h"

#include <shlobj.h>

#include <cwchar>
#include <utility>

#include "base/system_error_win32.h"
#include "base/wide_win32.h"

// The runtime version that the SDK was built against, as the SDK's own
// options class reports it by default; the build takes it from the SDK.
#ifndef ZIROREZ_WEBVIEW2_TARGET_VERSION
#error "ZIROREZ_WEBVIEW2_TARGET_VERSION must name the SDK's target runtime version"
#endif

namespace zirorez::desktop::win32 {
namespace {

// A copy of `text` in task memory, as COM getters hand out text.
HRESULT co_text(const std::wstring& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::wmemcpy(*out, text.c_str(), text.size() + 1);
  return S_OK;
}

std::optional<std::filesystem::path> local_app_data() {
  PWSTR folder = nullptr;
  const HRESULT found = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
  std::wstring text = take_co_text(folder);
  if (FAILED(found) || text.empty()) return std::nullopt;
  return std::filesystem::path(text);
}

}  // namespace

std::string hresult_text(HRESULT result) {
  wchar_t code[16];
  std::swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(result));
  std::string sentence = system_error::message(static_cast<DWORD>(result));
  // The system's texts end in a full stop and a line break.
  while (!sentence.empty() && (sentence.back() == '\n' || sentence.back() == '\r' ||
                               sentence.back() == ' ' || sentence.back() == '.')) {
    sentence.pop_back();
  }
  if (sentence.empty()) return "error " + wide::to_utf8_lossy(code);
  return sentence + " (" + wide::to_utf8_lossy(code) + ")";
}

std::filesystem::path user_data_folder(const std::optional<std::filesystem::path>& local_app_data,
                                       const std::filesystem::path& temporary,
                                       std::string_view identifier) {
  const std::filesystem::path base = local_app_data ? *local_app_data : temporary;
  return base / wide::from_utf8(identifier);
}

std::filesystem::path user_data_folder(std::string_view identifier) {
  std::error_code failed;
  std::filesystem::path temporary = std::filesystem::temp_directory_path(failed);
  return user_data_folder(local_app_data(), temporary, identifier);
}

EnvironmentOptions::EnvironmentOptions(std::wstring browser_arguments)
    : ComObject(IID_ICoreWebView2EnvironmentOptions),
      browser_arguments_(std::move(browser_arguments)),
      target_version_(ZIROREZ_WEBVIEW2_TARGET_VERSION) {}

HRESULT EnvironmentOptions::get_AdditionalBrowserArguments(LPWSTR* value) {
  return co_text(browser_arguments_, value);
}
HRESULT EnvironmentOptions::put_AdditionalBrowserArguments(LPCWSTR value) {
  browser_arguments_ = value != nullptr ? value : L"";
  return S_OK;
}
HRESULT EnvironmentOptions::get_Language(LPWSTR* value) { return co_text(language_, value); }
HRESULT EnvironmentOptions::put_Language(LPCWSTR value) {
  language_ = value != nullptr ? value : L"";
  return S_OK;
}
HRESULT EnvironmentOptions::get_TargetCompatibleBrowserVersion(LPWSTR* value) {
  return co_text(target_version_, value);
}
HRESULT EnvironmentOptions::put_TargetCompatibleBrowserVersion(LPCWSTR value) {
  target_version_ = value != nullptr ? value : L"";
  return S_OK;
}
HRESULT EnvironmentOptions::get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) {
  if (allow == nullptr) return E_POINTER;
  *allow = single_sign_on_;
  return S_OK;
}
HRESULT EnvironmentOptions::put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) {
  single_sign_on_ = allow;
  return S_OK;
}

Result<Loader> load_loader(const std::filesystem::path& folder) {
  static const Result<Loader> loaded = [&folder]() -> Result<Loader> {
    const std::filesystem::path dll = folder / L"WebView2Loader.dll";
    // The full path, with the DLL's own folder searched for what it needs.
    HMODULE module = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
      return Error{"WebView2Loader.dll could not be loaded from " +
                   wide::to_utf8_lossy(folder.wstring()) + system_error::code_note(GetLastError())};
    }
    Loader loader;
    const auto entry = [module](const char* name) {
      return reinterpret_cast<void*>(GetProcAddress(module, name));
    };
    loader.create_environment = reinterpret_cast<Loader::CreateEnvironment>(
        entry("CreateCoreWebView2EnvironmentWithOptions"));
    loader.browser_version = reinterpret_cast<Loader::BrowserVersion>(
        entry("GetAvailableCoreWebView2BrowserVersionString"));
    if (loader.create_environment == nullptr || loader.browser_version == nullptr) {
      return Error{"WebView2Loader.dll in " + wide::to_utf8_lossy(folder.wstring()) +
                   " lacks the WebView2 loader's functions"};
    }
    return loader;
  }();
  return loaded;
}

std::string runtime_missing_text() {
  return "the Microsoft Edge WebView2 Runtime, which shows the window's pages, is not installed "
         "on this computer. Install the Evergreen WebView2 Runtime from "
         "https://developer.microsoft.com/microsoft-edge/webview2/ and start the program again.";
}

std::string data_folder_refused_text(const std::filesystem::path& folder,
                                     std::string_view product) {
  return "the webview may not use its data folder, " + wide::to_utf8_lossy(folder.wstring()) +
         ". Make sure that your Windows account can write to that folder, then start " +
         std::string(product) + " again.";
}

Result<std::wstring> installed_runtime(const Loader& loader) {
  LPWSTR version = nullptr;
  const HRESULT found = loader.browser_version(nullptr, &version);
  std::wstring text = take_co_text(version);
  if (FAILED(found) || text.empty()) return Error{runtime_missing_text()};
  return text;
}

}  // namespace zirorez::desktop::win32
