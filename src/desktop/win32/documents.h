// Documents the user gives the program in its window on Windows: files
// dropped on it, and those chosen with File › Open…. Private to the Windows
// desktop layer and its tests.
#pragma once

#include <windows.h>

#include <oleidl.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "desktop/win32/com.h"

namespace zirorez::desktop::win32 {

// The drop target of a window: takes the files of a drag (CF_HDROP, as
// Explorer gives them) and nothing else. `takes` says whether the files
// would reach a page now: the cursor shows copy when they would and no
// otherwise; a drop hands them to `dropped` in the drag's order. The
// webview takes no drop from outside (AllowExternalDrop), so the window's
// own target is what a drag over it meets.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"  // see ComObject
#endif
class FileDropTarget final : public ComObject<IDropTarget> {
 public:
  using Takes = std::function<bool()>;
  using Dropped = std::function<void(std::vector<std::filesystem::path>)>;
  FileDropTarget(Takes takes, Dropped dropped);

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keys, POINTL point,
                                      DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragOver(DWORD keys, POINTL point, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragLeave() override;
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD keys, POINTL point,
                                 DWORD* effect) override;

 private:
  DWORD answer(DWORD allowed) const;

  Takes takes_;
  Dropped dropped_;
  // The drag over the window carries files.
  bool has_files_ = false;
};
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// The files that `data` carries as CF_HDROP, in its order; none when it
// carries none.
std::vector<std::filesystem::path> dropped_files(IDataObject* data);

// The "*.pdf;*.PNG…" pattern of the Open dialog's documents for these
// extensions (the dialog matches any case).
std::wstring document_patterns(const std::vector<std::string>& extensions);

// File › Open…: the system's common item dialog, Open variant, owned by
// `owner` (modal for it), in the user's documents folder, several files at
// once, the documents with these extensions shown first. The chosen files;
// none when the user cancels or the dialog cannot be shown. Runs the
// dialog's own modal loop; event-loop thread only.
std::vector<std::filesystem::path> ask_open_paths(HWND owner,
                                                  const std::vector<std::string>& extensions);

}  // namespace zirorez::desktop::win32
