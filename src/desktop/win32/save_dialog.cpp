// The Save dialog on Windows: the system's common item dialog, Save variant.
#include "desktop/win32/save_dialog.h"

#include <windows.h>

#include <objbase.h>
#include <shobjidl.h>

#include "base/wide_win32.h"

namespace zirorez::desktop::win32 {

std::optional<std::filesystem::path> ask_save_path(std::string_view title,
                                                   std::string_view suggested_name) {
  // On the event-loop thread COM is already apartment-threaded; this only
  // adds a reference. In a multithreaded apartment it fails, and the
  // download is refused.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {
    return std::nullopt;
  }
  const std::wstring wide_title = wide::from_utf8(title);
  const std::wstring wide_name = wide::from_utf8(suggested_name);
  const COMDLG_FILTERSPEC all_files{L"All Files", L"*.*"};

  // Each step runs only while every step before it succeeded; the objects
  // are released whatever happened.
  IFileSaveDialog* dialog = nullptr;
  IShellItem* item = nullptr;
  std::optional<std::filesystem::path> chosen;
  HRESULT result =
      CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog));
  if (SUCCEEDED(result)) result = dialog->SetFileTypes(1, &all_files);
  if (SUCCEEDED(result)) result = dialog->SetFileName(wide_name.c_str());
  if (SUCCEEDED(result)) result = dialog->SetTitle(wide_title.c_str());
  // No owner window: the dialog runs its own modal loop until it closes.
  if (SUCCEEDED(result)) result = dialog->Show(nullptr);
  if (SUCCEEDED(result)) result = dialog->GetResult(&item);
  wchar_t* path = nullptr;
  if (SUCCEEDED(result)) result = item->GetDisplayName(SIGDN_FILESYSPATH, &path);
  if (SUCCEEDED(result)) {
    chosen = std::filesystem::path(std::wstring(path));
    CoTaskMemFree(path);
  }
  if (item != nullptr) item->Release();
  if (dialog != nullptr) dialog->Release();
  CoUninitialize();
  return chosen;
}

}  // namespace zirorez::desktop::win32
