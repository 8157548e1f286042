// Small COM helpers for the WebView2 host: an owning interface pointer, the
// text that COM hands over in task memory, and event and completion handlers
// made from std::function. Private to this folder; event-loop thread only.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <unknwn.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace zirorez::desktop::win32 {

// Holds one reference to a COM object and releases it at the end.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr& other) : ptr_(other.ptr_) { add_ref(); }
  ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~ComPtr() { reset(); }

  // Takes over a reference that the caller already owns.
  static ComPtr adopt(T* ptr) {
    ComPtr held;
    held.ptr_ = ptr;
    return held;
  }
  // Adds a reference of its own to `ptr`.
  static ComPtr share(T* ptr) {
    ComPtr held;
    held.ptr_ = ptr;
    held.add_ref();
    return held;
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  // Releases what is held and gives the slot for an out-parameter.
  T** put() {
    reset();
    return &ptr_;
  }
  void reset() {
    if (ptr_ != nullptr) std::exchange(ptr_, nullptr)->Release();
  }

  // The same object through another of its interfaces, or none.
  template <typename U>
  ComPtr<U> query(const IID& iid) const {
    ComPtr<U> other;
    if (ptr_ != nullptr) ptr_->QueryInterface(iid, reinterpret_cast<void**>(other.put()));
    return other;
  }

 private:
  void add_ref() {
    if (ptr_ != nullptr) ptr_->AddRef();
  }
  T* ptr_ = nullptr;
};

// Text that a COM call returned in task memory (an LPWSTR out-parameter),
// copied out and freed.
inline std::wstring take_co_text(LPWSTR text) {
  if (text == nullptr) return {};
  std::wstring copy(text);
  CoTaskMemFree(text);
  return copy;
}

// COM interfaces have no virtual destructor by design: an object is only
// ever deleted by its own Release, never through an interface pointer.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// The reference counting and QueryInterface of a COM object that offers
// the interface `Interface` (with its IID `iid`) besides IUnknown.
template <typename Interface>
class ComObject : public Interface {
 public:
  explicit ComObject(const IID& iid) : iid_(iid) {}
  virtual ~ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  const IID& iid_;
  std::atomic<ULONG> references_{1};
};

// A handler interface of the SDK (an event handler or a completed handler,
// whose one method is Invoke) that calls `invoke`. Made with one reference,
// which the ComPtr returned by `make_handler` owns.
template <typename Interface, typename... Args>
class Handler final : public ComObject<Interface> {
 public:
  Handler(const IID& iid, std::function<HRESULT(Args...)> invoke)
      : ComObject<Interface>(iid), invoke_(std::move(invoke)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return invoke_(args...); }

 private:
  std::function<HRESULT(Args...)> invoke_;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

template <typename Interface, typename Method>
struct HandlerOf;
template <typename Interface, typename Class, typename... Args>
struct HandlerOf<Interface, HRESULT (STDMETHODCALLTYPE Class::*)(Args...)> {
  using type = Handler<Interface, Args...>;
};

// A handler of type `Interface` whose Invoke calls `invoke` with Invoke's
// own arguments.
template <typename Interface, typename Function>
ComPtr<Interface> make_handler(const IID& iid, Function&& invoke) {
  using Made = typename HandlerOf<Interface, decltype(&Interface::Invoke)>::type;
  return ComPtr<Interface>::adopt(new Made(iid, std::forward<Function>(invoke)));
}

// What one of the SDK's asynchronous creation calls reports to its
// completed handler: whether it has, its result, and the object it made.
// Shared by the handler and the code that awaits it, which may stop
// waiting first (the handler then still has somewhere to write).
template <typename Object>
struct Creation {
  bool done = false;
  HRESULT result = E_PENDING;
  ComPtr<Object> object;
};

// A completed handler of type `Interface` that records its call in
// `creation`.
template <typename Interface, typename Object>
ComPtr<Interface> creation_handler(const IID& iid, std::shared_ptr<Creation<Object>> creation) {
  return make_handler<Interface>(
      iid, [creation = std::move(creation)](HRESULT result, Object* made) -> HRESULT {
        creation->done = true;
        creation->result = result;
        if (SUCCEEDED(result)) creation->object = ComPtr<Object>::share(made);
        return S_OK;
      });
}

}  // namespace zirorez::desktop::win32
