// A drag source for the Windows tests, as Explorer is one: drags the files
// named on its command line, in that order, as CF_HDROP, to the point X,Y
// of the screen, and drops them there.
//
//     zirorez_drag_source X Y FILE...
//
// The drag is the system's own (DoDragDrop): the pointer is put on the
// point, and the drop comes after a few rounds of the drag's loop, in which
// the drop target of the window there has been entered and asked. Prints
// "dropped copy" when the target took the files with the copy effect, and
// "refused" otherwise.
#include <windows.h>

#include <oleidl.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Whether a FORMATETC asks for the file list as a global memory block.
bool is_file_list(const FORMATETC* format) {
  return format != nullptr && format->cfFormat == CF_HDROP &&
         (format->tymed & TYMED_HGLOBAL) != 0 && format->dwAspect == DVASPECT_CONTENT;
}

// DROPFILES followed by the names, each ended by a NUL, and one more NUL.
HGLOBAL file_list(const std::vector<std::wstring>& files) {
  std::size_t characters = 1;
  for (const auto& file : files) characters += file.size() + 1;
  const std::size_t size = sizeof(DROPFILES) + characters * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  auto* header = static_cast<DROPFILES*>(GlobalLock(memory));
  header->pFiles = sizeof(DROPFILES);
  header->fWide = TRUE;
  auto* names = reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(header) + sizeof(DROPFILES));
  for (const auto& file : files) {
    std::memcpy(names, file.c_str(), (file.size() + 1) * sizeof(wchar_t));
    names += file.size() + 1;
  }
  GlobalUnlock(memory);
  return memory;
}

// COM interfaces have no virtual destructor by design: these objects are
// never deleted through one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

class Files final : public IDataObject {
 public:
  explicit Files(std::vector<std::wstring> files) : files_(std::move(files)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IDataObject)) {
      *out = static_cast<IDataObject*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override { return --references_; }  // on the stack
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (!is_file_list(format)) return DV_E_FORMATETC;
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = file_list(files_);
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
    return is_file_list(format) ? S_OK : DV_E_FORMATETC;
  }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    out->ptd = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override {
    if (direction != DATADIR_GET) return E_NOTIMPL;
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    return SHCreateStdEnumFmtEtc(1, &format, out);
  }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }

 private:
  std::vector<std::wstring> files_;
  ULONG references_ = 1;
};

// Holds the button down for a few rounds of the drag's loop, then lets go.
class Source final : public IDropSource {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IDropSource)) {
      *out = static_cast<IDropSource*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // on the stack
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escape, DWORD /*keys*/) override {
    if (escape) return DRAGDROP_S_CANCEL;
    return ++rounds_ < 20 ? S_OK : DRAGDROP_S_DROP;
  }
  HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD /*effect*/) override {
    return DRAGDROP_S_USEDEFAULTCURSORS;
  }

 private:
  int rounds_ = 0;
};

#pragma GCC diagnostic pop

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  if (FAILED(OleInitialize(nullptr))) return 3;
  SetCursorPos(_wtoi(argv[1]), _wtoi(argv[2]));
  Files files(std::vector<std::wstring>(argv + 3, argv + argc));
  Source source;
  DWORD effect = DROPEFFECT_NONE;
  const HRESULT result = DoDragDrop(&files, &source, DROPEFFECT_COPY | DROPEFFECT_LINK, &effect);
  std::puts(result == DRAGDROP_S_DROP && effect == DROPEFFECT_COPY ? "dropped copy" : "refused");
  std::fflush(stdout);
  OleUninitialize();
  return 0;
}
