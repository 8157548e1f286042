#include "desktop/win32/documents.h"

#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <utility>

#include "base/wide_win32.h"

namespace zirorez::desktop::win32 {
namespace {

FORMATETC file_list_format() {
  return FORMATETC{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
}

}  // namespace

FileDropTarget::FileDropTarget(Takes takes, Dropped dropped)
    : ComObject<IDropTarget>(IID_IDropTarget),
      takes_(std::move(takes)),
      dropped_(std::move(dropped)) {}

DWORD FileDropTarget::answer(DWORD allowed) const {
  if (!has_files_ || (allowed & DROPEFFECT_COPY) == 0 || !takes_ || !takes_()) {
    return DROPEFFECT_NONE;
  }
  return DROPEFFECT_COPY;
}

HRESULT STDMETHODCALLTYPE FileDropTarget::DragEnter(IDataObject* data, DWORD /*keys*/,
                                                    POINTL /*point*/, DWORD* effect) {
  FORMATETC format = file_list_format();
  has_files_ = data != nullptr && data->QueryGetData(&format) == S_OK;
  if (effect != nullptr) *effect = answer(*effect);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE FileDropTarget::DragOver(DWORD /*keys*/, POINTL /*point*/,
                                                   DWORD* effect) {
  if (effect != nullptr) *effect = answer(*effect);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE FileDropTarget::DragLeave() {
  has_files_ = false;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE FileDropTarget::Drop(IDataObject* data, DWORD /*keys*/, POINTL /*point*/,
                                               DWORD* effect) {
  const DWORD given = effect != nullptr ? answer(*effect) : DROPEFFECT_NONE;
  if (effect != nullptr) *effect = given;
  has_files_ = false;
  if (given == DROPEFFECT_NONE) return S_OK;
  std::vector<std::filesystem::path> files = dropped_files(data);
  if (!files.empty() && dropped_) dropped_(std::move(files));
  return S_OK;
}

std::vector<std::filesystem::path> dropped_files(IDataObject* data) {
  std::vector<std::filesystem::path> files;
  if (data == nullptr) return files;
  FORMATETC format = file_list_format();
  STGMEDIUM medium{};
  if (FAILED(data->GetData(&format, &medium))) return files;
  if (auto* drop = static_cast<HDROP>(GlobalLock(medium.hGlobal))) {
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT index = 0; index < count; ++index) {
      const UINT length = DragQueryFileW(drop, index, nullptr, 0);
      if (length == 0) continue;
      std::wstring name(length + 1, L'\0');
      name.resize(DragQueryFileW(drop, index, name.data(), length + 1));
      files.emplace_back(std::move(name));
    }
    GlobalUnlock(medium.hGlobal);
  }
  ReleaseStgMedium(&medium);
  return files;
}

std::wstring document_patterns(const std::vector<std::string>& extensions) {
  std::wstring patterns;
  for (const std::string& extension : extensions) {
    if (!patterns.empty()) patterns += L';';
    patterns += L"*." + wide::from_utf8(extension);
  }
  return patterns;
}

std::vector<std::filesystem::path> ask_open_paths(HWND owner,
                                                  const std::vector<std::string>& extensions) {
  std::vector<std::filesystem::path> chosen;
  // As the Save dialog: COM is apartment-threaded on the event-loop
  // thread already; this only adds a reference.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {
    return chosen;
  }
  const std::wstring documents = document_patterns(extensions);
  std::vector<COMDLG_FILTERSPEC> types;
  if (!documents.empty()) types.push_back({L"Documents", documents.c_str()});
  types.push_back({L"All Files", L"*.*"});

  // Each step runs only while every step before it succeeded; the objects
  // are released whatever happened.
  IFileOpenDialog* dialog = nullptr;
  IShellItem* folder = nullptr;
  IShellItemArray* items = nullptr;
  HRESULT result =
      CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog));
  FILEOPENDIALOGOPTIONS options = 0;
  if (SUCCEEDED(result)) result = dialog->GetOptions(&options);
  // Files on disk only (a path the hand-off can read), that exist.
  if (SUCCEEDED(result)) {
    result = dialog->SetOptions(options | FOS_ALLOWMULTISELECT | FOS_FORCEFILESYSTEM |
                                FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST);
  }
  if (SUCCEEDED(result))
    result = dialog->SetFileTypes(static_cast<UINT>(types.size()), types.data());
  if (SUCCEEDED(result)) result = dialog->SetFileTypeIndex(1);
  if (SUCCEEDED(result)) {
    // The documents folder where there is one; otherwise the dialog's own
    // choice.
    PWSTR path = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &path)) &&
        SUCCEEDED(SHCreateItemFromParsingName(path, nullptr, IID_PPV_ARGS(&folder)))) {
      dialog->SetFolder(folder);
    }
    CoTaskMemFree(path);
  }
  if (SUCCEEDED(result)) result = dialog->Show(owner);
  if (SUCCEEDED(result)) result = dialog->GetResults(&items);
  DWORD count = 0;
  if (SUCCEEDED(result)) result = items->GetCount(&count);
  for (DWORD index = 0; SUCCEEDED(result) && index < count; ++index) {
    IShellItem* item = nullptr;
    wchar_t* name = nullptr;
    if (SUCCEEDED(items->GetItemAt(index, &item)) &&
        SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &name))) {
      chosen.emplace_back(std::wstring(name));
      CoTaskMemFree(name);
    }
    if (item != nullptr) item->Release();
  }
  if (items != nullptr) items->Release();
  if (folder != nullptr) folder->Release();
  if (dialog != nullptr) dialog->Release();
  CoUninitialize();
  return chosen;
}

}  // namespace zirorez::desktop::win32
