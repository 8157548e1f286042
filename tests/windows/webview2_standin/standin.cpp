// A stand-in for Microsoft's WebView2Loader.dll, for the tests of zirorez.exe
// under Wine, where no WebView2 Runtime can run. A test puts it beside
// zirorez.exe under the loader's name. It implements the environment, the
// controller and the webview in memory:
//
// - every call it receives is written, one JSON object a line, to
//   "standin.log" beside the DLL;
// - it raises the webview's events in the order the runtime raises them
//   (NavigationStarting, WebResourceRequested for a filtered address,
//   SourceChanged, ContentLoading, HistoryChanged, DOMContentLoaded,
//   NavigationCompleted);
// - it reads what a page would do (a navigation, a redirect, a frame
//   navigation, a new-window request, a download, a request for a resource
//   from a document or worker, a WebSocket, an RTCPeerConnection's ICE
//   server) from "standin-actions.txt"
//   beside the DLL, which the test appends to: one action a line, its fields
//   separated by tabs; the action "browser-exited" raises ProcessFailed as
//   when the browser process ends, "render-exited" as when the page's
//   render process ends, "render-unresponsive" as when it does not
//   answer, "back" and "forward" go through the session history as the mouse's buttons do,
//   "context-menu" with page, link, image, selection or editable raises ContextMenuRequested with
//   the default items, "window-close" raises WindowCloseRequested as the page's window.close()
//   does, and "history" and "settings" log the history and the settings' values; "script-dialog"
//   with a kind (alert, confirm, prompt, beforeunload), a message and a default text raises
//   ScriptDialogOpening as the page's dialog does, and logs what the page
//   gets back; the print UI and the find session (ShowPrintUI, Find) are
//   logged, not drawn;
// - it plays the page for the program's hand-offs of launch files: it
//   gathers their pieces into files beside the DLL and logs each change
//   event as {"event":"hand-off-change","files":[...]}, each file's name
//   and type as the script's literals (see run_hand_off);
// - the action "key" plays a key press as the runtime reports it through
//   the controller's AcceleratorKeyPressed, and "keys" a sequence of key
//   presses, releases, clicks and changes of the active window (page_steps),
//   the keyboard state kept as the system keeps it; the actions "menu" and "window"
//   are the test's own probes of the program's window (its open menus, its
//   size and minimum, whether it is minimised and in the foreground), and
//   "minimize" and "restore" the user's title-bar buttons (or the
//   taskbar's), "dialogs" the program's dialogs that are open and
//   "answer-dialog" (ok or cancel, and a text for its field) the user's
//   answer to one; none is something the runtime does;
// - "standin.conf" beside the DLL (key=value lines) picks a failing mode:
//   environment=missing (no runtime installed), environment=access-denied
//   (the user data folder cannot be made), controller=fail (every
//   creation fails), controller=fail:N (the first N fail),
//   controller=invalid-state (every creation fails with ERROR_INVALID_STATE),
//   controller=unexpected (every creation fails with E_UNEXPECTED, as when
//   the runtime may not use the user data folder),
//   controller=stale-environment (creations in the first environment fail,
//   as after a runtime update), webview=no-source-kinds (a runtime without
//   ICoreWebView2_22, whose filters miss other-origin frames),
//   script=out-of-memory (ExecuteScript reports E_OUTOFMEMORY),
//   script=out-of-memory:N (the Nth ExecuteScript only), script=hung (the
//   page hangs in its first script until it is reloaded: see end_hang),
//   devtools_protocol=refused (CallDevToolsProtocolMethod fails, as under a
//   policy that disables developer tools), hold=<address prefix> (the
//   first navigation to such an address stays loading until the action
//   "release"), environment=held (the environment is made only on the
//   action "release-environment", as a first start of the runtime on a
//   machine can take many seconds), and environment=held:N (it is made N
//   milliseconds after it was asked for, for the start-up benchmark);
//   browser=process runs the browser process as a process of its own, which
//   holds the user data folder and outlives the host by browser_linger=N
//   milliseconds (see start_browser_process).
//
// Methods it does not implement answer E_NOTIMPL and are logged as
// {"call":"unimplemented","object":...,"slot":N} (N: the slot in the
// interface's table), so that a test can name what the program used.
#define CINTERFACE
#define COBJMACROS
#include <windows.h>
#include <objidl.h>
#include <shlobj.h>
#include <winsock2.h>

#include "WebView2.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <string>
#include <utility>
#include <vector>

namespace {

// ------------------------------------------------------------ logging ----

std::wstring g_folder;  // the DLL's own folder, with a trailing backslash
CRITICAL_SECTION g_log_lock;

std::string utf8(const wchar_t* text) {
  if (text == nullptr) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<size_t>(size - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// A JSON string literal of UTF-16 text, code unit by code unit, so that
// even unpaired surrogates come through as \u escapes.
std::string jw(const wchar_t* text) {
  if (text == nullptr) return "null";
  std::string out = "\"";
  for (const wchar_t* p = text; *p != 0; ++p) {
    const unsigned c = static_cast<unsigned>(*p);
    char buffer[8];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    }
  }
  return out + "\"";
}
std::string jw(const std::wstring& text) { return jw(text.c_str()); }
const char* jb(BOOL value) { return value ? "true" : "false"; }

std::string base64(const std::string& bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Writes one log line: `fields` is the inside of a JSON object.
void log_line(const std::string& fields) {
  EnterCriticalSection(&g_log_lock);
  const std::wstring path = g_folder + L"standin.log";
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    const std::string line =
        "{" + fields + ",\"thread\":" + std::to_string(GetCurrentThreadId()) + "}\n";
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
  }
  LeaveCriticalSection(&g_log_lock);
}

// Calls the program has made into the runtime's objects so far.
int g_runtime_calls = 0;

void log_call(const char* object, const char* call, const std::string& more = {}) {
  ++g_runtime_calls;
  log_line("\"call\":\"" + std::string(call) + "\",\"object\":\"" + object + "\"" +
           (more.empty() ? "" : "," + more));
}

std::string read_file(const std::wstring& path) {
  std::string out;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return out;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
  CloseHandle(file);
  return out;
}

std::string config_value(const char* key) {
  const std::string text = read_file(g_folder + L"standin.conf");
  const std::string wanted = std::string(key) + "=";
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(wanted, 0) == 0) return line.substr(wanted.size());
    start = end + 1;
  }
  return {};
}

LPWSTR task_string(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out != nullptr) std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return out;
}

// ------------------------------------------------------------ objects ----

// Every object starts with its table, then this header.
struct Object {
  void* vtbl;
  const char* kind;
  LONG refs;
  const IID* const* iids;  // answered by this object itself; ends with nullptr
};

HRESULT STDMETHODCALLTYPE object_query(void* self, REFIID iid, void** out) {
  auto* object = static_cast<Object*>(self);
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (IsEqualIID(iid, IID_IUnknown)) {
    *out = self;
  } else {
    for (const IID* const* known = object->iids; *known != nullptr; ++known) {
      if (IsEqualIID(iid, **known)) {
        *out = self;
        break;
      }
    }
  }
  if (*out == nullptr) {
    wchar_t text[64] = {};
    StringFromGUID2(iid, text, 64);
    log_call(object->kind, "QueryInterface", "\"iid\":" + jw(text) + ",\"answer\":\"none\"");
    return E_NOINTERFACE;
  }
  InterlockedIncrement(&object->refs);
  return S_OK;
}
ULONG STDMETHODCALLTYPE object_add_ref(void* self) {
  return static_cast<ULONG>(InterlockedIncrement(&static_cast<Object*>(self)->refs));
}
// Objects live until the process ends: the runtime's own lifetimes are not
// what is tested, and a late call must not reach freed memory.
ULONG STDMETHODCALLTYPE object_release(void* self) {
  const LONG left = InterlockedDecrement(&static_cast<Object*>(self)->refs);
  return left < 0 ? 0 : static_cast<ULONG>(left);
}

void log_unimplemented(void* self, int slot) {
  log_call(static_cast<Object*>(self)->kind, "unimplemented", "\"slot\":" + std::to_string(slot));
}

#define STUB(n) \
  HRESULT STDMETHODCALLTYPE stub_##n(void* self) { \
    log_unimplemented(self, n); \
    return E_NOTIMPL; \
  }
// clang-format off
#define STUB10(t) STUB(t##0) STUB(t##1) STUB(t##2) STUB(t##3) STUB(t##4) STUB(t##5) STUB(t##6) \
  STUB(t##7) STUB(t##8) STUB(t##9)
STUB(0) STUB(1) STUB(2) STUB(3) STUB(4) STUB(5) STUB(6) STUB(7) STUB(8) STUB(9)
STUB10(1) STUB10(2) STUB10(3) STUB10(4) STUB10(5) STUB10(6) STUB10(7) STUB10(8) STUB10(9)
STUB10(10) STUB10(11) STUB10(12) STUB10(13) STUB10(14) STUB10(15)
// clang-format on
#define REF(n) reinterpret_cast<void*>(&stub_##n)
#define REF10(t) \
  REF(t##0), REF(t##1), REF(t##2), REF(t##3), REF(t##4), REF(t##5), REF(t##6), REF(t##7), \
      REF(t##8), REF(t##9)
            void* const stubs[] = {REF(0),    REF(1),    REF(2),    REF(3),    REF(4),
                                   REF(5),    REF(6),    REF(7),    REF(8),    REF(9),
                                   REF10(1),  REF10(2),  REF10(3),  REF10(4),  REF10(5),
                                   REF10(6),  REF10(7),  REF10(8),  REF10(9),  REF10(10),
                                   REF10(11), REF10(12), REF10(13), REF10(14), REF10(15)};

template <typename Table>
void fill(Table& table) {
  static_assert(sizeof(Table) / sizeof(void*) <= sizeof(stubs) / sizeof(void*));
  void** slots = reinterpret_cast<void**>(&table);
  for (size_t i = 0; i < sizeof(Table) / sizeof(void*); ++i) slots[i] = stubs[i];
  slots[0] = reinterpret_cast<void*>(&object_query);
  slots[1] = reinterpret_cast<void*>(&object_add_ref);
  slots[2] = reinterpret_cast<void*>(&object_release);
}
#define SET(table, field, fn) \
  (*reinterpret_cast<void**>(&(table).field) = reinterpret_cast<void*>(fn))

template <typename T>
T* make(void* vtbl, const char* kind, const IID* const* iids) {
  T* object = new T();
  object->header = Object{vtbl, kind, 1, iids};
  return object;
}

// ------------------------------------------------------------- events ----

struct Subscription {
  void* owner;
  std::string event;
  IUnknown* handler;
  INT64 token;
};
std::vector<Subscription> g_subscriptions;
INT64 g_next_token = 1;

HRESULT subscribe(void* owner, const char* event, IUnknown* handler,
                  EventRegistrationToken* token) {
  if (handler == nullptr || token == nullptr) return E_POINTER;
  IUnknown_AddRef(handler);
  token->value = g_next_token++;
  g_subscriptions.push_back({owner, event, handler, token->value});
  log_call(static_cast<Object*>(owner)->kind, ("add_" + std::string(event)).c_str());
  return S_OK;
}
HRESULT unsubscribe(void* owner, const char* event, EventRegistrationToken token) {
  for (auto it = g_subscriptions.begin(); it != g_subscriptions.end(); ++it) {
    if (it->owner == owner && it->token == token.value) {
      g_subscriptions.erase(it);
      break;
    }
  }
  log_call(static_cast<Object*>(owner)->kind, ("remove_" + std::string(event)).c_str());
  return S_OK;
}

using Invoke = HRESULT(STDMETHODCALLTYPE*)(void* self, void* sender, void* args);
using Complete = HRESULT(STDMETHODCALLTYPE*)(void* self, HRESULT result, void* value);

int subscribers(void* owner, const char* event) {
  int count = 0;
  for (const auto& s : g_subscriptions) count += s.owner == owner && s.event == event;
  return count;
}

// Calls every handler of `event` on `owner`, in the order they were added.
void raise(void* owner, const char* event, void* sender, void* args) {
  std::vector<IUnknown*> handlers;
  for (const auto& s : g_subscriptions) {
    if (s.owner == owner && s.event == event) handlers.push_back(s.handler);
  }
  for (IUnknown* handler : handlers) {
    auto invoke = reinterpret_cast<Invoke>((*reinterpret_cast<void***>(handler))[3]);
    invoke(handler, sender, args);
  }
}

void complete(IUnknown* handler, HRESULT result, void* value) {
  auto invoke = reinterpret_cast<Complete>((*reinterpret_cast<void***>(handler))[3]);
  invoke(handler, result, value);
}

#define EVENT(prefix, name) \
  HRESULT STDMETHODCALLTYPE prefix##_add_##name(void* self, IUnknown* handler, \
                                                EventRegistrationToken* token) { \
    return subscribe(self, #name, handler, token); \
  } \
  HRESULT STDMETHODCALLTYPE prefix##_remove_##name(void* self, EventRegistrationToken t) { \
    return unsubscribe(self, #name, t); \
  }
#define SET_EVENT(table, prefix, name) \
  SET(table, add_##name, &prefix##_add_##name); \
  SET(table, remove_##name, &prefix##_remove_##name)

// ------------------------------------------------- the event-loop side ----

// Work that the runtime does later, on the thread that created the
// environment: it arrives through this window's messages.
HWND g_messages = nullptr;
constexpr UINT task_message = WM_APP + 7;
constexpr UINT_PTR action_timer = 1;
int g_busy = 0;  // inside a page action: the next one waits

struct Task {
  void (*run)(void*);
  void* argument;
};

void post(void (*run)(void*), void* argument) {
  PostMessageW(g_messages, task_message, 0, reinterpret_cast<LPARAM>(new Task{run, argument}));
}

void poll_actions();

LRESULT CALLBACK messages_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == task_message) {
    Task* task = reinterpret_cast<Task*>(lparam);
    task->run(task->argument);
    delete task;
    return 0;
  }
  if (message == WM_TIMER && wparam == action_timer) {
    if (g_busy == 0) poll_actions();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void start_event_loop_side() {
  if (g_messages != nullptr) return;
  WNDCLASSEXW klass{};
  klass.cbSize = sizeof klass;
  klass.lpfnWndProc = messages_procedure;
  klass.hInstance = GetModuleHandleW(nullptr);
  klass.lpszClassName = L"zirorez_webview2_standin";
  RegisterClassExW(&klass);
  g_messages = CreateWindowExW(0, klass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               klass.hInstance, nullptr);
  SetTimer(g_messages, action_timer, 50, nullptr);
}

// Runs the message loop until `*done` or two minutes have passed: for a
// handler that took a deferral and completes it later.
void wait_for(const bool* done) {
  const ULONGLONG until = GetTickCount64() + 120000;
  MSG message;
  while (!*done && GetTickCount64() < until) {
    if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    } else {
      Sleep(5);
    }
  }
}

// ------------------------------------------------------------ deferral ----

struct Deferral {
  Object header;
  bool taken = false;
  bool completed = false;
  // What the runtime does once the host completes it, where it goes on at
  // once rather than waiting (the script dialogs).
  void (*then)(void*) = nullptr;
  void* then_argument = nullptr;
};
ICoreWebView2DeferralVtbl deferral_vtbl;
const IID* const deferral_iids[] = {&IID_ICoreWebView2Deferral, nullptr};

HRESULT STDMETHODCALLTYPE deferral_complete(void* self) {
  auto* deferral = static_cast<Deferral*>(self);
  deferral->completed = true;
  log_call("Deferral", "Complete");
  if (deferral->then != nullptr) std::exchange(deferral->then, nullptr)(deferral->then_argument);
  return S_OK;
}
Deferral* new_deferral() { return make<Deferral>(&deferral_vtbl, "Deferral", deferral_iids); }
HRESULT take_deferral(Deferral* deferral, ICoreWebView2Deferral** out) {
  deferral->taken = true;
  object_add_ref(deferral);
  *out = reinterpret_cast<ICoreWebView2Deferral*>(deferral);
  return S_OK;
}
void wait_for_deferral(Deferral* deferral) {
  if (deferral->taken) wait_for(&deferral->completed);
}

// ------------------------------------------------------- HTTP headers ----

struct Headers {
  Object header;
  std::wstring text;  // "Name: value\r\n"...
};
ICoreWebView2HttpRequestHeadersVtbl request_headers_vtbl;
ICoreWebView2HttpResponseHeadersVtbl response_headers_vtbl;
const IID* const request_headers_iids[] = {&IID_ICoreWebView2HttpRequestHeaders, nullptr};
const IID* const response_headers_iids[] = {&IID_ICoreWebView2HttpResponseHeaders, nullptr};

HRESULT STDMETHODCALLTYPE headers_append(void* self, LPCWSTR name, LPCWSTR value) {
  auto* headers = static_cast<Headers*>(self);
  log_call(headers->header.kind, "AppendHeader",
           "\"name\":" + jw(name) + ",\"value\":" + jw(value));
  headers->text += std::wstring(name ? name : L"") + L": " + (value ? value : L"") + L"\r\n";
  return S_OK;
}
HRESULT STDMETHODCALLTYPE headers_contains(void* self, LPCWSTR name, BOOL* value) {
  log_call(static_cast<Object*>(self)->kind, "Contains", "\"name\":" + jw(name));
  *value = FALSE;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE headers_get(void* self, LPCWSTR name, LPWSTR* value) {
  log_call(static_cast<Object*>(self)->kind, "GetHeader", "\"name\":" + jw(name));
  *value = nullptr;
  return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}

// -------------------------------------------------------- web resources ----

struct Response {
  Object header;
  IStream* content = nullptr;
  int status = 0;
  std::wstring reason;
  Headers* headers = nullptr;
};
ICoreWebView2WebResourceResponseVtbl response_vtbl;
const IID* const response_iids[] = {&IID_ICoreWebView2WebResourceResponse, nullptr};

HRESULT STDMETHODCALLTYPE response_get_headers(void* self, ICoreWebView2HttpResponseHeaders** out) {
  auto* response = static_cast<Response*>(self);
  object_add_ref(response->headers);
  *out = reinterpret_cast<ICoreWebView2HttpResponseHeaders*>(response->headers);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE response_put_content(void* self, IStream* content) {
  auto* response = static_cast<Response*>(self);
  log_call("WebResourceResponse", "put_Content");
  if (content != nullptr) IStream_AddRef(content);
  response->content = content;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE response_put_status(void* self, int status) {
  log_call("WebResourceResponse", "put_StatusCode", "\"status\":" + std::to_string(status));
  static_cast<Response*>(self)->status = status;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE response_get_status(void* self, int* status) {
  *status = static_cast<Response*>(self)->status;
  return S_OK;
}

std::string stream_bytes(IStream* stream) {
  std::string out;
  if (stream == nullptr) return out;
  LARGE_INTEGER zero{};
  IStream_Seek(stream, zero, STREAM_SEEK_SET, nullptr);
  char buffer[4096];
  ULONG got = 0;
  while (SUCCEEDED(IStream_Read(stream, buffer, sizeof buffer, &got)) && got > 0) {
    out.append(buffer, got);
  }
  return out;
}

struct Request {
  Object header;
  std::wstring uri;
  std::wstring method = L"GET";
  Headers* headers = nullptr;
};
ICoreWebView2WebResourceRequestVtbl request_vtbl;
const IID* const request_iids[] = {&IID_ICoreWebView2WebResourceRequest, nullptr};

HRESULT STDMETHODCALLTYPE request_get_uri(void* self, LPWSTR* out) {
  *out = task_string(static_cast<Request*>(self)->uri);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE request_get_method(void* self, LPWSTR* out) {
  *out = task_string(static_cast<Request*>(self)->method);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE request_get_headers(void* self, ICoreWebView2HttpRequestHeaders** out) {
  auto* request = static_cast<Request*>(self);
  object_add_ref(request->headers);
  *out = reinterpret_cast<ICoreWebView2HttpRequestHeaders*>(request->headers);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE request_get_content(void* /*self*/, IStream** out) {
  *out = nullptr;
  return S_OK;
}

struct ResourceArgs {
  Object header;
  Request* request = nullptr;
  Response* response = nullptr;
  Deferral* deferral = nullptr;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
};
ICoreWebView2WebResourceRequestedEventArgs2Vtbl resource_args_vtbl;
const IID* const resource_args_iids[] = {&IID_ICoreWebView2WebResourceRequestedEventArgs,
                                         &IID_ICoreWebView2WebResourceRequestedEventArgs2, nullptr};

HRESULT STDMETHODCALLTYPE resource_get_request(void* self, ICoreWebView2WebResourceRequest** out) {
  auto* args = static_cast<ResourceArgs*>(self);
  object_add_ref(args->request);
  *out = reinterpret_cast<ICoreWebView2WebResourceRequest*>(args->request);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE resource_get_response(void* self,
                                                ICoreWebView2WebResourceResponse** out) {
  auto* args = static_cast<ResourceArgs*>(self);
  *out = reinterpret_cast<ICoreWebView2WebResourceResponse*>(args->response);
  if (args->response != nullptr) object_add_ref(args->response);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE resource_put_response(void* self, ICoreWebView2WebResourceResponse* r) {
  log_call("WebResourceRequestedEventArgs", "put_Response");
  auto* args = static_cast<ResourceArgs*>(self);
  if (r != nullptr) object_add_ref(r);
  args->response = reinterpret_cast<Response*>(r);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE resource_get_deferral(void* self, ICoreWebView2Deferral** out) {
  log_call("WebResourceRequestedEventArgs", "GetDeferral");
  return take_deferral(static_cast<ResourceArgs*>(self)->deferral, out);
}
HRESULT STDMETHODCALLTYPE resource_get_context(void* self, COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) {
  *out = static_cast<ResourceArgs*>(self)->context;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE
resource_get_source_kinds(void* /*self*/, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS* out) {
  *out = COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT;
  return S_OK;
}

// ------------------------------------------------------ navigation args ----

struct NavigationArgs {
  Object header;
  std::wstring uri;
  BOOL user_initiated = FALSE;
  BOOL redirected = FALSE;
  BOOL cancel = FALSE;
  UINT64 id = 0;
  Headers* headers = nullptr;
  COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT;
};
ICoreWebView2NavigationStartingEventArgs3Vtbl navigation_args_vtbl;
const IID* const navigation_args_iids[] = {&IID_ICoreWebView2NavigationStartingEventArgs,
                                           &IID_ICoreWebView2NavigationStartingEventArgs2,
                                           &IID_ICoreWebView2NavigationStartingEventArgs3, nullptr};

HRESULT STDMETHODCALLTYPE navigation_get_uri(void* self, LPWSTR* out) {
  *out = task_string(static_cast<NavigationArgs*>(self)->uri);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE navigation_get_user_initiated(void* self, BOOL* out) {
  *out = static_cast<NavigationArgs*>(self)->user_initiated;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE navigation_get_redirected(void* self, BOOL* out) {
  *out = static_cast<NavigationArgs*>(self)->redirected;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE navigation_get_headers(void* self,
                                                 ICoreWebView2HttpRequestHeaders** out) {
  auto* args = static_cast<NavigationArgs*>(self);
  object_add_ref(args->headers);
  *out = reinterpret_cast<ICoreWebView2HttpRequestHeaders*>(args->headers);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE navigation_get_cancel(void* self, BOOL* out) {
  *out = static_cast<NavigationArgs*>(self)->cancel;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE navigation_put_cancel(void* self, BOOL cancel) {
  log_call("NavigationStartingEventArgs", "put_Cancel", std::string("\"value\":") + jb(cancel));
  static_cast<NavigationArgs*>(self)->cancel = cancel;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE navigation_get_id(void* self, UINT64* out) {
  *out = static_cast<NavigationArgs*>(self)->id;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE navigation_get_kind(void* self, COREWEBVIEW2_NAVIGATION_KIND* out) {
  *out = static_cast<NavigationArgs*>(self)->kind;
  return S_OK;
}
const char* kind_name(COREWEBVIEW2_NAVIGATION_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_NAVIGATION_KIND_RELOAD:
      return "reload";
    case COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD:
      return "back_or_forward";
    default:
      return "new_document";
  }
}

// ContentLoading, NavigationCompleted and SourceChanged share one record.
struct LoadArgs {
  Object header;
  UINT64 id = 0;
  BOOL success = TRUE;
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  int http_status = 200;
};
ICoreWebView2ContentLoadingEventArgsVtbl content_args_vtbl;
ICoreWebView2NavigationCompletedEventArgs2Vtbl completed_args_vtbl;
ICoreWebView2SourceChangedEventArgsVtbl source_args_vtbl;
const IID* const content_args_iids[] = {&IID_ICoreWebView2ContentLoadingEventArgs, nullptr};
const IID* const completed_args_iids[] = {&IID_ICoreWebView2NavigationCompletedEventArgs,
                                          &IID_ICoreWebView2NavigationCompletedEventArgs2, nullptr};
const IID* const source_args_iids[] = {&IID_ICoreWebView2SourceChangedEventArgs, nullptr};

HRESULT STDMETHODCALLTYPE load_get_false(void* /*self*/, BOOL* out) {
  *out = FALSE;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE load_get_id(void* self, UINT64* out) {
  *out = static_cast<LoadArgs*>(self)->id;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE load_get_success(void* self, BOOL* out) {
  *out = static_cast<LoadArgs*>(self)->success;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE load_get_status(void* self, COREWEBVIEW2_WEB_ERROR_STATUS* out) {
  *out = static_cast<LoadArgs*>(self)->status;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE load_get_http_status(void* self, int* out) {
  *out = static_cast<LoadArgs*>(self)->http_status;
  return S_OK;
}

// ------------------------------------------------------ new-window args ----

struct NewWindowArgs {
  Object header;
  std::wstring uri;
  BOOL handled = FALSE;
  IUnknown* new_window = nullptr;
  Deferral* deferral = nullptr;
};
ICoreWebView2NewWindowRequestedEventArgs2Vtbl new_window_args_vtbl;
const IID* const new_window_args_iids[] = {&IID_ICoreWebView2NewWindowRequestedEventArgs,
                                           &IID_ICoreWebView2NewWindowRequestedEventArgs2, nullptr};

HRESULT STDMETHODCALLTYPE new_window_get_uri(void* self, LPWSTR* out) {
  *out = task_string(static_cast<NewWindowArgs*>(self)->uri);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE new_window_put_new_window(void* self, IUnknown* window) {
  log_call("NewWindowRequestedEventArgs", "put_NewWindow",
           std::string("\"null\":") + jb(window == nullptr));
  if (window != nullptr) IUnknown_AddRef(window);
  static_cast<NewWindowArgs*>(self)->new_window = window;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE new_window_get_new_window(void* self, IUnknown** out) {
  *out = static_cast<NewWindowArgs*>(self)->new_window;
  if (*out != nullptr) IUnknown_AddRef(*out);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE new_window_put_handled(void* self, BOOL handled) {
  log_call("NewWindowRequestedEventArgs", "put_Handled", std::string("\"value\":") + jb(handled));
  static_cast<NewWindowArgs*>(self)->handled = handled;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE new_window_get_handled(void* self, BOOL* out) {
  *out = static_cast<NewWindowArgs*>(self)->handled;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE new_window_get_user_initiated(void* /*self*/, BOOL* out) {
  *out = TRUE;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE new_window_get_deferral(void* self, ICoreWebView2Deferral** out) {
  log_call("NewWindowRequestedEventArgs", "GetDeferral");
  return take_deferral(static_cast<NewWindowArgs*>(self)->deferral, out);
}
HRESULT STDMETHODCALLTYPE new_window_get_name(void* /*self*/, LPWSTR* out) {
  *out = task_string(L"");
  return S_OK;
}

// A new window's features: a page asking for 400 x 300 at (10, 20).
struct Features {
  Object header;
};
ICoreWebView2WindowFeaturesVtbl features_vtbl;
const IID* const features_iids[] = {&IID_ICoreWebView2WindowFeatures, nullptr};
HRESULT STDMETHODCALLTYPE features_true(void* /*self*/, BOOL* out) {
  *out = TRUE;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE features_false(void* /*self*/, BOOL* out) {
  *out = FALSE;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE features_left(void* /*self*/, UINT32* out) {
  *out = 10;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE features_top(void* /*self*/, UINT32* out) {
  *out = 20;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE features_height(void* /*self*/, UINT32* out) {
  *out = 300;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE features_width(void* /*self*/, UINT32* out) {
  *out = 400;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE new_window_get_features(void* /*self*/,
                                                  ICoreWebView2WindowFeatures** out) {
  *out = reinterpret_cast<ICoreWebView2WindowFeatures*>(
      make<Features>(&features_vtbl, "WindowFeatures", features_iids));
  return S_OK;
}

// A process of the webview has ended: the browser process, or the main
// frame's render process.
struct FailedArgs {
  Object header;
  COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
};
ICoreWebView2ProcessFailedEventArgs2Vtbl failed_args_vtbl;
const IID* const failed_args_iids[] = {&IID_ICoreWebView2ProcessFailedEventArgs,
                                       &IID_ICoreWebView2ProcessFailedEventArgs2, nullptr};
HRESULT STDMETHODCALLTYPE failed_kind(void* self, COREWEBVIEW2_PROCESS_FAILED_KIND* out) {
  *out = static_cast<FailedArgs*>(self)->kind;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE failed_reason(void* /*self*/, COREWEBVIEW2_PROCESS_FAILED_REASON* out) {
  *out = COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE failed_exit_code(void* /*self*/, int* out) {
  *out = -1;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE failed_description(void* /*self*/, LPWSTR* out) {
  *out = task_string(L"");
  return S_OK;
}

// A permission request of the page. The runtime shows its own prompt when
// the handlers leave State at DEFAULT; ALLOW or DENY is the answer, and no
// prompt shows (ICoreWebView2PermissionRequestedEventArgs::put_State in the
// runtime's reference).
struct PermissionArgs {
  Object header;
  COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
  COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  std::wstring uri;
};
ICoreWebView2PermissionRequestedEventArgsVtbl permission_args_vtbl;
const IID* const permission_args_iids[] = {&IID_ICoreWebView2PermissionRequestedEventArgs, nullptr};
HRESULT STDMETHODCALLTYPE permission_uri(void* self, LPWSTR* out) {
  *out = task_string(static_cast<PermissionArgs*>(self)->uri.c_str());
  return S_OK;
}
HRESULT STDMETHODCALLTYPE permission_kind(void* self, COREWEBVIEW2_PERMISSION_KIND* out) {
  *out = static_cast<PermissionArgs*>(self)->kind;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE permission_user_initiated(void* /*self*/, BOOL* out) {
  *out = TRUE;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE permission_get_state(void* self, COREWEBVIEW2_PERMISSION_STATE* out) {
  *out = static_cast<PermissionArgs*>(self)->state;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE permission_put_state(void* self, COREWEBVIEW2_PERMISSION_STATE state) {
  log_call("PermissionRequestedEventArgs", "put_State",
           "\"state\":" + std::to_string(static_cast<int>(state)));
  static_cast<PermissionArgs*>(self)->state = state;
  return S_OK;
}

// ------------------------------------------------------------ downloads ----

// The runtime writes a download to a temporary file of its own in the
// chosen folder ("<guid>.tmp") and gives it the chosen name only once it is
// complete (WebView2Feedback #3356: an unfinished download "remains in the
// Download folder in the form <<..guid..>>.tmp"). An interrupted download
// keeps it, for a resume (ICoreWebView2DownloadOperation: an interrupted
// download may be resumed, CanResume); Cancel gives the download up and
// removes it.
struct Download {
  Object header;
  std::wstring uri;
  std::wstring result_path;
  std::wstring partial_path;
  COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
};
ICoreWebView2DownloadOperationVtbl download_vtbl;
const IID* const download_iids[] = {&IID_ICoreWebView2DownloadOperation, nullptr};

EVENT(download, StateChanged)
EVENT(download, BytesReceivedChanged)
EVENT(download, EstimatedEndTimeChanged)
HRESULT STDMETHODCALLTYPE download_get_uri(void* self, LPWSTR* out) {
  *out = task_string(static_cast<Download*>(self)->uri);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE download_get_result_path(void* self, LPWSTR* out) {
  *out = task_string(static_cast<Download*>(self)->result_path);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE download_get_state(void* self, COREWEBVIEW2_DOWNLOAD_STATE* out) {
  *out = static_cast<Download*>(self)->state;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE
download_get_interrupt_reason(void* self, COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON* out) {
  *out = static_cast<Download*>(self)->reason;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE download_cancel(void* self) {
  auto* download = static_cast<Download*>(self);
  const bool removed =
      !download->partial_path.empty() && DeleteFileW(download->partial_path.c_str()) != FALSE;
  log_call("DownloadOperation", "Cancel", std::string("\"partial_removed\":") + jb(removed));
  download->partial_path.clear();
  return S_OK;
}

// The interrupt reason for a file error, as COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON
// describes them: FILE_ACCESS_DENIED "Access denied due to security
// restrictions", FILE_NO_SPACE "Disk full", FILE_FAILED "Generic file
// error".
COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON file_interrupt_reason(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_ACCESS_DENIED;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_NO_SPACE;
    default:
      return COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED;
  }
}

// Writes the download's content to its temporary file beside the result
// path and, once complete, moves it there; returns the interrupt reason
// (NONE when written).
COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON write_download(Download& download) {
  static const char content[] = "date,amount\n2024-01-31,-12.50\n";
  const std::wstring& target = download.result_path;
  const std::size_t slash = target.find_last_of(L"\\/");
  download.partial_path =
      (slash == std::wstring::npos ? std::wstring() : target.substr(0, slash + 1)) +
      L"{5f0c1e2a-7d1b-4c1e-9a43-0e6b2d8c9f11}.tmp";
  HANDLE file = CreateFileW(download.partial_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    download.partial_path.clear();
    return file_interrupt_reason(GetLastError());
  }
  DWORD count = 0;
  const BOOL wrote = WriteFile(file, content, sizeof content - 1, &count, nullptr);
  const DWORD write_error = GetLastError();
  const BOOL flushed = wrote && FlushFileBuffers(file);
  const DWORD flush_error = GetLastError();
  CloseHandle(file);
  if (!wrote || count != sizeof content - 1) return file_interrupt_reason(write_error);
  if (!flushed) return file_interrupt_reason(flush_error);
  if (!MoveFileExW(download.partial_path.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return file_interrupt_reason(GetLastError());
  }
  download.partial_path.clear();
  return COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
}
HRESULT STDMETHODCALLTYPE download_get_mime_type(void* /*self*/, LPWSTR* out) {
  *out = task_string(L"text/csv");
  return S_OK;
}

struct DownloadArgs {
  Object header;
  Download* operation = nullptr;
  BOOL cancel = FALSE;
  BOOL handled = FALSE;
  std::wstring result_path;
  Deferral* deferral = nullptr;
};
ICoreWebView2DownloadStartingEventArgsVtbl download_args_vtbl;
const IID* const download_args_iids[] = {&IID_ICoreWebView2DownloadStartingEventArgs, nullptr};

HRESULT STDMETHODCALLTYPE download_args_get_operation(void* self,
                                                      ICoreWebView2DownloadOperation** out) {
  auto* args = static_cast<DownloadArgs*>(self);
  object_add_ref(args->operation);
  *out = reinterpret_cast<ICoreWebView2DownloadOperation*>(args->operation);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE download_args_get_cancel(void* self, BOOL* out) {
  *out = static_cast<DownloadArgs*>(self)->cancel;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE download_args_put_cancel(void* self, BOOL value) {
  log_call("DownloadStartingEventArgs", "put_Cancel", std::string("\"value\":") + jb(value));
  static_cast<DownloadArgs*>(self)->cancel = value;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE download_args_get_path(void* self, LPWSTR* out) {
  *out = task_string(static_cast<DownloadArgs*>(self)->result_path);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE download_args_put_path(void* self, LPCWSTR value) {
  log_call("DownloadStartingEventArgs", "put_ResultFilePath", "\"value\":" + jw(value));
  static_cast<DownloadArgs*>(self)->result_path = value ? value : L"";
  return S_OK;
}
HRESULT STDMETHODCALLTYPE download_args_get_handled(void* self, BOOL* out) {
  *out = static_cast<DownloadArgs*>(self)->handled;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE download_args_put_handled(void* self, BOOL value) {
  log_call("DownloadStartingEventArgs", "put_Handled", std::string("\"value\":") + jb(value));
  static_cast<DownloadArgs*>(self)->handled = value;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE download_args_get_deferral(void* self, ICoreWebView2Deferral** out) {
  log_call("DownloadStartingEventArgs", "GetDeferral");
  return take_deferral(static_cast<DownloadArgs*>(self)->deferral, out);
}

// ------------------------------------------------------------ settings ----

struct Settings {
  Object header;
};
ICoreWebView2Settings9Vtbl settings_vtbl;
const IID* const settings_iids[] = {&IID_ICoreWebView2Settings,  &IID_ICoreWebView2Settings2,
                                    &IID_ICoreWebView2Settings3, &IID_ICoreWebView2Settings4,
                                    &IID_ICoreWebView2Settings5, &IID_ICoreWebView2Settings6,
                                    &IID_ICoreWebView2Settings7, &IID_ICoreWebView2Settings8,
                                    &IID_ICoreWebView2Settings9, nullptr};

// Each setting holds its value, from the default the runtime documents for
// it (every one true but password autosave and non-client regions); the
// action "settings" logs them all.
#define BOOL_SETTING(name, initial) \
  BOOL g_##name = initial; \
  HRESULT STDMETHODCALLTYPE settings_put_##name(void* /*self*/, BOOL value) { \
    log_call("Settings", "put_" #name, std::string("\"value\":") + jb(value)); \
    g_##name = value; \
    return S_OK; \
  } \
  HRESULT STDMETHODCALLTYPE settings_get_##name(void* /*self*/, BOOL* value) { \
    *value = g_##name; \
    return S_OK; \
  }
#define SET_BOOL_SETTING(name) \
  SET(settings_vtbl, put_##name, &settings_put_##name); \
  SET(settings_vtbl, get_##name, &settings_get_##name)
#define SETTING_JSON(name) (std::string("\"" #name "\":") + jb(g_##name))
BOOL_SETTING(IsScriptEnabled, TRUE)
BOOL_SETTING(IsWebMessageEnabled, TRUE)
BOOL_SETTING(AreDefaultScriptDialogsEnabled, TRUE)
BOOL_SETTING(IsStatusBarEnabled, TRUE)
BOOL_SETTING(AreDevToolsEnabled, TRUE)
BOOL_SETTING(AreDefaultContextMenusEnabled, TRUE)
BOOL_SETTING(AreHostObjectsAllowed, TRUE)
BOOL_SETTING(IsZoomControlEnabled, TRUE)
BOOL_SETTING(IsBuiltInErrorPageEnabled, TRUE)
BOOL_SETTING(AreBrowserAcceleratorKeysEnabled, TRUE)
BOOL_SETTING(IsPasswordAutosaveEnabled, FALSE)
BOOL_SETTING(IsGeneralAutofillEnabled, TRUE)
BOOL_SETTING(IsPinchZoomEnabled, TRUE)
BOOL_SETTING(IsSwipeNavigationEnabled, TRUE)
BOOL_SETTING(IsReputationCheckingRequired, TRUE)
BOOL_SETTING(IsNonClientRegionSupportEnabled, FALSE)

std::string settings_json() {
  return "{" + SETTING_JSON(IsScriptEnabled) + "," + SETTING_JSON(IsWebMessageEnabled) + "," +
         SETTING_JSON(AreDefaultScriptDialogsEnabled) + "," + SETTING_JSON(IsStatusBarEnabled) +
         "," + SETTING_JSON(AreDevToolsEnabled) + "," +
         SETTING_JSON(AreDefaultContextMenusEnabled) + "," + SETTING_JSON(AreHostObjectsAllowed) +
         "," + SETTING_JSON(IsZoomControlEnabled) + "," + SETTING_JSON(IsBuiltInErrorPageEnabled) +
         "," + SETTING_JSON(AreBrowserAcceleratorKeysEnabled) + "," +
         SETTING_JSON(IsPasswordAutosaveEnabled) + "," + SETTING_JSON(IsGeneralAutofillEnabled) +
         "," + SETTING_JSON(IsPinchZoomEnabled) + "," + SETTING_JSON(IsSwipeNavigationEnabled) +
         "," + SETTING_JSON(IsReputationCheckingRequired) + "," +
         SETTING_JSON(IsNonClientRegionSupportEnabled) + "}";
}

// ------------------------------------------------------------- webview ----

struct WebView;
struct Controller;
struct Environment;

struct Filter {
  std::wstring pattern;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
  // The sources whose requests the filter takes. ICoreWebView2_22's
  // documentation: its filters receive the events "for service workers,
  // shared workers and different origin iframes"; the source kind
  // DOCUMENT is "the main page including dedicated workers, iframes and
  // main script for shared workers". A plain AddWebResourceRequestedFilter
  // is taken here as DOCUMENT only (a guess from that wording).
  COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds;
  // Whether it takes the requests of frames whose origin is not the main
  // document's. The plain AddWebResourceRequestedFilter does not: its
  // documentation (deprecated) says it raises the event "only for the main
  // frame and its same-origin iframes".
  bool other_origin_frames;
};

// A new document drops the page's hand-off receivers (run_hand_off).
void drop_receivers();

struct WebView {
  Object header;
  Environment* environment = nullptr;
  Settings* settings = nullptr;
  std::vector<Filter> filters;
  std::wstring document = L"about:blank";
  bool loaded = true;
  UINT64 next_navigation = 1;
  // The held navigation, completed by the action "release".
  bool holding = false;
  bool held_once = false;
  UINT64 held_id = 0;
  // The session history: the documents committed, and the one shown. A new
  // document drops the entries after the one shown; a back or forward
  // navigation moves between them; a reload changes none (the runtime's
  // history, as the web platform's session history).
  std::vector<std::wstring> history;
  size_t current = 0;
};
ICoreWebView2_29Vtbl webview_vtbl;
const IID* const webview_iids[] = {
    &IID_ICoreWebView2,    &IID_ICoreWebView2_2,  &IID_ICoreWebView2_3,
    &IID_ICoreWebView2_4,  &IID_ICoreWebView2_5,  &IID_ICoreWebView2_6,
    &IID_ICoreWebView2_7,  &IID_ICoreWebView2_8,  &IID_ICoreWebView2_9,
    &IID_ICoreWebView2_10, &IID_ICoreWebView2_11, &IID_ICoreWebView2_12,
    &IID_ICoreWebView2_13, &IID_ICoreWebView2_14, &IID_ICoreWebView2_15,
    &IID_ICoreWebView2_16, &IID_ICoreWebView2_17, &IID_ICoreWebView2_18,
    &IID_ICoreWebView2_19, &IID_ICoreWebView2_20, &IID_ICoreWebView2_21,
    &IID_ICoreWebView2_22, &IID_ICoreWebView2_23, &IID_ICoreWebView2_24,
    &IID_ICoreWebView2_25, &IID_ICoreWebView2_26, &IID_ICoreWebView2_27,
    &IID_ICoreWebView2_28, &IID_ICoreWebView2_29, nullptr};
// A runtime from before the request source kinds (webview=no-source-kinds
// in standin.conf): the same object, without ICoreWebView2_22 and later.
const IID* const old_webview_iids[] = {&IID_ICoreWebView2,    &IID_ICoreWebView2_2,
                                       &IID_ICoreWebView2_3,  &IID_ICoreWebView2_4,
                                       &IID_ICoreWebView2_5,  &IID_ICoreWebView2_6,
                                       &IID_ICoreWebView2_7,  &IID_ICoreWebView2_8,
                                       &IID_ICoreWebView2_9,  &IID_ICoreWebView2_10,
                                       &IID_ICoreWebView2_11, &IID_ICoreWebView2_12,
                                       &IID_ICoreWebView2_13, &IID_ICoreWebView2_14,
                                       &IID_ICoreWebView2_15, &IID_ICoreWebView2_16,
                                       &IID_ICoreWebView2_17, &IID_ICoreWebView2_18,
                                       &IID_ICoreWebView2_19, &IID_ICoreWebView2_20,
                                       &IID_ICoreWebView2_21, nullptr};
WebView* g_webview = nullptr;
std::string g_hold_prefix;
// Where nobody listens ("unreachable=" in the configuration): a top-level
// navigation to an address that begins with it cannot connect.
std::string g_unreachable_prefix;

EVENT(webview, NavigationStarting)
EVENT(webview, ContentLoading)
EVENT(webview, SourceChanged)
EVENT(webview, HistoryChanged)
EVENT(webview, NavigationCompleted)
EVENT(webview, FrameNavigationStarting)
EVENT(webview, FrameNavigationCompleted)
EVENT(webview, ScriptDialogOpening)
EVENT(webview, PermissionRequested)
EVENT(webview, ProcessFailed)
EVENT(webview, WebMessageReceived)
EVENT(webview, NewWindowRequested)
EVENT(webview, DocumentTitleChanged)
EVENT(webview, ContainsFullScreenElementChanged)
EVENT(webview, WebResourceRequested)
EVENT(webview, WindowCloseRequested)
EVENT(webview, WebResourceResponseReceived)
EVENT(webview, DOMContentLoaded)
EVENT(webview, FrameCreated)
EVENT(webview, DownloadStarting)
EVENT(webview, ContextMenuRequested)
EVENT(webview, StatusBarTextChanged)
EVENT(webview, LaunchingExternalUriScheme)
EVENT(webview, BasicAuthenticationRequested)
EVENT(webview, ServerCertificateErrorDetected)

HRESULT STDMETHODCALLTYPE webview_get_settings(void* self, ICoreWebView2Settings** out) {
  auto* webview = static_cast<WebView*>(self);
  log_call("CoreWebView2", "get_Settings");
  object_add_ref(webview->settings);
  *out = reinterpret_cast<ICoreWebView2Settings*>(webview->settings);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE webview_get_source(void* self, LPWSTR* out) {
  *out = task_string(static_cast<WebView*>(self)->document);
  return S_OK;
}

// A glob with "*" for any run of characters, as the runtime's filters.
bool glob(const wchar_t* pattern, const wchar_t* text) {
  if (*pattern == 0) return *text == 0;
  if (*pattern == L'*') return glob(pattern + 1, text) || (*text != 0 && glob(pattern, text + 1));
  return *text == *pattern && glob(pattern + 1, text + 1);
}

HRESULT STDMETHODCALLTYPE webview_add_filter(void* self, LPCWSTR uri,
                                             COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  log_call("CoreWebView2", "AddWebResourceRequestedFilter",
           "\"uri\":" + jw(uri) + ",\"context\":" + std::to_string(static_cast<int>(context)));
  static_cast<WebView*>(self)->filters.push_back(
      {uri ? uri : L"", context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT, false});
  return S_OK;
}
HRESULT STDMETHODCALLTYPE
webview_add_filter_kinds(void* self, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                         COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) {
  log_call("CoreWebView2", "AddWebResourceRequestedFilterWithRequestSourceKinds",
           "\"uri\":" + jw(uri) + ",\"context\":" + std::to_string(static_cast<int>(context)) +
               ",\"source_kinds\":" + std::to_string(static_cast<int>(kinds)));
  static_cast<WebView*>(self)->filters.push_back({uri ? uri : L"", context, kinds, true});
  return S_OK;
}

// Whether a filter takes a request for `uri` of the resource context
// `context` from the source `kind`: its context is ALL or the request's,
// its source kinds include the request's, and its glob matches the address.
// The origin of an http(s) address ("http://127.0.0.1:8765"); "null" for
// any other, as for a data: document's opaque origin.
std::wstring origin_of(const std::wstring& uri) {
  if (uri.rfind(L"http://", 0) != 0 && uri.rfind(L"https://", 0) != 0) return L"null";
  return uri.substr(0, uri.find(L'/', uri.find(L"://") + 3));
}

// `frame_origin` is the origin of the frame whose document makes the
// request; empty for the main frame.
bool filtered(
    WebView* webview, const std::wstring& uri,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT,
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kind =
        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT,
    const std::wstring& frame_origin = L"") {
  // "This event is by default raised for file, http, and https URI schemes.
  // This is also raised for registered custom URI schemes" (the runtime's
  // reference, WebResourceRequested); the program registers none. So the
  // runtime's own pages (its PDF viewer's) are never put to the program.
  if (uri.rfind(L"http://", 0) != 0 && uri.rfind(L"https://", 0) != 0 &&
      uri.rfind(L"file:", 0) != 0) {
    return false;
  }
  const bool other_origin_frame =
      !frame_origin.empty() &&
      (frame_origin == L"null" || frame_origin != origin_of(webview->document));
  for (const Filter& filter : webview->filters) {
    if (other_origin_frame && !filter.other_origin_frames) continue;
    if ((filter.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter.context == context) &&
        (filter.kinds & kind) != 0 && glob(filter.pattern.c_str(), uri.c_str())) {
      return true;
    }
  }
  return false;
}

Headers* new_request_headers() {
  return make<Headers>(&request_headers_vtbl, "HttpRequestHeaders", request_headers_iids);
}

// One NavigationStarting; answers whether it was cancelled.
bool navigation_starting(
    WebView* webview, const char* event, const std::wstring& uri, UINT64 id, BOOL user_initiated,
    BOOL redirected,
    COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT) {
  auto* args = make<NavigationArgs>(&navigation_args_vtbl, "NavigationStartingEventArgs",
                                    navigation_args_iids);
  args->uri = uri;
  args->kind = kind;
  args->id = id;
  args->user_initiated = user_initiated;
  args->redirected = redirected;
  args->headers = new_request_headers();
  const int handlers = subscribers(webview, event);
  raise(webview, event, webview, args);
  log_line("\"event\":\"" + std::string(event) + "\",\"uri\":" + jw(uri) +
           ",\"navigation_id\":" + std::to_string(id) + ",\"redirected\":" + jb(redirected) +
           ",\"user_initiated\":" + jb(user_initiated) + ",\"kind\":\"" + kind_name(kind) +
           "\",\"handlers\":" + std::to_string(handlers) + ",\"cancel\":" + jb(args->cancel));
  return args->cancel != FALSE;
}

void navigation_completed(WebView* webview, UINT64 id, BOOL success,
                          COREWEBVIEW2_WEB_ERROR_STATUS status, int http_status) {
  auto* args =
      make<LoadArgs>(&completed_args_vtbl, "NavigationCompletedEventArgs", completed_args_iids);
  args->id = id;
  args->success = success;
  args->status = status;
  args->http_status = http_status;
  if (success) webview->loaded = true;
  log_line("\"event\":\"NavigationCompleted\",\"uri\":" + jw(webview->document) +
           ",\"navigation_id\":" + std::to_string(id) + ",\"success\":" + jb(success) +
           ",\"handlers\":" + std::to_string(subscribers(webview, "NavigationCompleted")));
  raise(webview, "NavigationCompleted", webview, args);
  log_line("\"event\":\"NavigationCompleted-handled\",\"navigation_id\":" + std::to_string(id));
}

// The document's response, where a filter takes the address; answers
// whether the program gave one.
bool web_resource_requested(WebView* webview, const std::wstring& uri) {
  auto* request = make<Request>(&request_vtbl, "WebResourceRequest", request_iids);
  request->uri = uri;
  request->headers = new_request_headers();
  auto* args =
      make<ResourceArgs>(&resource_args_vtbl, "WebResourceRequestedEventArgs", resource_args_iids);
  args->request = request;
  args->deferral = new_deferral();
  const int handlers = subscribers(webview, "WebResourceRequested");
  raise(webview, "WebResourceRequested", webview, args);
  wait_for_deferral(args->deferral);
  std::string response = "null";
  if (args->response != nullptr) {
    Response* r = args->response;
    response = "{\"status\":" + std::to_string(r->status) + ",\"reason\":" + jw(r->reason) +
               ",\"headers\":" + jw(r->headers->text) + ",\"body_base64\":\"" +
               base64(stream_bytes(r->content)) + "\"}";
  }
  log_line("\"event\":\"WebResourceRequested\",\"uri\":" + jw(uri) +
           ",\"handlers\":" + std::to_string(handlers) +
           ",\"deferral\":" + jb(args->deferral->taken) + ",\"response\":" + response);
  return args->response != nullptr;
}

// The proxy that the browser arguments name ("--proxy-server=..."), or
// empty: the engine then connects directly.
std::wstring g_proxy_server;
// The bypass list that they give ("--proxy-bypass-list=...", rules split
// at ";" or ","), and whether it holds "<-loopback>".
std::vector<std::wstring> g_bypass_rules;
bool g_subtract_implicit = false;
// The WebRTC IP-handling policy they force
// ("--force-webrtc-ip-handling-policy=..."), or empty: the default.
std::wstring g_webrtc_policy;

// The value of the browser argument `flag` ("--name=") in `text`, or
// empty.
std::wstring argument_value(const std::wstring& text, const std::wstring& flag) {
  const size_t at = text.find(flag);
  if (at == std::wstring::npos) return L"";
  const size_t start = at + flag.size();
  return text.substr(start, text.find(L' ', start) - start);
}

// The host of `uri`, lower case, an IPv6 literal with its brackets; with
// `port`, its port too (after a colon), where the address has one.
std::wstring host_of(const std::wstring& uri, bool port = false) {
  const size_t scheme = uri.find(L"://");
  if (scheme == std::wstring::npos) return L"";
  const size_t start = scheme + 3;
  size_t end = uri.find_first_of(L"/?#", start);
  if (end == std::wstring::npos) end = uri.size();
  std::wstring host = uri.substr(start, end - start);
  const size_t at = host.rfind(L'@');
  if (at != std::wstring::npos) host.erase(0, at + 1);
  if (!port && !host.empty() && host[0] == L'[') {
    host.erase(host.find(L']') + 1);
  } else if (const size_t colon = host.find(L':'); !port && colon != std::wstring::npos) {
    host.erase(colon);
  }
  for (wchar_t& c : host) c = towlower(c);
  return host;
}

bool ipv4_in(const std::wstring& host, const std::wstring& prefix) {
  return host.compare(0, prefix.size(), prefix) == 0 &&
         host.find_first_not_of(L"0123456789.") == std::wstring::npos;
}

// Whether the engine connects to `host` directly whatever proxy is set:
// Chromium's implicit bypass rules (its net/docs/proxy.md, "Implicit
// bypass rules", from M72 on for manually set proxies): localhost,
// *.localhost, [::1], 127.0.0.1/8, 169.254/16 and [FE80::]/10, unless the
// bypass list holds "<-loopback>", which subtracts them.
bool implicitly_bypassed(const std::wstring& host) {
  if (g_subtract_implicit) return false;
  const std::wstring localhost = L".localhost";
  const bool under_localhost =
      host.size() > localhost.size() &&
      host.compare(host.size() - localhost.size(), localhost.size(), localhost) == 0;
  return host == L"localhost" || under_localhost || host == L"[::1]" || ipv4_in(host, L"127.") ||
         ipv4_in(host, L"169.254.") || host.compare(0, 4, L"[fe8") == 0 ||
         host.compare(0, 4, L"[fe9") == 0 || host.compare(0, 4, L"[fea") == 0 ||
         host.compare(0, 4, L"[feb") == 0;
}

// Whether a rule of the bypass list sends `uri` directly: a host name or
// IP literal, optionally with a port, matched whole; "*." before a name
// matches that name's subdomains (Chromium's net/docs/proxy.md, "Proxy
// bypass rules"; the list's other forms are not modelled).
bool bypassed_by_list(const std::wstring& uri) {
  const std::wstring host = host_of(uri);
  const std::wstring host_port = host_of(uri, true);
  for (std::wstring rule : g_bypass_rules) {
    for (wchar_t& c : rule) c = towlower(c);
    if (rule == host || rule == host_port) return true;
    if (rule.size() > 2 && rule.compare(0, 2, L"*.") == 0 && host.size() > rule.size() - 1 &&
        host.compare(host.size() - (rule.size() - 1), rule.size() - 1, rule.substr(1)) == 0) {
      return true;
    }
  }
  return false;
}

// The port that `uri` connects to: the one it names, or its scheme's
// default.
int port_of(const std::wstring& uri) {
  const std::wstring host_port = host_of(uri, true);
  const size_t colon = host_port.rfind(L':');
  const size_t bracket = host_port.rfind(L']');
  if (colon != std::wstring::npos && (bracket == std::wstring::npos || colon > bracket)) {
    return _wtoi(host_port.c_str() + colon + 1);
  }
  const std::wstring scheme = uri.substr(0, uri.find(L':'));
  return scheme == L"https" || scheme == L"wss" ? 443 : 80;
}

bool receive_exactly(SOCKET socket, char* into, int size) {
  while (size > 0) {
    const int got = recv(socket, into, size, 0);
    if (got <= 0) return false;
    into += got;
    size -= got;
  }
  return true;
}

// What became of a connection through a SOCKS5 proxy: the proxy's reply
// code (-1: it gave none), and, once connected, the first line that the
// server answered the request with.
struct ThroughProxy {
  int reply = -1;
  std::string answer;
};

// A connection to `uri` through the SOCKS5 proxy `proxy`
// ("socks5://127.0.0.1:port"), as the engine makes one (RFC 1928): it
// offers no authentication and asks for the address's host by name, so
// that the proxy looks the name up and nothing is looked up here
// (Chromium's net/docs/proxy.md, "Proxy server schemes": with a SOCKS5
// proxy the host name is resolved by the proxy). Once connected it sends what the
// page's request would start with (a WebSocket's opening handshake for ws:
// and wss:, a GET otherwise) and reads the answer's first line.
ThroughProxy through_socks5(const std::wstring& proxy, const std::wstring& uri) {
  ThroughProxy result;
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return result;
  const std::wstring proxy_host = host_of(proxy);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port_of(proxy)));
  address.sin_addr.s_addr = inet_addr(utf8(proxy_host.c_str()).c_str());
  const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket == INVALID_SOCKET) return result;
  const DWORD patience = 5000;
  setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&patience),
             sizeof patience);
  std::wstring host = host_of(uri);
  if (!host.empty() && host[0] == L'[') host = host.substr(1, host.size() - 2);
  const int port = port_of(uri);
  std::string request = {5, 1, 0, 3, static_cast<char>(host.size())};
  request += utf8(host.c_str());
  request += static_cast<char>(port >> 8);
  request += static_cast<char>(port & 0xFF);
  char greeting[2] = {};
  char reply[10] = {};
  if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      send(socket, "\x05\x01\x00", 3, 0) == 3 && receive_exactly(socket, greeting, 2) &&
      greeting[0] == 5 && greeting[1] == 0 &&
      send(socket, request.data(), static_cast<int>(request.size()), 0) ==
          static_cast<int>(request.size()) &&
      receive_exactly(socket, reply, 10)) {
    result.reply = static_cast<unsigned char>(reply[1]);
  }
  if (result.reply == 0) {
    const std::wstring scheme = uri.substr(0, uri.find(L':'));
    const size_t path_at = uri.find(L'/', uri.find(L"://") + 3);
    const std::string path =
        path_at == std::wstring::npos ? "/" : utf8(uri.substr(path_at).c_str());
    std::string opening =
        "GET " + path + " HTTP/1.1\r\nHost: " + utf8(host_of(uri, true).c_str()) + "\r\n";
    if (scheme == L"ws" || scheme == L"wss") {
      opening +=
          "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    }
    opening += "\r\n";
    send(socket, opening.data(), static_cast<int>(opening.size()), 0);
    char c = 0;
    while (recv(socket, &c, 1, 0) == 1 && c != '\r' && c != '\n') result.answer += c;
  }
  closesocket(socket);
  return result;
}

// A connection of the page that no handler answered: to the network, or,
// with a proxy set and the address not bypassed, to that proxy (logged as
// "proxy"). A SOCKS5 proxy is really connected to and asked (its reply and
// the server's answer logged); for a proxy of another scheme nothing goes
// further.
void connect(const std::wstring& uri, const std::string& more) {
  if (!g_proxy_server.empty() && !implicitly_bypassed(host_of(uri)) && !bypassed_by_list(uri)) {
    std::string outcome;
    if (g_proxy_server.rfind(L"socks5://", 0) == 0) {
      const ThroughProxy through = through_socks5(g_proxy_server, uri);
      outcome =
          ",\"reply\":" + std::to_string(through.reply) + ",\"answer\":" + jw(wide(through.answer));
    }
    log_line("\"event\":\"proxy\",\"uri\":" + jw(uri) + ",\"proxy\":" + jw(g_proxy_server) +
             outcome + more);
    return;
  }
  log_line("\"event\":\"network\",\"uri\":" + jw(uri) + more);
}

// A page's RTCPeerConnection gathering candidates with the ICE server
// `server` ("stun:host:port", "turn:host:port?transport=udp|tcp",
// "turns:host:port"). With the IP-handling policy disable_non_proxied_udp,
// "WebRTC should only use TCP to contact peers or servers unless the proxy
// server supports UDP" (Chromium's content/public/common/
// webrtc_ip_handling_policy.h): the program's HTTP proxy carries no UDP, so
// no STUN or UDP TURN packet is sent and no name looked up for one; a TURN
// server over TCP is reached as any TCP connection is, through the proxy
// that its address gets (the proxy is given the name, so it is not looked
// up here). By default, every server is asked over UDP, its name looked
// up first (logged as "lookup").
void page_webrtc(const std::wstring& server) {
  const size_t colon = server.find(L':');
  const std::wstring scheme = server.substr(0, colon);
  std::wstring rest = server.substr(colon + 1);
  const size_t query = rest.find(L'?');
  const bool tcp = scheme == L"turns" || (query != std::wstring::npos &&
                                          rest.find(L"transport=tcp", query) != std::wstring::npos);
  if (query != std::wstring::npos) rest.erase(query);
  const std::wstring address = L"https://" + rest + L"/";
  if (g_webrtc_policy == L"disable_non_proxied_udp") {
    if (tcp) {
      connect(address, ",\"kind\":\"webrtc-tcp\",\"server\":" + jw(server));
    } else {
      log_line("\"event\":\"webrtc-no-udp\",\"server\":" + jw(server));
    }
    return;
  }
  const std::wstring host = host_of(address);
  if (host.find_first_not_of(L"0123456789.") != std::wstring::npos && host[0] != L'[') {
    log_line("\"event\":\"lookup\",\"host\":" + jw(host));
  }
  log_line("\"event\":\"network\",\"uri\":" + jw(address) +
           ",\"kind\":\"webrtc-udp\",\"server\":" + jw(server));
}

// A request of the page that is not a navigation (an image, a script's
// fetch, a worker's request): put to the program where a filter takes it,
// as the runtime does (ICoreWebView2::add_WebResourceRequested: a handler
// may answer with a response, and the runtime then asks no server); what is
// not answered goes to the network, logged as "network".
void page_request(WebView* webview, const std::wstring& uri,
                  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                  COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kind,
                  const std::wstring& frame_origin) {
  bool answered = false;
  if (filtered(webview, uri, context, kind, frame_origin)) {
    answered = web_resource_requested(webview, uri);
  }
  if (!answered) {
    connect(uri, ",\"context\":" + std::to_string(static_cast<int>(context)) +
                     ",\"source_kind\":" + std::to_string(static_cast<int>(kind)));
  }
}

void simple_event(WebView* webview, const char* event, void* vtbl, const char* kind,
                  const IID* const* iids, UINT64 id) {
  auto* args = make<LoadArgs>(vtbl, kind, iids);
  args->id = id;
  log_line("\"event\":\"" + std::string(event) + "\",\"uri\":" + jw(webview->document) +
           ",\"navigation_id\":" + std::to_string(id) +
           ",\"handlers\":" + std::to_string(subscribers(webview, event)));
  raise(webview, event, webview, args);
}

// A navigation to an address where nobody listens: the runtime reports it
// completed without success, with the WebErrorStatus CANNOT_CONNECT and no
// HTTP status (ICoreWebView2NavigationCompletedEventArgs: IsSuccess is
// FALSE "for a navigation that ended up in an error page"), and its Source
// is the address. It shows its own error page there, unless the host has
// turned it off (ICoreWebView2Settings::put_IsBuiltInErrorPageEnabled:
// "When disabled, a blank page is displayed when the related error
// happens").
void unreachable(WebView* webview, const std::wstring& target, UINT64 id) {
  webview->document = target;
  webview->loaded = false;
  drop_receivers();
  simple_event(webview, "SourceChanged", &source_args_vtbl, "SourceChangedEventArgs",
               source_args_iids, id);
  log_line("\"event\":\"unreachable\",\"uri\":" + jw(target) +
           ",\"error_page\":" + jb(g_IsBuiltInErrorPageEnabled));
  navigation_completed(webview, id, FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, 0);
}

// A top-level navigation as the runtime goes through it. `redirect`, when
// not empty, is where the server sends the first request.
// `kind` is what NavigationKind reports; `entry` is the history entry a
// back or forward navigation goes to.
void navigate(WebView* webview, const std::wstring& uri, const std::wstring& redirect,
              BOOL user_initiated,
              COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT,
              size_t entry = 0) {
  ++g_busy;
  const UINT64 id = webview->next_navigation++;
  std::wstring target = uri;
  bool cancelled =
      navigation_starting(webview, "NavigationStarting", uri, id, user_initiated, FALSE, kind);
  if (!cancelled && !redirect.empty()) {
    target = redirect;
    cancelled =
        navigation_starting(webview, "NavigationStarting", redirect, id, user_initiated, TRUE);
  }
  if (cancelled) {
    navigation_completed(webview, id, FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0);
    --g_busy;
    return;
  }
  if (filtered(webview, target)) web_resource_requested(webview, target);
  if (!g_unreachable_prefix.empty() && utf8(target.c_str()).rfind(g_unreachable_prefix, 0) == 0) {
    unreachable(webview, target, id);
    --g_busy;
    return;
  }
  webview->document = target;
  webview->loaded = false;
  drop_receivers();
  if (kind == COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD) {
    webview->current = entry;
  } else if (kind == COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT) {
    if (!webview->history.empty()) webview->history.resize(webview->current + 1);
    webview->history.push_back(target);
    webview->current = webview->history.size() - 1;
  }
  simple_event(webview, "SourceChanged", &source_args_vtbl, "SourceChangedEventArgs",
               source_args_iids, id);
  simple_event(webview, "ContentLoading", &content_args_vtbl, "ContentLoadingEventArgs",
               content_args_iids, id);
  simple_event(webview, "HistoryChanged", &content_args_vtbl, "HistoryChangedEventArgs",
               content_args_iids, id);
  if (!g_hold_prefix.empty() && !webview->held_once &&
      utf8(target.c_str()).rfind(g_hold_prefix, 0) == 0) {
    webview->held_once = true;
    webview->holding = true;
    webview->held_id = id;
    log_line("\"event\":\"held\",\"uri\":" + jw(target) +
             ",\"navigation_id\":" + std::to_string(id));
    --g_busy;
    return;
  }
  simple_event(webview, "DOMContentLoaded", &content_args_vtbl, "DOMContentLoadedEventArgs",
               content_args_iids, id);
  navigation_completed(webview, id, TRUE, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 200);
  --g_busy;
}

struct NavigateTask {
  std::wstring uri;
  std::wstring redirect;
  BOOL user_initiated;
  COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT;
  size_t entry = 0;
};
void run_navigate(void* argument) {
  auto* task = static_cast<NavigateTask*>(argument);
  if (g_webview != nullptr) {
    navigate(g_webview, task->uri, task->redirect, task->user_initiated, task->kind, task->entry);
  }
  delete task;
}

// A back or forward navigation by `step` entries, as GoBack, GoForward, the
// mouse's buttons or a swipe start it: raised with NavigationKind
// BACK_OR_FORWARD, to the entry's address. False when there is no entry.
bool go(WebView* webview, int step, bool now) {
  const long long entry = static_cast<long long>(webview->current) + step;
  if (webview->history.empty() || entry < 0 ||
      entry >= static_cast<long long>(webview->history.size())) {
    return false;
  }
  const std::wstring uri = webview->history[static_cast<size_t>(entry)];
  if (now) {
    navigate(webview, uri, L"", TRUE, COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD,
             static_cast<size_t>(entry));
  } else {
    post(&run_navigate,
         new NavigateTask{uri, L"", FALSE, COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD,
                          static_cast<size_t>(entry)});
  }
  return true;
}
std::string history_json(WebView* webview) {
  std::string entries = "[";
  for (size_t i = 0; i < webview->history.size(); ++i) {
    entries += (i ? "," : "") + jw(webview->history[i]);
  }
  return "\"entries\":" + entries + "],\"current\":" + std::to_string(webview->current);
}
HRESULT STDMETHODCALLTYPE webview_go_back(void* self) {
  log_call("CoreWebView2", "GoBack");
  go(static_cast<WebView*>(self), -1, false);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE webview_go_forward(void* self) {
  log_call("CoreWebView2", "GoForward");
  go(static_cast<WebView*>(self), 1, false);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE webview_can_go_back(void* self, BOOL* out) {
  const auto* webview = static_cast<WebView*>(self);
  *out = !webview->history.empty() && webview->current > 0;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE webview_can_go_forward(void* self, BOOL* out) {
  const auto* webview = static_cast<WebView*>(self);
  *out = webview->current + 1 < webview->history.size();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE webview_navigate(void* /*self*/, LPCWSTR uri) {
  log_call("CoreWebView2", "Navigate", "\"uri\":" + jw(uri));
  if (uri == nullptr) return E_INVALIDARG;
  post(&run_navigate, new NavigateTask{uri, L"", FALSE});
  return S_OK;
}
HRESULT STDMETHODCALLTYPE webview_navigate_to_string(void* /*self*/, LPCWSTR html) {
  log_call("CoreWebView2", "NavigateToString", "\"html\":" + jw(html));
  post(&run_navigate, new NavigateTask{L"about:blank", L"", FALSE});
  return S_OK;
}
void end_hang();
HRESULT STDMETHODCALLTYPE webview_reload(void* self) {
  log_call("CoreWebView2", "Reload");
  post(&run_navigate, new NavigateTask{static_cast<WebView*>(self)->document, L"", FALSE,
                                       COREWEBVIEW2_NAVIGATION_KIND_RELOAD});
  end_hang();
  return S_OK;
}
HRESULT STDMETHODCALLTYPE webview_stop(void* /*self*/) {
  log_call("CoreWebView2", "Stop");
  return S_OK;
}

// ---------------------------------------------- the page's hand-offs ----

// The program hands launch files to the page in several evaluations: the
// first installs a receiver under a name of its own ("var key=..."), later
// ones find it by that name (and give false when the page has none), append
// Base64 pieces (r.a), close a file with its name and type (r.f), drop a
// file (r.d) and give the files to the page's input (r.g). The stand-in
// plays that page: it gathers the bytes as the receiver would, writes the
// files of each change event beside the DLL and logs the event. A new
// document has a new global object, so a navigation or a reload drops
// every receiver (the web platform's rule; the runtime runs ExecuteScript
// "in the current top-level document").
// The receiver's current file goes to disk piece by piece, so that this
// process (the program's, where the real runtime's page has its own) holds
// one piece at a time.
struct Receiver {
  std::wstring current;  // the file beside the DLL that gathers the current file
  size_t size = 0;
  // {"name":...,"type":...,"size":N,"file":...} each, name and type as the
  // script's literals
  std::vector<std::string> files;
};
std::vector<std::pair<std::string, Receiver>> g_receivers;
int g_received_files = 0;

void drop_receivers() { g_receivers.clear(); }

Receiver* find_receiver(const std::string& key) {
  for (auto& [name, receiver] : g_receivers)
    if (name == key) return &receiver;
  return nullptr;
}

bool take(const std::string& text, size_t& at, const char* word) {
  const size_t length = std::strlen(word);
  if (text.compare(at, length, word) != 0) return false;
  at += length;
  return true;
}

// A double-quoted literal at `at`, as its text (quotes included).
bool take_literal(const std::string& text, size_t& at, std::string& literal) {
  if (at >= text.size() || text[at] != '"') return false;
  size_t end = at + 1;
  while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? size_t{2} : size_t{1};
  if (end >= text.size()) return false;
  literal = text.substr(at, end + 1 - at);
  at = end + 1;
  return true;
}

bool decode_base64(const std::string& text, std::string& out) {
  if (text.size() % 4 != 0) return false;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  for (size_t at = 0; at < text.size(); at += 4) {
    unsigned group = 0;
    int padding = 0;
    for (size_t i = 0; i < 4; ++i) {
      const char c = text[at + i];
      int v = 0;
      if (c == '=' && at + 4 == text.size() && i >= 2) {
        ++padding;
      } else if (padding > 0 || (v = value(c)) < 0) {
        return false;
      }
      group = group << 6 | static_cast<unsigned>(v);
    }
    out.push_back(static_cast<char>(group >> 16));
    if (padding < 2) out.push_back(static_cast<char>(group >> 8 & 0xFF));
    if (padding < 1) out.push_back(static_cast<char>(group & 0xFF));
  }
  return true;
}

std::wstring received_file_name() {
  return L"standin-received-" + std::to_wstring(++g_received_files) + L".bin";
}

void write_received(const std::wstring& name, const std::string& bytes, bool append) {
  HANDLE file =
      CreateFileW((g_folder + name).c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE, 0, nullptr,
                  append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

// Runs a hand-off evaluation in the page; gives its value ("true", "false"),
// or an empty text when `script` is not one (or is malformed, as a page
// would throw on it: "null").
std::wstring run_hand_off(const std::string& script) {
  size_t at = 0;
  std::string key;
  if (!take(script, at, "(function(){var key=") || !take_literal(script, at, key) ||
      !take(script, at, ";")) {
    return L"";
  }
  if (take(script, at, "var files=[],parts=[]")) {
    constexpr const char* installed =
        "Object.defineProperty(window,key,{value:r,configurable:true});";
    const size_t end = script.find(installed, at);
    if (end == std::string::npos) return L"null";
    at = end + std::strlen(installed);
    g_receivers.push_back({key, Receiver{}});
  } else if (!take(script, at, "var r=window[key];if(!r)return false;")) {
    return L"null";
  } else if (find_receiver(key) == nullptr) {
    return L"false";
  }
  while (!take(script, at, "return true;})()")) {
    Receiver* r = find_receiver(key);
    if (r == nullptr) return L"null";
    std::string name;
    std::string type;
    if (take(script, at, "r.a(")) {
      std::string piece;
      std::string bytes;
      if (!take_literal(script, at, piece) || !take(script, at, ");") ||
          !decode_base64(piece.substr(1, piece.size() - 2), bytes)) {
        return L"null";
      }
      const bool append = !r->current.empty();
      if (!append) r->current = received_file_name();
      write_received(r->current, bytes, append);
      r->size += bytes.size();
    } else if (take(script, at, "r.f(")) {
      if (!take_literal(script, at, name) || !take(script, at, ",") ||
          !take_literal(script, at, type) || !take(script, at, ");")) {
        return L"null";
      }
      if (r->current.empty()) {
        r->current = received_file_name();
        write_received(r->current, {}, false);
      }
      // The literals as the script wrote them, escaped: the log is ASCII.
      r->files.push_back("{\"name\":" + jw(wide(name)) + ",\"type\":" + jw(wide(type)) +
                         ",\"size\":" + std::to_string(r->size) + ",\"file\":" + jw(r->current) +
                         "}");
      r->current.clear();
      r->size = 0;
    } else if (take(script, at, "r.d();")) {
      if (!r->current.empty()) DeleteFileW((g_folder + r->current).c_str());
      r->current.clear();
      r->size = 0;
    } else if (take(script, at, "r.g();")) {
      std::string files;
      for (const auto& f : r->files) files += (files.empty() ? "" : ",") + f;
      if (!r->files.empty()) log_line("\"event\":\"hand-off-change\",\"files\":[" + files + "]");
      for (auto it = g_receivers.begin(); it != g_receivers.end(); ++it) {
        if (it->first == key) {
          g_receivers.erase(it);
          break;
        }
      }
    } else {
      return L"null";
    }
  }
  return L"true";
}

struct ScriptTask {
  IUnknown* handler;
  HRESULT result;
  std::wstring json;
};
void run_script_done(void* argument) {
  auto* task = static_cast<ScriptTask*>(argument);
  complete(task->handler, task->result, const_cast<wchar_t*>(task->json.c_str()));
  IUnknown_Release(task->handler);
  delete task;
}
// "script=hung": the page hangs in its first script (a loop that never
// ends), so that script and every later one get no answer, until the page
// is reloaded. Then the page is a new one and the answers that waited come,
// after the reload has begun, as failures: the reference does not say what
// becomes of them, and a late answer is the case the host must stand.
bool g_page_hung = false;
std::vector<ScriptTask*> g_hung_scripts;
void end_hang() {
  if (!g_page_hung) return;
  g_page_hung = false;
  log_line("\"event\":\"hang-ended\",\"waiting_scripts\":" + std::to_string(g_hung_scripts.size()));
  for (ScriptTask* task : g_hung_scripts) {
    task->result = E_FAIL;
    task->json.clear();
    post(&run_script_done, task);
  }
  g_hung_scripts.clear();
}
// Scripts longer than this are logged by their length and start only: a
// hand-off of large files would otherwise fill the log (and this process).
constexpr size_t logged_script = 1 << 20;
// Every ExecuteScript call so far.
int g_scripts = 0;
HRESULT STDMETHODCALLTYPE webview_execute_script(void* self, LPCWSTR script, IUnknown* handler) {
  auto* webview = static_cast<WebView*>(self);
  const size_t length = script != nullptr ? wcslen(script) : 0;
  ++g_scripts;
  // The runtime reports a script it could not run through the completed
  // handler (its documented errorCode; "null" as the value of a script
  // that throws). That a script too large for its memory shows as
  // E_OUTOFMEMORY there is a guess. "out-of-memory" fails every script,
  // "out-of-memory:N" the Nth only.
  const std::string mode = config_value("script");
  const bool out_of_memory =
      mode == "out-of-memory" || mode == "out-of-memory:" + std::to_string(g_scripts);
  const std::string text = length > logged_script
                               ? "\"script_start\":" + jw(std::wstring(script, 256).c_str())
                               : "\"script\":" + jw(script);
  log_call("CoreWebView2", "ExecuteScript",
           text + ",\"length\":" + std::to_string(length) +
               ",\"document\":" + jw(webview->document) + ",\"loaded\":" + jb(webview->loaded) +
               ",\"handler\":" + jb(handler != nullptr) + ",\"answer\":\"" +
               (out_of_memory ? "E_OUTOFMEMORY" : "S_OK") + "\"");
  if (mode == "hung" && (g_scripts == 1 || g_page_hung)) {
    g_page_hung = true;
    if (handler != nullptr) {
      IUnknown_AddRef(handler);
      g_hung_scripts.push_back(new ScriptTask{handler, S_OK, L"null"});
    }
    return S_OK;
  }
  std::wstring value = L"null";
  if (!out_of_memory && script != nullptr) {
    const std::wstring answer = run_hand_off(utf8(script));
    if (!answer.empty()) value = answer;
  }
  if (handler != nullptr) {
    IUnknown_AddRef(handler);
    post(&run_script_done, new ScriptTask{handler, out_of_memory ? E_OUTOFMEMORY : S_OK,
                                          out_of_memory ? L"" : value});
  }
  return S_OK;
}

// The DevTools protocol answers whatever AreDevToolsEnabled says: that
// setting only decides whether the user can open the DevTools window (its
// documentation). An administrator's policy that disables developer tools
// is reported to stop the protocol as well; that it shows as E_FAIL in the
// completed handler is a guess.
HRESULT STDMETHODCALLTYPE webview_call_devtools(void* /*self*/, LPCWSTR method, LPCWSTR json,
                                                IUnknown* handler) {
  const bool refused = config_value("devtools_protocol") == "refused";
  log_call("CoreWebView2", "CallDevToolsProtocolMethod",
           "\"method\":" + jw(method) + ",\"parameters\":" + jw(json) + ",\"answer\":\"" +
               (refused ? "E_FAIL" : "S_OK") + "\"");
  if (handler != nullptr) {
    IUnknown_AddRef(handler);
    post(&run_script_done, new ScriptTask{handler, refused ? E_FAIL : S_OK, refused ? L"" : L"{}"});
  }
  return S_OK;
}
HRESULT STDMETHODCALLTYPE webview_add_script_on_created(void* /*self*/, LPCWSTR script,
                                                        IUnknown* handler) {
  log_call("CoreWebView2", "AddScriptToExecuteOnDocumentCreated", "\"script\":" + jw(script));
  if (handler != nullptr) complete(handler, S_OK, const_cast<wchar_t*>(L"script-1"));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE webview_get_process_id(void* /*self*/, UINT32* out) {
  *out = GetCurrentProcessId();
  return S_OK;
}
// Whether an element of the page fills the screen (its requestFullscreen,
// the action "full-screen").
BOOL g_full_screen = FALSE;
HRESULT STDMETHODCALLTYPE webview_contains_full_screen(void* /*self*/, BOOL* out) {
  *out = g_full_screen;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE webview_get_title(void* /*self*/, LPWSTR* out) {
  *out = task_string(L"zirorez");
  return S_OK;
}
HRESULT STDMETHODCALLTYPE webview_get_environment(void* self, ICoreWebView2Environment** out);

// ---------------------------------------------------------- controller ----

struct ControllerOptions {
  Object header;
  std::wstring profile;
  BOOL in_private = FALSE;
  std::wstring locale;
};
ICoreWebView2ControllerOptions4Vtbl controller_options_vtbl;
const IID* const controller_options_iids[] = {
    &IID_ICoreWebView2ControllerOptions, &IID_ICoreWebView2ControllerOptions2,
    &IID_ICoreWebView2ControllerOptions3, &IID_ICoreWebView2ControllerOptions4, nullptr};

HRESULT STDMETHODCALLTYPE options_put_profile(void* self, LPCWSTR value) {
  log_call("ControllerOptions", "put_ProfileName", "\"value\":" + jw(value));
  static_cast<ControllerOptions*>(self)->profile = value ? value : L"";
  return S_OK;
}
HRESULT STDMETHODCALLTYPE options_get_profile(void* self, LPWSTR* out) {
  *out = task_string(static_cast<ControllerOptions*>(self)->profile);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE options_put_in_private(void* self, BOOL value) {
  log_call("ControllerOptions", "put_IsInPrivateModeEnabled",
           std::string("\"value\":") + jb(value));
  static_cast<ControllerOptions*>(self)->in_private = value;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE options_get_in_private(void* self, BOOL* out) {
  *out = static_cast<ControllerOptions*>(self)->in_private;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE options_put_locale(void* self, LPCWSTR value) {
  log_call("ControllerOptions", "put_ScriptLocale", "\"value\":" + jw(value));
  static_cast<ControllerOptions*>(self)->locale = value ? value : L"";
  return S_OK;
}

struct Controller {
  Object header;
  WebView* webview = nullptr;
  HWND parent = nullptr;
  RECT bounds{};
  BOOL visible = TRUE;
  // The ZoomFactor property: 1.0 until the host or the user changes it.
  double zoom = 1.0;
};
Controller* g_controller = nullptr;
ICoreWebView2Controller4Vtbl controller_vtbl;
const IID* const controller_iids[] = {&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2,
                                      &IID_ICoreWebView2Controller3, &IID_ICoreWebView2Controller4,
                                      nullptr};

EVENT(controller, ZoomFactorChanged)
EVENT(controller, MoveFocusRequested)
EVENT(controller, GotFocus)
EVENT(controller, LostFocus)
EVENT(controller, AcceleratorKeyPressed)

std::string rect_json(const RECT& r) {
  return "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
         std::to_string(r.right) + "," + std::to_string(r.bottom) + "]";
}
HRESULT STDMETHODCALLTYPE controller_get_visible(void* self, BOOL* out) {
  *out = static_cast<Controller*>(self)->visible;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_put_visible(void* self, BOOL value) {
  log_call("Controller", "put_IsVisible", std::string("\"value\":") + jb(value));
  static_cast<Controller*>(self)->visible = value;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_get_bounds(void* self, RECT* out) {
  *out = static_cast<Controller*>(self)->bounds;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_put_bounds(void* self, RECT bounds) {
  log_call("Controller", "put_Bounds", "\"value\":" + rect_json(bounds));
  static_cast<Controller*>(self)->bounds = bounds;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_get_parent(void* self, HWND* out) {
  *out = static_cast<Controller*>(self)->parent;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_put_parent(void* self, HWND parent) {
  log_call("Controller", "put_ParentWindow");
  static_cast<Controller*>(self)->parent = parent;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_notify_moved(void* /*self*/) {
  log_call("Controller", "NotifyParentWindowPositionChanged");
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_move_focus(void* /*self*/, COREWEBVIEW2_MOVE_FOCUS_REASON r) {
  log_call("Controller", "MoveFocus", "\"reason\":" + std::to_string(static_cast<int>(r)));
  return S_OK;
}
void browser_process_may_end();
HRESULT STDMETHODCALLTYPE controller_close(void* /*self*/) {
  log_call("Controller", "Close");
  // The program makes one webview: closed, none is left.
  browser_process_may_end();
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_get_webview(void* self, ICoreWebView2** out) {
  auto* controller = static_cast<Controller*>(self);
  log_call("Controller", "get_CoreWebView2");
  object_add_ref(controller->webview);
  *out = reinterpret_cast<ICoreWebView2*>(controller->webview);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_put_background(void* /*self*/, COREWEBVIEW2_COLOR color) {
  log_call("Controller", "put_DefaultBackgroundColor",
           "\"value\":[" + std::to_string(color.A) + "," + std::to_string(color.R) + "," +
               std::to_string(color.G) + "," + std::to_string(color.B) + "]");
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_put_external_drop(void* /*self*/, BOOL value) {
  log_call("Controller", "put_AllowExternalDrop", std::string("\"value\":") + jb(value));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_get_external_drop(void* /*self*/, BOOL* value) {
  *value = TRUE;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_put_zoom(void* self, double zoom) {
  log_call("Controller", "put_ZoomFactor", "\"value\":" + std::to_string(zoom));
  static_cast<Controller*>(self)->zoom = zoom;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_get_zoom(void* self, double* zoom) {
  *zoom = static_cast<Controller*>(self)->zoom;
  return S_OK;
}

// --------------------------------------------------------- environment ----

struct Environment {
  Object header;
  std::wstring user_data_folder;
  // 1 for the first made in this process, 2 for the next, ...
  int number = 0;
};
ICoreWebView2Environment15Vtbl environment_vtbl;
const IID* const environment_iids[] = {
    &IID_ICoreWebView2Environment,   &IID_ICoreWebView2Environment2,
    &IID_ICoreWebView2Environment3,  &IID_ICoreWebView2Environment4,
    &IID_ICoreWebView2Environment5,  &IID_ICoreWebView2Environment6,
    &IID_ICoreWebView2Environment7,  &IID_ICoreWebView2Environment8,
    &IID_ICoreWebView2Environment9,  &IID_ICoreWebView2Environment10,
    &IID_ICoreWebView2Environment11, &IID_ICoreWebView2Environment12,
    &IID_ICoreWebView2Environment13, &IID_ICoreWebView2Environment14,
    &IID_ICoreWebView2Environment15, nullptr};
Environment* g_environment = nullptr;

HRESULT STDMETHODCALLTYPE webview_get_environment(void* self, ICoreWebView2Environment** out) {
  Environment* environment = static_cast<WebView*>(self)->environment;
  object_add_ref(environment);
  *out = reinterpret_cast<ICoreWebView2Environment*>(environment);
  return S_OK;
}

EVENT(environment, NewBrowserVersionAvailable)
EVENT(environment, BrowserProcessExited)
EVENT(environment, ProcessInfosChanged)

HRESULT STDMETHODCALLTYPE environment_create_response(void* /*self*/, IStream* content, int status,
                                                      LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) {
  log_call("Environment", "CreateWebResourceResponse",
           "\"status\":" + std::to_string(status) + ",\"reason\":" + jw(reason) +
               ",\"headers\":" + jw(headers));
  auto* response = make<Response>(&response_vtbl, "WebResourceResponse", response_iids);
  if (content != nullptr) IStream_AddRef(content);
  response->content = content;
  response->status = status;
  response->reason = reason ? reason : L"";
  response->headers =
      make<Headers>(&response_headers_vtbl, "HttpResponseHeaders", response_headers_iids);
  response->headers->text = headers ? headers : L"";
  if (!response->headers->text.empty() &&
      response->headers->text.compare(response->headers->text.size() - 1, 1, L"\n") != 0) {
    response->headers->text += L"\r\n";
  }
  *out = reinterpret_cast<ICoreWebView2WebResourceResponse*>(response);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE environment_get_version(void* /*self*/, LPWSTR* out) {
  *out = task_string(L"0.0.0.0 stand-in");
  return S_OK;
}
HRESULT STDMETHODCALLTYPE environment_get_user_data_folder(void* self, LPWSTR* out) {
  *out = task_string(static_cast<Environment*>(self)->user_data_folder);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE
environment_create_controller_options(void* /*self*/, ICoreWebView2ControllerOptions** out) {
  log_call("Environment", "CreateCoreWebView2ControllerOptions");
  *out = reinterpret_cast<ICoreWebView2ControllerOptions*>(make<ControllerOptions>(
      &controller_options_vtbl, "ControllerOptions", controller_options_iids));
  return S_OK;
}

struct ControllerTask {
  HWND parent;
  IUnknown* handler;
  Environment* environment;
};
int g_controller_attempts = 0;

// How this creation ends by the configured mode. The runtime's
// documentation (CreateCoreWebView2Controller) says creation may fail and
// asks hosts to retry, from a new environment, except on
// ERROR_INVALID_STATE (the user data folder in use with other options);
// it fails with E_UNEXPECTED "if runtime does not have permissions to the
// user data folder" (controller=unexpected). A runtime update can leave an
// environment whose version has been removed unable to make a webview
// (controller=stale-environment: every creation in the first environment
// fails, one in a newer one succeeds). Which error a transient failure or
// a stale environment carries is a guess (E_FAIL).
HRESULT controller_result(int attempt, const Environment* environment) {
  const std::string mode = config_value("controller");
  if (mode == "fail") return E_FAIL;
  if (mode == "invalid-state") return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  if (mode == "unexpected") return E_UNEXPECTED;
  if (mode == "stale-environment" && environment->number == 1) return E_FAIL;
  if (mode.rfind("fail:", 0) == 0 && attempt <= std::atoi(mode.c_str() + 5)) return E_FAIL;
  return S_OK;
}

const char* result_name(HRESULT result) {
  if (result == E_FAIL) return "E_FAIL";
  if (result == E_UNEXPECTED) return "E_UNEXPECTED";
  if (result == HRESULT_FROM_WIN32(ERROR_INVALID_STATE)) return "ERROR_INVALID_STATE";
  return "S_OK";
}

void run_controller_created(void* argument) {
  auto* task = static_cast<ControllerTask*>(argument);
  const int attempt = ++g_controller_attempts;
  const HRESULT result = controller_result(attempt, task->environment);
  const std::string fields =
      "\"event\":\"ControllerCreated\",\"attempt\":" + std::to_string(attempt) +
      ",\"environment\":" + std::to_string(task->environment->number) + ",\"result\":\"" +
      result_name(result) + "\"";
  if (FAILED(result)) {
    log_line(fields);
    complete(task->handler, result, nullptr);
  } else {
    auto* webview = make<WebView>(
        &webview_vtbl, "CoreWebView2",
        config_value("webview") == "no-source-kinds" ? old_webview_iids : webview_iids);
    webview->environment = task->environment;
    webview->settings = make<Settings>(&settings_vtbl, "Settings", settings_iids);
    g_webview = webview;
    auto* controller = make<Controller>(&controller_vtbl, "Controller", controller_iids);
    controller->webview = webview;
    controller->parent = task->parent;
    g_controller = controller;
    GetClientRect(task->parent, &controller->bounds);
    log_line(fields);
    complete(task->handler, S_OK, controller);
    log_line("\"event\":\"ControllerCreated-handled\"");
  }
  IUnknown_Release(task->handler);
  delete task;
}

std::string window_json(HWND parent) {
  wchar_t title[256] = {};
  GetWindowTextW(parent, title, 256);
  RECT client{};
  GetClientRect(parent, &client);
  return "\"parent_title\":" + jw(title) + ",\"parent_client\":" + rect_json(client) +
         ",\"parent_is_window\":" + jb(IsWindow(parent));
}

HRESULT create_controller(Environment* environment, HWND parent, ControllerOptions* options,
                          IUnknown* handler) {
  std::string fields =
      window_json(parent) + ",\"environment\":" + std::to_string(environment->number);
  if (options != nullptr) {
    fields += ",\"in_private\":" + std::string(jb(options->in_private)) +
              ",\"profile\":" + jw(options->profile) + ",\"script_locale\":" + jw(options->locale);
  }
  log_call("Environment",
           options != nullptr ? "CreateCoreWebView2ControllerWithOptions"
                              : "CreateCoreWebView2Controller",
           fields);
  if (handler == nullptr) return E_POINTER;
  IUnknown_AddRef(handler);
  post(&run_controller_created, new ControllerTask{parent, handler, environment});
  return S_OK;
}
HRESULT STDMETHODCALLTYPE environment_create_controller(void* self, HWND parent,
                                                        IUnknown* handler) {
  return create_controller(static_cast<Environment*>(self), parent, nullptr, handler);
}
HRESULT STDMETHODCALLTYPE environment_create_controller_with_options(void* self, HWND parent,
                                                                     IUnknown* options,
                                                                     IUnknown* handler) {
  // The program may hand its own options object: read it through the
  // interface, not as ours.
  ControllerOptions copy{};
  copy.header.kind = "ControllerOptions";
  if (options != nullptr) {
    auto* o = reinterpret_cast<ICoreWebView2ControllerOptions*>(options);
    LPWSTR profile = nullptr;
    if (SUCCEEDED(o->lpVtbl->get_ProfileName(o, &profile)) && profile != nullptr) {
      copy.profile = profile;
      CoTaskMemFree(profile);
    }
    o->lpVtbl->get_IsInPrivateModeEnabled(o, &copy.in_private);
    ICoreWebView2ControllerOptions2* o2 = nullptr;
    if (SUCCEEDED(o->lpVtbl->QueryInterface(o, IID_ICoreWebView2ControllerOptions2,
                                            reinterpret_cast<void**>(&o2)))) {
      LPWSTR locale = nullptr;
      if (SUCCEEDED(o2->lpVtbl->get_ScriptLocale(o2, &locale)) && locale != nullptr) {
        copy.locale = locale;
        CoTaskMemFree(locale);
      }
      o2->lpVtbl->Release(o2);
    }
  }
  return create_controller(static_cast<Environment*>(self), parent,
                           options != nullptr ? &copy : nullptr, handler);
}
HRESULT STDMETHODCALLTYPE options_get_locale(void* self, LPWSTR* out) {
  *out = task_string(static_cast<ControllerOptions*>(self)->locale);
  return S_OK;
}

// -------------------------------------------------------- context menu ----

// The webview's own context menu, as ContextMenuRequested hands it to the
// host: a collection of items the host may remove from before the menu is
// shown; with Handled set the runtime shows none (its documentation).
struct MenuItems;
struct MenuItem {
  Object header;
  std::wstring name;
  INT32 command = 0;
  COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
};
struct MenuItems {
  Object header;
  std::vector<MenuItem*> items;
};
struct MenuTarget {
  Object header;
  COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND kind = COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_PAGE;
  BOOL editable = FALSE;
};
struct MenuArgs {
  Object header;
  MenuItems* items = nullptr;
  MenuTarget* target = nullptr;
  BOOL handled = FALSE;
  Deferral* deferral = nullptr;
};
ICoreWebView2ContextMenuItemVtbl menu_item_vtbl;
ICoreWebView2ContextMenuItemCollectionVtbl menu_items_vtbl;
ICoreWebView2ContextMenuTargetVtbl menu_target_vtbl;
ICoreWebView2ContextMenuRequestedEventArgsVtbl menu_args_vtbl;
const IID* const menu_item_iids[] = {&IID_ICoreWebView2ContextMenuItem, nullptr};
const IID* const menu_items_iids[] = {&IID_ICoreWebView2ContextMenuItemCollection, nullptr};
const IID* const menu_target_iids[] = {&IID_ICoreWebView2ContextMenuTarget, nullptr};
const IID* const menu_args_iids[] = {&IID_ICoreWebView2ContextMenuRequestedEventArgs, nullptr};

HRESULT STDMETHODCALLTYPE menu_item_name(void* self, LPWSTR* out) {
  *out = task_string(static_cast<MenuItem*>(self)->name);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE menu_item_label(void* self, LPWSTR* out) {
  *out = task_string(static_cast<MenuItem*>(self)->name);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE menu_item_command(void* self, INT32* out) {
  *out = static_cast<MenuItem*>(self)->command;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE menu_item_kind(void* self, COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND* out) {
  *out = static_cast<MenuItem*>(self)->kind;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE menu_item_enabled(void* /*self*/, BOOL* out) {
  *out = TRUE;
  return S_OK;
}
// Only a submenu has children; any other item answers null (documented).
HRESULT STDMETHODCALLTYPE menu_item_children(void* /*self*/, IUnknown** out) {
  *out = nullptr;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE menu_items_count(void* self, UINT32* out) {
  *out = static_cast<UINT32>(static_cast<MenuItems*>(self)->items.size());
  return S_OK;
}
HRESULT STDMETHODCALLTYPE menu_items_get(void* self, UINT32 index, IUnknown** out) {
  auto* items = static_cast<MenuItems*>(self);
  *out = nullptr;
  if (index >= items->items.size()) return E_INVALIDARG;
  object_add_ref(items->items[index]);
  *out = reinterpret_cast<IUnknown*>(items->items[index]);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE menu_items_remove(void* self, UINT32 index) {
  auto* items = static_cast<MenuItems*>(self);
  if (index >= items->items.size()) return E_INVALIDARG;
  items->items.erase(items->items.begin() + index);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE menu_items_insert(void* self, UINT32 index, IUnknown* item) {
  auto* items = static_cast<MenuItems*>(self);
  if (index > items->items.size() || item == nullptr) return E_INVALIDARG;
  items->items.insert(items->items.begin() + index, reinterpret_cast<MenuItem*>(item));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE menu_target_kind(void* self, COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND* out) {
  *out = static_cast<MenuTarget*>(self)->kind;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE menu_target_editable(void* self, BOOL* out) {
  *out = static_cast<MenuTarget*>(self)->editable;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE menu_args_items(void* self, IUnknown** out) {
  auto* args = static_cast<MenuArgs*>(self);
  object_add_ref(args->items);
  *out = reinterpret_cast<IUnknown*>(args->items);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE menu_args_target(void* self, IUnknown** out) {
  auto* args = static_cast<MenuArgs*>(self);
  object_add_ref(args->target);
  *out = reinterpret_cast<IUnknown*>(args->target);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE menu_args_put_handled(void* self, BOOL value) {
  log_call("ContextMenuRequestedEventArgs", "put_Handled", std::string("\"value\":") + jb(value));
  static_cast<MenuArgs*>(self)->handled = value;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE menu_args_get_handled(void* self, BOOL* out) {
  *out = static_cast<MenuArgs*>(self)->handled;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE menu_args_deferral(void* self, ICoreWebView2Deferral** out) {
  log_call("ContextMenuRequestedEventArgs", "GetDeferral");
  return take_deferral(static_cast<MenuArgs*>(self)->deferral, out);
}

// The runtime's default items for a right-click on `target` ("-" is a
// separator). The documentation names items by their English label in
// lower camel case ("saveAs", "copyImage", "openLinkInNewWindow"; spelling
// suggestions "spellCheck") but lists no menu: which items each menu holds
// is a guess after the browser's own menus.
std::vector<const wchar_t*> default_menu(const std::wstring& target) {
  if (target == L"link") {
    return {L"openLinkInNewWindow", L"-", L"saveLinkAs", L"copyLinkLocation", L"-", L"share",
            L"inspectElement"};
  }
  if (target == L"image") {
    return {L"openImageInNewWindow", L"saveImageAs", L"copyImage",
            L"copyImageLocation",    L"-",           L"share",
            L"inspectElement"};
  }
  if (target == L"selection") {
    return {L"copy", L"-", L"print", L"-", L"inspectElement"};
  }
  if (target == L"editable") {
    return {L"emoji",
            L"-",
            L"undo",
            L"redo",
            L"-",
            L"cut",
            L"copy",
            L"paste",
            L"pasteAsPlainText",
            L"selectAll",
            L"-",
            L"spellCheck",
            L"-",
            L"inspectElement"};
  }
  return {L"back", L"forward", L"reload",        L"-", L"saveAs", L"print",
          L"-",    L"share",   L"inspectElement"};
}

void page_context_menu(WebView* webview, const std::wstring& target) {
  auto* items = make<MenuItems>(&menu_items_vtbl, "ContextMenuItemCollection", menu_items_iids);
  INT32 command = 100;
  for (const wchar_t* name : default_menu(target)) {
    auto* item = make<MenuItem>(&menu_item_vtbl, "ContextMenuItem", menu_item_iids);
    const bool separator = std::wstring(name) == L"-";
    item->name = separator ? L"separator" : name;
    item->kind = separator ? COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR
                           : COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
    item->command = command++;
    items->items.push_back(item);
  }
  auto* menu_target = make<MenuTarget>(&menu_target_vtbl, "ContextMenuTarget", menu_target_iids);
  menu_target->kind = target == L"image"       ? COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_IMAGE
                      : target == L"selection" ? COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_SELECTED_TEXT
                                               : COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_PAGE;
  menu_target->editable = target == L"editable";
  auto* args = make<MenuArgs>(&menu_args_vtbl, "ContextMenuRequestedEventArgs", menu_args_iids);
  args->items = items;
  args->target = menu_target;
  args->deferral = new_deferral();
  const int handlers = subscribers(webview, "ContextMenuRequested");
  raise(webview, "ContextMenuRequested", webview, args);
  wait_for_deferral(args->deferral);
  std::string shown = "[";
  for (size_t i = 0; i < items->items.size(); ++i) {
    const MenuItem* item = items->items[i];
    shown += (i ? "," : "") + (item->kind == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR
                                   ? std::string("\"-\"")
                                   : jw(item->name));
  }
  // Handled: the host shows its own menu or none, and the runtime none.
  log_line("\"event\":\"ContextMenuRequested\",\"target\":" + jw(target) + ",\"handlers\":" +
           std::to_string(handlers) + ",\"handled\":" + jb(args->handled) + ",\"items\":" + shown +
           "],\"menu_shown\":" + jb(!args->handled && !items->items.empty()));
}

// ----------------------------------------------------------------- keys ----

// AcceleratorKeyPressed's arguments: one key going down or up, as the
// window message that the browser's window got carries it.
struct KeyArgs {
  Object header;
  COREWEBVIEW2_KEY_EVENT_KIND kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN;
  UINT key = 0;
  INT lparam = 0;
  COREWEBVIEW2_PHYSICAL_KEY_STATUS status{};
  BOOL handled = FALSE;
};
ICoreWebView2AcceleratorKeyPressedEventArgsVtbl key_args_vtbl;
const IID* const key_args_iids[] = {&IID_ICoreWebView2AcceleratorKeyPressedEventArgs, nullptr};

HRESULT STDMETHODCALLTYPE key_get_kind(void* self, COREWEBVIEW2_KEY_EVENT_KIND* out) {
  *out = static_cast<KeyArgs*>(self)->kind;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE key_get_key(void* self, UINT* out) {
  *out = static_cast<KeyArgs*>(self)->key;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE key_get_lparam(void* self, INT* out) {
  *out = static_cast<KeyArgs*>(self)->lparam;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE key_get_status(void* self, COREWEBVIEW2_PHYSICAL_KEY_STATUS* out) {
  *out = static_cast<KeyArgs*>(self)->status;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE key_get_handled(void* self, BOOL* out) {
  *out = static_cast<KeyArgs*>(self)->handled;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE key_put_handled(void* self, BOOL value) {
  static_cast<KeyArgs*>(self)->handled = value;
  return S_OK;
}

// A key's virtual-key code by the name a test gives it: a letter or digit,
// or one of a few names.
UINT virtual_key(const std::wstring& name) {
  if (name.size() == 1 && iswalnum(name[0])) return static_cast<UINT>(towupper(name[0]));
  if (name.size() >= 2 && (name[0] == L'F' || name[0] == L'f') && iswdigit(name[1])) {
    return VK_F1 + static_cast<UINT>(_wtoi(name.c_str() + 1)) - 1;
  }
  static const struct {
    const wchar_t* name;
    UINT key;
  } names[] = {{L"plus", VK_OEM_PLUS},
               {L"minus", VK_OEM_MINUS},
               {L"add", VK_ADD},
               {L"subtract", VK_SUBTRACT},
               {L"numpad0", VK_NUMPAD0},
               {L"space", VK_SPACE},
               {L"escape", VK_ESCAPE},
               {L"ctrl", VK_CONTROL},
               {L"shift", VK_SHIFT},
               {L"alt", VK_MENU},
               {L"lwin", VK_LWIN},
               {L"tab", VK_TAB},
               {L"left", VK_LEFT},
               {L"right", VK_RIGHT},
               {L"browserback", VK_BROWSER_BACK},
               {L"browserforward", VK_BROWSER_FORWARD}};
  if (name.size() == 7 && name.compare(0, 6, L"numpad") == 0 && iswdigit(name[6])) {
    return VK_NUMPAD0 + static_cast<UINT>(name[6] - L'0');
  }
  for (const auto& known : names) {
    if (name == known.name) return known.key;
  }
  return 0;
}

struct Held {
  bool control = false, shift = false, alt = false;
};

// The left-hand key that the system marks with a generic one, or 0.
UINT left_hand(UINT key) {
  switch (key) {
    case VK_SHIFT:
      return VK_LSHIFT;
    case VK_CONTROL:
      return VK_LCONTROL;
    case VK_MENU:
      return VK_LMENU;
    default:
      return 0;
  }
}

// A key or mouse button goes down or up in the keyboard state that the
// browser's window shares with the host's thread, as the system keeps it
// for every key whether or not the runtime reports it: the high bit while
// it is down, and the low bit "alternating each time the key is pressed"
// (GetKeyState's documentation). The state is left so: the program reads
// it during the events and after.
void system_key(UINT key, bool down) {
  BYTE state[256] = {};
  GetKeyboardState(state);
  for (const UINT code : {key, left_hand(key)}) {
    if (code == 0) continue;
    if (down && (state[code] & 0x80) == 0) state[code] ^= 0x01;
    state[code] = static_cast<BYTE>(down ? (state[code] | 0x80) : (state[code] & ~0x80));
  }
  SetKeyboardState(state);
}

// Whether the program's window is the active one, so that its webview
// gets the keyboard: the keys of another window go to that window.
bool window_active(const Controller* controller) {
  return GetForegroundWindow() == controller->parent;
}

// One key going down or up with `held` down, as the runtime reports it.
void key_event(Controller* controller, UINT key, bool down, const Held& held) {
  // Which keys are reported, as the runtime documents it: a key is an
  // accelerator while Ctrl or Alt is held, or when it does not map to a
  // character; Shift never is, Escape always is. Pressing and releasing
  // both count.
  const bool character = MapVirtualKeyW(key, MAPVK_VK_TO_CHAR) != 0;
  const bool accelerator =
      key != VK_SHIFT && (held.control || held.alt || !character || key == VK_ESCAPE);
  if (!accelerator) return;
  auto* args = make<KeyArgs>(&key_args_vtbl, "AcceleratorKeyPressedEventArgs", key_args_iids);
  // The window message behind it, as the system sends it: WM_SYSKEYDOWN /
  // WM_SYSKEYUP while Alt is held without Ctrl, and for F10; otherwise
  // WM_KEYDOWN / WM_KEYUP.
  const bool system = (held.alt && !held.control) || (key == VK_F10 && !held.control);
  args->kind = down ? (system ? COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN
                              : COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN)
                    : (system ? COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP
                              : COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP);
  args->key = key;
  // The message's LPARAM, laid out as WM_KEYDOWN's documentation gives
  // it: repeat count 1, scan code, the context code (Alt held), the
  // previous state and the transition; PhysicalKeyStatus holds the same.
  const UINT scan = MapVirtualKeyW(key, MAPVK_VK_TO_VSC);
  args->lparam = static_cast<INT>(1u | (scan << 16) | ((held.alt && system) ? 1u << 29 : 0u) |
                                  (down ? 0u : 3u << 30));
  args->status.RepeatCount = 1;
  args->status.ScanCode = scan;
  args->status.IsMenuKeyDown = held.alt && system;
  args->status.WasKeyDown = !down;
  args->status.IsKeyReleased = !down;
  // The host reads the modifiers with GetKeyState, as the runtime's
  // documentation of VirtualKey says to: the keyboard state that this
  // thread sees holds them while the event runs (system_key).
  // The event is synchronous in windowed mode: the browser waits for the
  // handler, and the host's outgoing cross-process COM calls fail with
  // RPC_E_CANTCALLOUT_ININPUTSYNCCALL meanwhile (the runtime's own methods
  // still work, its documentation says, so they are not refused here). The
  // calls the host makes into the runtime meanwhile are counted, so that a
  // test can see the host only answered.
  const int handlers = subscribers(controller, "AcceleratorKeyPressed");
  const int calls_before = g_runtime_calls;
  raise(controller, "AcceleratorKeyPressed", controller, args);
  const int calls_inside = g_runtime_calls - calls_before;
  static const char* const kinds[] = {"key_down", "key_up", "system_key_down", "system_key_up"};
  // Handled, the runtime does nothing more with the key; otherwise it
  // carries it out: a browser key, or the page gets it.
  log_line("\"event\":\"AcceleratorKeyPressed\",\"key\":" + std::to_string(key) + ",\"kind\":\"" +
           kinds[args->kind] + "\",\"handlers\":" + std::to_string(handlers) + ",\"handled\":" +
           jb(args->handled) + ",\"calls_inside\":" + std::to_string(calls_inside));
}

// A key press as a person makes it: "ctrl+shift+z" presses Ctrl, Shift and
// Z in that order and lets them go in the reverse order; "alt" alone
// presses and releases Alt.
void page_key(const std::wstring& combo) {
  if (g_controller == nullptr) return;
  std::vector<UINT> keys;
  size_t start = 0;
  while (start <= combo.size()) {
    size_t plus = combo.find(L'+', start);
    if (plus == std::wstring::npos) plus = combo.size();
    if (const UINT key = virtual_key(combo.substr(start, plus - start)); key != 0) {
      keys.push_back(key);
    }
    start = plus + 1;
  }
  Held held;
  const auto hold = [&held](UINT key, bool on) {
    if (key == VK_CONTROL) held.control = on;
    if (key == VK_SHIFT) held.shift = on;
    if (key == VK_MENU) held.alt = on;
  };
  for (const UINT key : keys) {
    hold(key, true);
    system_key(key, true);
    key_event(g_controller, key, true, held);
  }
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
    // A released modifier still counts as held for its own release.
    system_key(*key, false);
    key_event(g_controller, *key, false, held);
    hold(*key, false);
  }
}

// Another program's window, which "away" activates as the task switcher
// (Alt+Tab) or a click elsewhere does.
HWND g_other_window = nullptr;

// The webview loses the keyboard with its window's activation: the
// window that had the focus gets WM_KILLFOCUS (SetActiveWindow), and the
// runtime raises LostFocus when the webview loses focus
// (ICoreWebView2Controller::add_LostFocus).
void switch_away(Controller* controller) {
  if (g_other_window == nullptr) {
    g_other_window = CreateWindowExW(0, L"STATIC", L"another program", WS_OVERLAPPEDWINDOW, 0, 0,
                                     200, 100, nullptr, nullptr, nullptr, nullptr);
  }
  ShowWindow(g_other_window, SW_SHOW);
  SetForegroundWindow(g_other_window);
  log_line("\"event\":\"LostFocus\",\"handlers\":" +
           std::to_string(subscribers(controller, "LostFocus")));
  raise(controller, "LostFocus", controller, nullptr);
}

void switch_back(Controller* controller) {
  SetForegroundWindow(controller->parent);
  if (g_other_window != nullptr) ShowWindow(g_other_window, SW_HIDE);
}

// A sequence of steps as a person makes them, one field each: "+key" and
// "-key" press and release a key, "click" presses and releases the left
// mouse button in the page, "away" activates another program's window and
// "back" the program's again. A key is reported (key_event) only while
// the program's window is active; Tab with Alt held is the system's task
// switcher, which takes the key for itself (the runtime is never asked
// about it: a guess, as the system's documentation does not say what the
// focused window sees), so the test plays "away" after it.
void page_steps(const std::vector<std::wstring>& steps) {
  if (g_controller == nullptr) return;
  Held held;
  for (const std::wstring& step : steps) {
    if (step == L"away") {
      switch_away(g_controller);
      continue;
    }
    if (step == L"back") {
      switch_back(g_controller);
      continue;
    }
    if (step == L"click") {
      // A mouse button is no key: the runtime reports nothing of it.
      system_key(VK_LBUTTON, true);
      system_key(VK_LBUTTON, false);
      continue;
    }
    if (step.size() < 2 || (step[0] != L'+' && step[0] != L'-')) continue;
    const bool down = step[0] == L'+';
    const UINT key = virtual_key(step.substr(1));
    if (key == 0) continue;
    if (down && key == VK_CONTROL) held.control = true;
    if (down && key == VK_SHIFT) held.shift = true;
    if (down && key == VK_MENU) held.alt = true;
    system_key(key, down);
    const bool switcher = key == VK_TAB && held.alt;
    if (window_active(g_controller) && !switcher) key_event(g_controller, key, down, held);
    if (!down && key == VK_CONTROL) held.control = false;
    if (!down && key == VK_SHIFT) held.shift = false;
    if (!down && key == VK_MENU) held.alt = false;
  }
}

// ------------------------------------------------------------ probes ----
// Not the runtime's: the test's eyes on the program's window.

std::string rect_of(HWND hwnd, bool client) {
  RECT r{};
  if (client) {
    GetClientRect(hwnd, &r);
  } else {
    GetWindowRect(hwnd, &r);
  }
  return "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
         std::to_string(r.right) + "," + std::to_string(r.bottom) + "]";
}

// The window's menus that are open, and whether the thread is in a menu's
// loop; then closes the menu, as Escape would.
void probe_menu() {
  HWND parent = g_controller != nullptr ? g_controller->parent : nullptr;
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  GetGUIThreadInfo(GetCurrentThreadId(), &info);
  std::string open;
  HWND popup = nullptr;
  while ((popup = FindWindowExW(nullptr, popup, L"#32768", nullptr)) != nullptr) {
    if (!IsWindowVisible(popup)) continue;
    const auto menu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
    std::string which = "\"other\"";
    HMENU system = parent != nullptr ? GetSystemMenu(parent, FALSE) : nullptr;
    if (menu != nullptr && (menu == system || menu == GetSubMenu(system, 0))) {
      which = "\"window menu\"";
    }
    HMENU bar = parent != nullptr ? GetMenu(parent) : nullptr;
    for (int i = 0; bar != nullptr && i < GetMenuItemCount(bar); ++i) {
      if (GetSubMenu(bar, i) == menu) {
        wchar_t label[64] = {};
        GetMenuStringW(bar, static_cast<UINT>(i), label, 64, MF_BYPOSITION);
        which = jw(label);
      }
    }
    open += (open.empty() ? "" : ",") + which;
  }
  const bool in_menu = (info.flags & GUI_INMENUMODE) != 0;
  log_line("\"event\":\"menu\",\"in_menu\":" + std::string(jb(in_menu)) + ",\"owner_is_window\":" +
           jb(parent != nullptr && info.hwndMenuOwner == parent) + ",\"open\":[" + open + "]" +
           ",\"focus_is_window\":" + jb(parent != nullptr && GetFocus() == parent));
  if (in_menu || !open.empty()) EndMenu();
}

// The window's size, its monitor's work area and its minimum, as the
// system asks it for one.
void probe_window() {
  HWND parent = g_controller != nullptr ? g_controller->parent : nullptr;
  if (parent == nullptr) return;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(parent, MONITOR_DEFAULTTONEAREST), &monitor);
  MINMAXINFO limits{};
  SendMessageW(parent, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  log_line("\"event\":\"window\",\"window\":" + rect_of(parent, false) +
           ",\"client\":" + rect_of(parent, true) + ",\"work\":[" +
           std::to_string(monitor.rcWork.left) + "," + std::to_string(monitor.rcWork.top) + "," +
           std::to_string(monitor.rcWork.right) + "," + std::to_string(monitor.rcWork.bottom) +
           "],\"dpi\":" + std::to_string(GetDpiForWindow(parent)) + ",\"min_track\":[" +
           std::to_string(limits.ptMinTrackSize.x) + "," + std::to_string(limits.ptMinTrackSize.y) +
           "],\"monitor\":[" + std::to_string(monitor.rcMonitor.left) + "," +
           std::to_string(monitor.rcMonitor.top) + "," + std::to_string(monitor.rcMonitor.right) +
           "," + std::to_string(monitor.rcMonitor.bottom) + "],\"menu_bar\":" +
           jb(GetMenu(parent) != nullptr) + ",\"iconic\":" + jb(IsIconic(parent)) +
           ",\"foreground\":" + jb(GetForegroundWindow() == parent));
}

BOOL CALLBACK add_window(HWND hwnd, LPARAM out) {
  if (!IsWindowVisible(hwnd)) return TRUE;
  wchar_t title[256] = {};
  GetWindowTextW(hwnd, title, 256);
  LOGBRUSH brush{};
  const auto background = reinterpret_cast<HBRUSH>(GetClassLongPtrW(hwnd, GCLP_HBRBACKGROUND));
  char colour[16] = "null";
  if (background != nullptr && GetObjectW(background, sizeof brush, &brush) != 0) {
    std::snprintf(colour, sizeof colour, "\"#%02x%02x%02x\"", GetRValue(brush.lbColor),
                  GetGValue(brush.lbColor), GetBValue(brush.lbColor));
  }
  auto* text = reinterpret_cast<std::string*>(out);
  *text += std::string(text->empty() ? "" : ",") + "{\"title\":" + jw(title) +
           ",\"client\":" + rect_of(hwnd, true) + ",\"background\":" + colour + "}";
  return TRUE;
}

// The visible windows of the calling thread, as JSON.
std::string visible_windows() {
  std::string text;
  EnumThreadWindows(GetCurrentThreadId(), &add_window, reinterpret_cast<LPARAM>(&text));
  return "[" + text + "]";
}

// ------------------------------------------------ print, find, dialogs ----

// ICoreWebView2_16::ShowPrintUI "Opens the print dialog to print the
// current web page", the browser's print preview or the system's dialog
// (COREWEBVIEW2_PRINT_DIALOG_KIND), and "doesn't open new print dialog if it
// is already open". No dialog shows here: the call and the address of the
// page shown then are logged. Which window owns the system's dialog only a
// real runtime shows.
HRESULT STDMETHODCALLTYPE webview_show_print_ui(void* self, COREWEBVIEW2_PRINT_DIALOG_KIND kind) {
  log_call("CoreWebView2", "ShowPrintUI",
           std::string("\"kind\":\"") +
               (kind == COREWEBVIEW2_PRINT_DIALOG_KIND_SYSTEM ? "system" : "browser") +
               "\",\"document\":" + jw(static_cast<WebView*>(self)->document));
  return S_OK;
}

// CoreWebView2FindOptions: the term and the flags of a find session, as
// set; "Changing the FindOptions object after initiation won't affect the
// ongoing find session".
struct FindOptions {
  Object header;
  std::wstring term;
  BOOL case_sensitive = FALSE;
  BOOL highlight_all = TRUE;
  BOOL match_word = FALSE;
  BOOL suppress_default_dialog = FALSE;
};
ICoreWebView2FindOptionsVtbl find_options_vtbl;
const IID* const find_options_iids[] = {&IID_ICoreWebView2FindOptions, nullptr};

#define FIND_OPTION(name, field) \
  HRESULT STDMETHODCALLTYPE find_options_get_##name(void* self, BOOL* out) { \
    *out = static_cast<FindOptions*>(self)->field; \
    return S_OK; \
  } \
  HRESULT STDMETHODCALLTYPE find_options_put_##name(void* self, BOOL value) { \
    static_cast<FindOptions*>(self)->field = value; \
    return S_OK; \
  }
#define SET_FIND_OPTION(name) \
  SET(find_options_vtbl, get_##name, &find_options_get_##name); \
  SET(find_options_vtbl, put_##name, &find_options_put_##name)
FIND_OPTION(IsCaseSensitive, case_sensitive)
FIND_OPTION(ShouldHighlightAllMatches, highlight_all)
FIND_OPTION(ShouldMatchWord, match_word)
FIND_OPTION(SuppressDefaultFindDialog, suppress_default_dialog)
HRESULT STDMETHODCALLTYPE find_options_get_term(void* self, LPWSTR* out) {
  *out = task_string(static_cast<FindOptions*>(self)->term);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE find_options_put_term(void* self, LPCWSTR value) {
  static_cast<FindOptions*>(self)->term = value != nullptr ? value : L"";
  return S_OK;
}

// ICoreWebView2Environment15::CreateFindOptions.
HRESULT STDMETHODCALLTYPE environment_create_find_options(void* /*self*/,
                                                          ICoreWebView2FindOptions** out) {
  log_call("Environment", "CreateFindOptions");
  *out = reinterpret_cast<ICoreWebView2FindOptions*>(
      make<FindOptions>(&find_options_vtbl, "FindOptions", find_options_iids));
  return S_OK;
}

// ICoreWebView2Find, the webview's find session (ICoreWebView2_28::Find).
// Start "Displays the Find bar and starts the find session", replacing one
// that was going on; with an empty term "the Find bar is displayed but no
// finding occurs"; its handler is called once the bar shows. FindNext and
// FindPrevious go round the matches, and "If called when there is no find
// session active, ... will silently fail"; Stop "Stops the current 'Find'
// session and hides the Find bar". The bar itself (its field, its buttons,
// Enter, Shift+Enter and Escape in it) is the runtime's and is not drawn
// here: a test sees the calls, each with whether a session was active.
struct Find {
  Object header;
  bool active = false;
  std::wstring term;
  bool bar_shown = false;
};
ICoreWebView2FindVtbl find_vtbl;
const IID* const find_iids[] = {&IID_ICoreWebView2Find, nullptr};
EVENT(find, ActiveMatchIndexChanged)
EVENT(find, MatchCountChanged)
Find* g_find = nullptr;

HRESULT STDMETHODCALLTYPE find_get_active_index(void* /*self*/, INT32* out) {
  *out = -1;  // no match in the stand-in's page
  return S_OK;
}
HRESULT STDMETHODCALLTYPE find_get_match_count(void* /*self*/, INT32* out) {
  *out = 0;
  return S_OK;
}

struct FindStarted {
  IUnknown* handler;
};
void run_find_started(void* argument) {
  auto* started = static_cast<FindStarted*>(argument);
  complete(started->handler, S_OK, nullptr);
  started->handler->lpVtbl->Release(started->handler);
  delete started;
}

HRESULT STDMETHODCALLTYPE find_start(void* self, ICoreWebView2FindOptions* options,
                                     ICoreWebView2FindStartCompletedHandler* handler) {
  auto* find = static_cast<Find*>(self);
  if (options == nullptr) return E_INVALIDARG;
  const auto* set = reinterpret_cast<FindOptions*>(options);
  log_call("Find", "Start",
           "\"term\":" + jw(set->term) + ",\"case_sensitive\":" + jb(set->case_sensitive) +
               ",\"suppress_default_dialog\":" + jb(set->suppress_default_dialog) +
               ",\"replaced_session\":" + jb(find->active));
  find->active = true;
  find->term = set->term;
  find->bar_shown = !set->suppress_default_dialog;
  if (handler != nullptr) {
    auto* unknown = reinterpret_cast<IUnknown*>(handler);
    unknown->lpVtbl->AddRef(unknown);
    post(&run_find_started, new FindStarted{unknown});
  }
  return S_OK;
}
HRESULT STDMETHODCALLTYPE find_next(void* self) {
  log_call("Find", "FindNext", std::string("\"session\":") + jb(static_cast<Find*>(self)->active));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE find_previous(void* self) {
  log_call("Find", "FindPrevious",
           std::string("\"session\":") + jb(static_cast<Find*>(self)->active));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE find_stop(void* self) {
  auto* find = static_cast<Find*>(self);
  log_call("Find", "Stop", std::string("\"session\":") + jb(find->active));
  find->active = false;
  find->bar_shown = false;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE webview_get_find(void* /*self*/, ICoreWebView2Find** out) {
  if (g_find == nullptr) g_find = make<Find>(&find_vtbl, "Find", find_iids);
  object_add_ref(g_find);
  *out = reinterpret_cast<ICoreWebView2Find*>(g_find);
  return S_OK;
}

// ScriptDialogOpening "runs when a JavaScript dialog (alert, confirm,
// prompt, or beforeunload) displays for the webview. This event only
// triggers if the ICoreWebView2Settings::AreDefaultScriptDialogsEnabled
// property is set to FALSE"; it "suppresses dialogs or replaces default
// dialogs with custom dialogs". Accept answers OK ("Do not run this method
// to indicate cancel"); prompt() returns ResultText after Accept and null
// without; a deferral completes the event later. The page's script waits
// until then; the answer is logged once the event has completed.
struct ScriptDialogArgs {
  Object header;
  COREWEBVIEW2_SCRIPT_DIALOG_KIND kind = COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
  std::wstring uri;
  std::wstring message;
  std::wstring default_text;
  std::wstring result_text;
  bool accepted = false;
  Deferral* deferral = nullptr;
};
ICoreWebView2ScriptDialogOpeningEventArgsVtbl script_dialog_args_vtbl;
const IID* const script_dialog_args_iids[] = {&IID_ICoreWebView2ScriptDialogOpeningEventArgs,
                                              nullptr};
const char* const script_dialog_kinds[] = {"alert", "confirm", "prompt", "beforeunload"};

HRESULT STDMETHODCALLTYPE script_dialog_get_uri(void* self, LPWSTR* out) {
  *out = task_string(static_cast<ScriptDialogArgs*>(self)->uri);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE script_dialog_get_kind(void* self, COREWEBVIEW2_SCRIPT_DIALOG_KIND* out) {
  *out = static_cast<ScriptDialogArgs*>(self)->kind;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE script_dialog_get_message(void* self, LPWSTR* out) {
  *out = task_string(static_cast<ScriptDialogArgs*>(self)->message);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE script_dialog_accept(void* self) {
  static_cast<ScriptDialogArgs*>(self)->accepted = true;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE script_dialog_get_default_text(void* self, LPWSTR* out) {
  *out = task_string(static_cast<ScriptDialogArgs*>(self)->default_text);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE script_dialog_get_result_text(void* self, LPWSTR* out) {
  *out = task_string(static_cast<ScriptDialogArgs*>(self)->result_text);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE script_dialog_put_result_text(void* self, LPCWSTR value) {
  static_cast<ScriptDialogArgs*>(self)->result_text = value != nullptr ? value : L"";
  return S_OK;
}
HRESULT STDMETHODCALLTYPE script_dialog_get_deferral(void* self, ICoreWebView2Deferral** out) {
  auto* args = static_cast<ScriptDialogArgs*>(self);
  if (args->deferral == nullptr) args->deferral = new_deferral();
  return take_deferral(args->deferral, out);
}

// What the page's script gets back: alert nothing, confirm and beforeunload
// whether OK was chosen, prompt the text or null.
void log_script_dialog_answer(ScriptDialogArgs* args) {
  std::string value = "null";
  if (args->kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM ||
      args->kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD) {
    value = jb(args->accepted);
  } else if (args->kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT && args->accepted) {
    value = jw(args->result_text);
  }
  log_line(std::string("\"event\":\"script-dialog-answered\",\"kind\":\"") +
           script_dialog_kinds[args->kind] + "\",\"value\":" + value);
}

void script_dialog_completed(void* argument) {
  log_script_dialog_answer(static_cast<ScriptDialogArgs*>(argument));
}

// The action "script-dialog" with the kind, the message and, for a prompt,
// its default text.
void page_script_dialog(WebView* webview, const std::vector<std::wstring>& f) {
  auto* args = make<ScriptDialogArgs>(&script_dialog_args_vtbl, "ScriptDialogOpeningEventArgs",
                                      script_dialog_args_iids);
  for (int kind = 0; kind < 4; ++kind) {
    if (wide(script_dialog_kinds[kind]) == f[1]) {
      args->kind = static_cast<COREWEBVIEW2_SCRIPT_DIALOG_KIND>(kind);
    }
  }
  args->uri = webview->document;
  // "empty for beforeunload"
  if (args->kind != COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD && f.size() >= 3) {
    args->message = f[2];
  }
  if (f.size() >= 4) args->default_text = f[3];
  if (g_AreDefaultScriptDialogsEnabled) {
    // The runtime's own dialog, titled with the page's origin; not drawn.
    log_line(std::string("\"event\":\"default-script-dialog\",\"kind\":\"") +
             script_dialog_kinds[args->kind] + "\"");
    return;
  }
  log_line(std::string("\"event\":\"ScriptDialogOpening\",\"kind\":\"") +
           script_dialog_kinds[args->kind] +
           "\",\"handlers\":" + std::to_string(subscribers(webview, "ScriptDialogOpening")));
  raise(webview, "ScriptDialogOpening", webview, args);
  if (args->deferral != nullptr && !args->deferral->completed) {
    args->deferral->then = &script_dialog_completed;
    args->deferral->then_argument = args;
    return;
  }
  log_script_dialog_answer(args);
}

BOOL CALLBACK add_dialog(HWND hwnd, LPARAM out) {
  HWND parent = g_controller != nullptr ? g_controller->parent : nullptr;
  if (!IsWindowVisible(hwnd) || hwnd == parent) return TRUE;
  wchar_t title[256] = {};
  wchar_t klass[64] = {};
  GetWindowTextW(hwnd, title, 256);
  GetClassNameW(hwnd, klass, 64);
  std::string texts;
  for (HWND child = GetWindow(hwnd, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t text[512] = {};
    GetWindowTextW(child, text, 512);
    texts += (texts.empty() ? "" : ",") + jw(text);
  }
  auto* list = reinterpret_cast<std::string*>(out);
  *list += std::string(list->empty() ? "" : ",") + "{\"title\":" + jw(title) +
           ",\"class\":" + jw(klass) +
           ",\"owned_by_window\":" + jb(parent != nullptr && GetWindow(hwnd, GW_OWNER) == parent) +
           ",\"texts\":[" + texts + "]}";
  return TRUE;
}

// The test's probe (not the runtime's): the thread's visible windows other
// than the program's window, with their titles, classes, owners and the
// texts of their controls.
void probe_dialogs() {
  std::string list;
  EnumThreadWindows(GetCurrentThreadId(), &add_dialog, reinterpret_cast<LPARAM>(&list));
  log_line("\"event\":\"dialogs\",\"dialogs\":[" + list + "]");
}

BOOL CALLBACK first_dialog(HWND hwnd, LPARAM out) {
  wchar_t klass[16] = {};
  GetClassNameW(hwnd, klass, 16);
  if (!IsWindowVisible(hwnd) || std::wstring(klass) != L"#32770") return TRUE;
  *reinterpret_cast<HWND*>(out) = hwnd;
  return FALSE;
}

// The test's probe: the user answers the open dialog, OK or Cancel, after
// typing `text` into its field where one is given.
void answer_dialog(const std::vector<std::wstring>& f) {
  HWND dialog = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), &first_dialog, reinterpret_cast<LPARAM>(&dialog));
  log_line(std::string("\"event\":\"answer-dialog\",\"found\":") + jb(dialog != nullptr));
  if (dialog == nullptr) return;
  if (f.size() >= 3) {
    if (HWND field = FindWindowExW(dialog, nullptr, L"Edit", nullptr)) {
      SetWindowTextW(field, f[2].c_str());
    }
  }
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(f[1] == L"ok" ? IDOK : IDCANCEL, BN_CLICKED), 0);
}

// ------------------------------------------------------- page actions ----

size_t g_actions_read = 0;

std::vector<std::wstring> fields_of(const std::string& line) {
  std::vector<std::wstring> out;
  size_t start = 0;
  while (true) {
    const size_t tab = line.find('\t', start);
    out.push_back(
        wide(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start)));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return out;
}

void page_new_window(WebView* webview, const std::wstring& uri) {
  auto* args = make<NewWindowArgs>(&new_window_args_vtbl, "NewWindowRequestedEventArgs",
                                   new_window_args_iids);
  args->uri = uri;
  args->deferral = new_deferral();
  const int handlers = subscribers(webview, "NewWindowRequested");
  raise(webview, "NewWindowRequested", webview, args);
  wait_for_deferral(args->deferral);
  // Unhandled and without a window of the host's, the runtime opens a
  // window of its own.
  const bool opened = args->new_window != nullptr || !args->handled;
  log_line("\"event\":\"NewWindowRequested\",\"uri\":" + jw(uri) +
           ",\"handlers\":" + std::to_string(handlers) + ",\"handled\":" + jb(args->handled) +
           ",\"new_window_set\":" + jb(args->new_window != nullptr) + ",\"opened\":" + jb(opened));
}

void page_download(WebView* webview, const std::wstring& uri, const std::wstring& proposed) {
  auto* operation = make<Download>(&download_vtbl, "DownloadOperation", download_iids);
  operation->uri = uri;
  operation->result_path = proposed;
  auto* args =
      make<DownloadArgs>(&download_args_vtbl, "DownloadStartingEventArgs", download_args_iids);
  args->operation = operation;
  args->result_path = proposed;
  args->deferral = new_deferral();
  const int handlers = subscribers(webview, "DownloadStarting");
  log_line("\"event\":\"DownloadStarting-raised\",\"uri\":" + jw(uri) +
           ",\"proposed\":" + jw(proposed));
  raise(webview, "DownloadStarting", webview, args);
  wait_for_deferral(args->deferral);
  log_line("\"event\":\"DownloadStarting\",\"uri\":" + jw(uri) + ",\"proposed\":" + jw(proposed) +
           ",\"handlers\":" + std::to_string(handlers) + ",\"cancel\":" + jb(args->cancel) +
           ",\"handled\":" + jb(args->handled) + ",\"result_path\":" + jw(args->result_path) +
           ",\"state_handlers\":" + std::to_string(subscribers(operation, "StateChanged")));
  if (args->cancel) {
    operation->state = COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
    operation->reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED;
  } else {
    operation->result_path = args->result_path;
    operation->reason = write_download(*operation);
    operation->state = operation->reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE
                           ? COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED
                           : COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
  }
  log_line("\"event\":\"DownloadStateChanged\",\"uri\":" + jw(uri) +
           ",\"state\":" + std::to_string(static_cast<int>(operation->state)) +
           ",\"reason\":" + std::to_string(static_cast<int>(operation->reason)) +
           ",\"path\":" + jw(operation->result_path));
  raise(operation, "StateChanged", operation, nullptr);
  log_line("\"event\":\"DownloadStateChanged-handled\",\"uri\":" + jw(uri) + ",\"proposed\":" +
           jw(proposed) + ",\"partial_left\":" + jb(!operation->partial_path.empty()));
}

struct EnvironmentTask;
EnvironmentTask* g_held_environment = nullptr;
void run_environment_created(void* argument);

void run_browser_exited(void* argument);

// Raises ProcessFailed of the kind `kind`, logged as `what`.
void raise_process_failed(WebView* webview, COREWEBVIEW2_PROCESS_FAILED_KIND kind,
                          const char* what) {
  auto* args = make<FailedArgs>(&failed_args_vtbl, "ProcessFailedEventArgs", failed_args_iids);
  args->kind = kind;
  log_line(std::string("\"event\":\"ProcessFailed\",\"kind\":\"") + what +
           "\",\"handlers\":" + std::to_string(subscribers(webview, "ProcessFailed")));
  raise(webview, "ProcessFailed", webview, args);
}

void run_action(const std::string& line) {
  WebView* webview = g_webview;
  const std::vector<std::wstring> f = fields_of(line);
  log_line("\"action\":" + jw(wide(line)) + ",\"webview\":" + jb(webview != nullptr));
  if (f[0] == L"release-environment") {
    if (g_held_environment != nullptr) post(&run_environment_created, g_held_environment);
    g_held_environment = nullptr;
    log_line("\"action-done\":" + jw(wide(line)));
    return;
  }
  if (webview == nullptr) return;
  ++g_busy;
  const std::wstring& verb = f[0];
  if (verb == L"navigate" && f.size() >= 2) {
    navigate(webview, f[1], L"", TRUE);
  } else if (verb == L"redirect" && f.size() >= 3) {
    navigate(webview, f[1], f[2], TRUE);
  } else if (verb == L"frame" && f.size() >= 2) {
    navigation_starting(webview, "FrameNavigationStarting", f[1], webview->next_navigation++, FALSE,
                        FALSE);
  } else if (verb == L"request" && f.size() >= 4) {
    // A fifth field: the origin of the frame whose document makes it
    // ("null" for an opaque one); none for the main frame.
    page_request(webview, f[1], static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(_wtoi(f[2].c_str())),
                 static_cast<COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS>(_wtoi(f[3].c_str())),
                 f.size() >= 5 ? f[4] : L"");
  } else if (verb == L"websocket" && f.size() >= 2) {
    // The runtime raises no WebResourceRequested for a WebSocket's
    // connection (the runtime's feedback tracker, MicrosoftEdge/WebView2Feedback
    // #685 and #4303, the latter open): it goes to
    // the network, or the proxy, whatever the filters say.
    connect(f[1], ",\"kind\":\"websocket\"");
  } else if (verb == L"webrtc" && f.size() >= 2) {
    page_webrtc(f[1]);
  } else if (verb == L"new-window" && f.size() >= 2) {
    page_new_window(webview, f[1]);
  } else if (verb == L"download" && f.size() >= 3) {
    page_download(webview, f[1], f[2]);
  } else if (verb == L"browser-exited") {
    raise_process_failed(webview, COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED,
                         "browser process exited");
    // Its processes are gone: the environment says so too.
    post(&run_browser_exited, nullptr);
  } else if (verb == L"render-exited") {
    // The main frame's render process has ended. The runtime creates a new
    // one and shows an error page in it; the host may call Reload to
    // recover (COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED in
    // the runtime's reference). The error page itself is not modelled: the
    // reference does not say which events it raises.
    raise_process_failed(webview, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
                         "render process exited");
  } else if (verb == L"render-unresponsive") {
    // The main frame's render process does not answer (a long-running
    // script, an endless loop); the runtime raises this every few seconds
    // until it answers again, which the test plays by repeating the action
    // (COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE in the
    // runtime's reference).
    raise_process_failed(webview, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE,
                         "render process unresponsive");
  } else if (verb == L"key" && f.size() >= 2) {
    page_key(f[1]);
  } else if (verb == L"keys") {
    page_steps(std::vector<std::wstring>(f.begin() + 1, f.end()));
  } else if (verb == L"menu") {
    probe_menu();
  } else if (verb == L"window") {
    probe_window();
  } else if (verb == L"minimize" || verb == L"restore") {
    // The user's title-bar button (or the taskbar's), not the runtime's.
    if (g_controller != nullptr && g_controller->parent != nullptr) {
      ShowWindow(g_controller->parent, verb == L"minimize" ? SW_MINIMIZE : SW_RESTORE);
    }
    log_line(verb == L"minimize" ? "\"event\":\"minimized\"" : "\"event\":\"restored\"");
  } else if (verb == L"reload") {
    navigate(webview, webview->document, L"", FALSE, COREWEBVIEW2_NAVIGATION_KIND_RELOAD);
  } else if (verb == L"back" || verb == L"forward") {
    if (!go(webview, verb == L"back" ? -1 : 1, true)) log_line("\"event\":\"no-history-entry\"");
  } else if (verb == L"history") {
    BOOL back = FALSE;
    BOOL forward = FALSE;
    webview_can_go_back(webview, &back);
    webview_can_go_forward(webview, &forward);
    log_line("\"event\":\"history\"," + history_json(webview) + ",\"can_go_back\":" + jb(back) +
             ",\"can_go_forward\":" + jb(forward));
  } else if (verb == L"script-dialog" && f.size() >= 2) {
    page_script_dialog(webview, f);
  } else if (verb == L"dialogs") {
    probe_dialogs();
  } else if (verb == L"answer-dialog" && f.size() >= 2) {
    answer_dialog(f);
  } else if (verb == L"settings") {
    log_line("\"event\":\"settings\",\"values\":" + settings_json());
  } else if (verb == L"context-menu" && f.size() >= 2) {
    page_context_menu(webview, f[1]);
  } else if (verb == L"permission" && f.size() >= 2) {
    // The page asks for what the kind (COREWEBVIEW2_PERMISSION_KIND's value)
    // names. Pointer lock and full screen are no kind: the runtime asks no
    // one for them.
    auto* args = make<PermissionArgs>(&permission_args_vtbl, "PermissionRequestedEventArgs",
                                      permission_args_iids);
    args->kind = static_cast<COREWEBVIEW2_PERMISSION_KIND>(_wtoi(f[1].c_str()));
    args->uri = webview->document;
    const int handlers = subscribers(webview, "PermissionRequested");
    raise(webview, "PermissionRequested", webview, args);
    log_line("\"event\":\"PermissionRequested\",\"kind\":" +
             std::to_string(static_cast<int>(args->kind)) +
             ",\"handlers\":" + std::to_string(handlers) +
             ",\"state\":" + std::to_string(static_cast<int>(args->state)) +
             ",\"prompt\":" + jb(args->state == COREWEBVIEW2_PERMISSION_STATE_DEFAULT));
  } else if (verb == L"pdf" && f.size() >= 2) {
    // The page goes to a PDF (f[1]), which the runtime shows in its
    // built-in viewer: the navigation and the PDF's request are the page's
    // own; the viewer's page and resources come from inside the runtime,
    // under its extension scheme, and are put to the program only where a
    // filter takes them (never, by the rule in `filtered`).
    navigate(webview, f[1], L"", TRUE);
    for (const wchar_t* resource :
         {L"chrome-extension://mhjfbmdgcfjbbpaeojofohoefgiehjai/index.html",
          L"chrome-extension://mhjfbmdgcfjbbpaeojofohoefgiehjai/pdf_viewer_wrapper.js"}) {
      bool refused = false;
      if (filtered(webview, resource, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL)) {
        refused = web_resource_requested(webview, resource);
      }
      log_line("\"event\":\"viewer-resource\",\"uri\":" + jw(resource) +
               ",\"answered_by_program\":" + jb(refused));
    }
  } else if (verb == L"full-screen" && f.size() >= 2) {
    // The page's requestFullscreen (1) or exitFullscreen, or Escape (0): the
    // runtime raises ContainsFullScreenElementChanged and leaves the window
    // to the host, which "can" make it fill the screen
    // (add_ContainsFullScreenElementChanged in the runtime's reference);
    // the webview itself only fills its bounds.
    g_full_screen = f[1] == L"1" ? TRUE : FALSE;
    log_line(std::string("\"event\":\"ContainsFullScreenElementChanged\",\"contains\":") +
             jb(g_full_screen) + ",\"handlers\":" +
             std::to_string(subscribers(webview, "ContainsFullScreenElementChanged")));
    raise(webview, "ContainsFullScreenElementChanged", webview, nullptr);
  } else if (verb == L"window-close") {
    // The page ran window.close(): the runtime raises WindowCloseRequested
    // (its arguments are null) and leaves closing to the host.
    log_line("\"event\":\"WindowCloseRequested\",\"handlers\":" +
             std::to_string(subscribers(webview, "WindowCloseRequested")));
    raise(webview, "WindowCloseRequested", webview, nullptr);
  } else if (verb == L"release" && webview->holding) {
    webview->holding = false;
    simple_event(webview, "DOMContentLoaded", &content_args_vtbl, "DOMContentLoadedEventArgs",
                 content_args_iids, webview->held_id);
    navigation_completed(webview, webview->held_id, TRUE, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN,
                         200);
  }
  log_line("\"action-done\":" + jw(wide(line)));
  --g_busy;
}

void poll_actions() {
  const std::string text = read_file(g_folder + L"standin-actions.txt");
  while (g_actions_read < text.size()) {
    const size_t end = text.find('\n', g_actions_read);
    if (end == std::string::npos) return;  // the rest is still being written
    std::string line = text.substr(g_actions_read, end - g_actions_read);
    g_actions_read = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) run_action(line);
    if (g_busy != 0) return;
  }
}

// ------------------------------------------------------ tables and init ----

void init_tables() {
  fill(deferral_vtbl);
  SET(deferral_vtbl, Complete, &deferral_complete);

  fill(request_headers_vtbl);
  SET(request_headers_vtbl, GetHeader, &headers_get);
  SET(request_headers_vtbl, Contains, &headers_contains);
  fill(response_headers_vtbl);
  SET(response_headers_vtbl, AppendHeader, &headers_append);
  SET(response_headers_vtbl, Contains, &headers_contains);
  SET(response_headers_vtbl, GetHeader, &headers_get);

  fill(response_vtbl);
  SET(response_vtbl, put_Content, &response_put_content);
  SET(response_vtbl, get_Headers, &response_get_headers);
  SET(response_vtbl, put_StatusCode, &response_put_status);
  SET(response_vtbl, get_StatusCode, &response_get_status);

  fill(request_vtbl);
  SET(request_vtbl, get_Uri, &request_get_uri);
  SET(request_vtbl, get_Method, &request_get_method);
  SET(request_vtbl, get_Headers, &request_get_headers);
  SET(request_vtbl, get_Content, &request_get_content);

  fill(resource_args_vtbl);
  SET(resource_args_vtbl, get_Request, &resource_get_request);
  SET(resource_args_vtbl, get_Response, &resource_get_response);
  SET(resource_args_vtbl, put_Response, &resource_put_response);
  SET(resource_args_vtbl, GetDeferral, &resource_get_deferral);
  SET(resource_args_vtbl, get_ResourceContext, &resource_get_context);
  SET(resource_args_vtbl, get_RequestedSourceKind, &resource_get_source_kinds);

  fill(navigation_args_vtbl);
  SET(navigation_args_vtbl, get_Uri, &navigation_get_uri);
  SET(navigation_args_vtbl, get_IsUserInitiated, &navigation_get_user_initiated);
  SET(navigation_args_vtbl, get_IsRedirected, &navigation_get_redirected);
  SET(navigation_args_vtbl, get_RequestHeaders, &navigation_get_headers);
  SET(navigation_args_vtbl, get_Cancel, &navigation_get_cancel);
  SET(navigation_args_vtbl, put_Cancel, &navigation_put_cancel);
  SET(navigation_args_vtbl, get_NavigationId, &navigation_get_id);
  SET(navigation_args_vtbl, get_NavigationKind, &navigation_get_kind);

  fill(content_args_vtbl);
  SET(content_args_vtbl, get_IsErrorPage, &load_get_false);
  SET(content_args_vtbl, get_NavigationId, &load_get_id);
  fill(completed_args_vtbl);
  SET(completed_args_vtbl, get_IsSuccess, &load_get_success);
  SET(completed_args_vtbl, get_WebErrorStatus, &load_get_status);
  SET(completed_args_vtbl, get_NavigationId, &load_get_id);
  SET(completed_args_vtbl, get_HttpStatusCode, &load_get_http_status);
  fill(source_args_vtbl);
  SET(source_args_vtbl, get_IsNewDocument, &load_get_false);

  fill(new_window_args_vtbl);
  SET(new_window_args_vtbl, get_Uri, &new_window_get_uri);
  SET(new_window_args_vtbl, put_NewWindow, &new_window_put_new_window);
  SET(new_window_args_vtbl, get_NewWindow, &new_window_get_new_window);
  SET(new_window_args_vtbl, put_Handled, &new_window_put_handled);
  SET(new_window_args_vtbl, get_Handled, &new_window_get_handled);
  SET(new_window_args_vtbl, get_IsUserInitiated, &new_window_get_user_initiated);
  SET(new_window_args_vtbl, GetDeferral, &new_window_get_deferral);
  SET(new_window_args_vtbl, get_Name, &new_window_get_name);
  SET(new_window_args_vtbl, get_WindowFeatures, &new_window_get_features);

  fill(features_vtbl);
  SET(features_vtbl, get_HasPosition, &features_true);
  SET(features_vtbl, get_HasSize, &features_true);
  SET(features_vtbl, get_Left, &features_left);
  SET(features_vtbl, get_Top, &features_top);
  SET(features_vtbl, get_Height, &features_height);
  SET(features_vtbl, get_Width, &features_width);
  SET(features_vtbl, get_ShouldDisplayMenuBar, &features_false);
  SET(features_vtbl, get_ShouldDisplayStatus, &features_false);
  SET(features_vtbl, get_ShouldDisplayToolbar, &features_false);
  SET(features_vtbl, get_ShouldDisplayScrollBars, &features_true);

  fill(permission_args_vtbl);
  SET(permission_args_vtbl, get_Uri, &permission_uri);
  SET(permission_args_vtbl, get_PermissionKind, &permission_kind);
  SET(permission_args_vtbl, get_IsUserInitiated, &permission_user_initiated);
  SET(permission_args_vtbl, get_State, &permission_get_state);
  SET(permission_args_vtbl, put_State, &permission_put_state);
  fill(failed_args_vtbl);
  SET(failed_args_vtbl, get_ProcessFailedKind, &failed_kind);
  SET(failed_args_vtbl, get_Reason, &failed_reason);
  SET(failed_args_vtbl, get_ExitCode, &failed_exit_code);
  SET(failed_args_vtbl, get_ProcessDescription, &failed_description);

  fill(download_vtbl);
  SET_EVENT(download_vtbl, download, StateChanged);
  SET_EVENT(download_vtbl, download, BytesReceivedChanged);
  SET_EVENT(download_vtbl, download, EstimatedEndTimeChanged);
  SET(download_vtbl, get_Uri, &download_get_uri);
  SET(download_vtbl, get_ResultFilePath, &download_get_result_path);
  SET(download_vtbl, get_State, &download_get_state);
  SET(download_vtbl, get_InterruptReason, &download_get_interrupt_reason);
  SET(download_vtbl, get_MimeType, &download_get_mime_type);
  SET(download_vtbl, Cancel, &download_cancel);

  fill(download_args_vtbl);
  SET(download_args_vtbl, get_DownloadOperation, &download_args_get_operation);
  SET(download_args_vtbl, get_Cancel, &download_args_get_cancel);
  SET(download_args_vtbl, put_Cancel, &download_args_put_cancel);
  SET(download_args_vtbl, get_ResultFilePath, &download_args_get_path);
  SET(download_args_vtbl, put_ResultFilePath, &download_args_put_path);
  SET(download_args_vtbl, get_Handled, &download_args_get_handled);
  SET(download_args_vtbl, put_Handled, &download_args_put_handled);
  SET(download_args_vtbl, GetDeferral, &download_args_get_deferral);

  fill(settings_vtbl);
  SET_BOOL_SETTING(IsScriptEnabled);
  SET_BOOL_SETTING(IsWebMessageEnabled);
  SET_BOOL_SETTING(AreDefaultScriptDialogsEnabled);
  SET_BOOL_SETTING(IsStatusBarEnabled);
  SET_BOOL_SETTING(AreDevToolsEnabled);
  SET_BOOL_SETTING(AreDefaultContextMenusEnabled);
  SET_BOOL_SETTING(AreHostObjectsAllowed);
  SET_BOOL_SETTING(IsZoomControlEnabled);
  SET_BOOL_SETTING(IsBuiltInErrorPageEnabled);
  SET_BOOL_SETTING(AreBrowserAcceleratorKeysEnabled);
  SET_BOOL_SETTING(IsPasswordAutosaveEnabled);
  SET_BOOL_SETTING(IsGeneralAutofillEnabled);
  SET_BOOL_SETTING(IsPinchZoomEnabled);
  SET_BOOL_SETTING(IsSwipeNavigationEnabled);
  SET_BOOL_SETTING(IsReputationCheckingRequired);
  SET_BOOL_SETTING(IsNonClientRegionSupportEnabled);

  fill(menu_item_vtbl);
  SET(menu_item_vtbl, get_Name, &menu_item_name);
  SET(menu_item_vtbl, get_Label, &menu_item_label);
  SET(menu_item_vtbl, get_CommandId, &menu_item_command);
  SET(menu_item_vtbl, get_Kind, &menu_item_kind);
  SET(menu_item_vtbl, get_IsEnabled, &menu_item_enabled);
  SET(menu_item_vtbl, get_Children, &menu_item_children);
  fill(menu_items_vtbl);
  SET(menu_items_vtbl, get_Count, &menu_items_count);
  SET(menu_items_vtbl, GetValueAtIndex, &menu_items_get);
  SET(menu_items_vtbl, RemoveValueAtIndex, &menu_items_remove);
  SET(menu_items_vtbl, InsertValueAtIndex, &menu_items_insert);
  fill(menu_target_vtbl);
  SET(menu_target_vtbl, get_Kind, &menu_target_kind);
  SET(menu_target_vtbl, get_IsEditable, &menu_target_editable);
  fill(menu_args_vtbl);
  SET(menu_args_vtbl, get_MenuItems, &menu_args_items);
  SET(menu_args_vtbl, get_ContextMenuTarget, &menu_args_target);
  SET(menu_args_vtbl, put_Handled, &menu_args_put_handled);
  SET(menu_args_vtbl, get_Handled, &menu_args_get_handled);
  SET(menu_args_vtbl, GetDeferral, &menu_args_deferral);

  fill(webview_vtbl);
  SET(webview_vtbl, get_Settings, &webview_get_settings);
  SET(webview_vtbl, get_Source, &webview_get_source);
  SET(webview_vtbl, Navigate, &webview_navigate);
  SET(webview_vtbl, NavigateToString, &webview_navigate_to_string);
  SET(webview_vtbl, Reload, &webview_reload);
  SET(webview_vtbl, Stop, &webview_stop);
  SET(webview_vtbl, ExecuteScript, &webview_execute_script);
  SET(webview_vtbl, AddScriptToExecuteOnDocumentCreated, &webview_add_script_on_created);
  SET(webview_vtbl, get_BrowserProcessId, &webview_get_process_id);
  SET(webview_vtbl, get_CanGoBack, &webview_can_go_back);
  SET(webview_vtbl, get_CanGoForward, &webview_can_go_forward);
  SET(webview_vtbl, GoBack, &webview_go_back);
  SET(webview_vtbl, GoForward, &webview_go_forward);
  SET(webview_vtbl, CallDevToolsProtocolMethod, &webview_call_devtools);
  SET(webview_vtbl, get_ContainsFullScreenElement, &webview_contains_full_screen);
  SET(webview_vtbl, get_DocumentTitle, &webview_get_title);
  SET(webview_vtbl, get_Environment, &webview_get_environment);
  SET(webview_vtbl, AddWebResourceRequestedFilter, &webview_add_filter);
  SET(webview_vtbl, AddWebResourceRequestedFilterWithRequestSourceKinds, &webview_add_filter_kinds);
  SET(webview_vtbl, ShowPrintUI, &webview_show_print_ui);
  SET(webview_vtbl, get_Find, &webview_get_find);
  fill(find_vtbl);
  SET(find_vtbl, get_ActiveMatchIndex, &find_get_active_index);
  SET(find_vtbl, get_MatchCount, &find_get_match_count);
  SET_EVENT(find_vtbl, find, ActiveMatchIndexChanged);
  SET_EVENT(find_vtbl, find, MatchCountChanged);
  SET(find_vtbl, Start, &find_start);
  SET(find_vtbl, FindNext, &find_next);
  SET(find_vtbl, FindPrevious, &find_previous);
  SET(find_vtbl, Stop, &find_stop);
  fill(find_options_vtbl);
  SET(find_options_vtbl, get_FindTerm, &find_options_get_term);
  SET(find_options_vtbl, put_FindTerm, &find_options_put_term);
  SET_FIND_OPTION(IsCaseSensitive);
  SET_FIND_OPTION(ShouldHighlightAllMatches);
  SET_FIND_OPTION(ShouldMatchWord);
  SET_FIND_OPTION(SuppressDefaultFindDialog);
  fill(script_dialog_args_vtbl);
  SET(script_dialog_args_vtbl, get_Uri, &script_dialog_get_uri);
  SET(script_dialog_args_vtbl, get_Kind, &script_dialog_get_kind);
  SET(script_dialog_args_vtbl, get_Message, &script_dialog_get_message);
  SET(script_dialog_args_vtbl, Accept, &script_dialog_accept);
  SET(script_dialog_args_vtbl, get_DefaultText, &script_dialog_get_default_text);
  SET(script_dialog_args_vtbl, get_ResultText, &script_dialog_get_result_text);
  SET(script_dialog_args_vtbl, put_ResultText, &script_dialog_put_result_text);
  SET(script_dialog_args_vtbl, GetDeferral, &script_dialog_get_deferral);
  SET_EVENT(webview_vtbl, webview, NavigationStarting);
  SET_EVENT(webview_vtbl, webview, ContentLoading);
  SET_EVENT(webview_vtbl, webview, SourceChanged);
  SET_EVENT(webview_vtbl, webview, HistoryChanged);
  SET_EVENT(webview_vtbl, webview, NavigationCompleted);
  SET_EVENT(webview_vtbl, webview, FrameNavigationStarting);
  SET_EVENT(webview_vtbl, webview, FrameNavigationCompleted);
  SET_EVENT(webview_vtbl, webview, ScriptDialogOpening);
  SET_EVENT(webview_vtbl, webview, PermissionRequested);
  SET_EVENT(webview_vtbl, webview, ProcessFailed);
  SET_EVENT(webview_vtbl, webview, WebMessageReceived);
  SET_EVENT(webview_vtbl, webview, NewWindowRequested);
  SET_EVENT(webview_vtbl, webview, DocumentTitleChanged);
  SET_EVENT(webview_vtbl, webview, ContainsFullScreenElementChanged);
  SET_EVENT(webview_vtbl, webview, WebResourceRequested);
  SET_EVENT(webview_vtbl, webview, WindowCloseRequested);
  SET_EVENT(webview_vtbl, webview, WebResourceResponseReceived);
  SET_EVENT(webview_vtbl, webview, DOMContentLoaded);
  SET_EVENT(webview_vtbl, webview, FrameCreated);
  SET_EVENT(webview_vtbl, webview, DownloadStarting);
  SET_EVENT(webview_vtbl, webview, ContextMenuRequested);
  SET_EVENT(webview_vtbl, webview, StatusBarTextChanged);
  SET_EVENT(webview_vtbl, webview, LaunchingExternalUriScheme);
  SET_EVENT(webview_vtbl, webview, BasicAuthenticationRequested);
  SET_EVENT(webview_vtbl, webview, ServerCertificateErrorDetected);

  fill(controller_options_vtbl);
  SET(controller_options_vtbl, put_ProfileName, &options_put_profile);
  SET(controller_options_vtbl, get_ProfileName, &options_get_profile);
  SET(controller_options_vtbl, put_IsInPrivateModeEnabled, &options_put_in_private);
  SET(controller_options_vtbl, get_IsInPrivateModeEnabled, &options_get_in_private);
  SET(controller_options_vtbl, put_ScriptLocale, &options_put_locale);
  SET(controller_options_vtbl, get_ScriptLocale, &options_get_locale);

  fill(key_args_vtbl);
  SET(key_args_vtbl, get_KeyEventKind, &key_get_kind);
  SET(key_args_vtbl, get_VirtualKey, &key_get_key);
  SET(key_args_vtbl, get_KeyEventLParam, &key_get_lparam);
  SET(key_args_vtbl, get_PhysicalKeyStatus, &key_get_status);
  SET(key_args_vtbl, get_Handled, &key_get_handled);
  SET(key_args_vtbl, put_Handled, &key_put_handled);

  fill(controller_vtbl);
  SET(controller_vtbl, get_IsVisible, &controller_get_visible);
  SET(controller_vtbl, put_IsVisible, &controller_put_visible);
  SET(controller_vtbl, get_Bounds, &controller_get_bounds);
  SET(controller_vtbl, put_Bounds, &controller_put_bounds);
  SET(controller_vtbl, get_ZoomFactor, &controller_get_zoom);
  SET(controller_vtbl, put_ZoomFactor, &controller_put_zoom);
  SET(controller_vtbl, get_ParentWindow, &controller_get_parent);
  SET(controller_vtbl, put_ParentWindow, &controller_put_parent);
  SET(controller_vtbl, NotifyParentWindowPositionChanged, &controller_notify_moved);
  SET(controller_vtbl, MoveFocus, &controller_move_focus);
  SET(controller_vtbl, Close, &controller_close);
  SET(controller_vtbl, get_CoreWebView2, &controller_get_webview);
  SET(controller_vtbl, put_DefaultBackgroundColor, &controller_put_background);
  SET(controller_vtbl, put_AllowExternalDrop, &controller_put_external_drop);
  SET(controller_vtbl, get_AllowExternalDrop, &controller_get_external_drop);
  SET_EVENT(controller_vtbl, controller, ZoomFactorChanged);
  SET_EVENT(controller_vtbl, controller, MoveFocusRequested);
  SET_EVENT(controller_vtbl, controller, GotFocus);
  SET_EVENT(controller_vtbl, controller, LostFocus);
  SET_EVENT(controller_vtbl, controller, AcceleratorKeyPressed);

  fill(environment_vtbl);
  SET(environment_vtbl, CreateCoreWebView2Controller, &environment_create_controller);
  SET(environment_vtbl, CreateWebResourceResponse, &environment_create_response);
  SET(environment_vtbl, get_BrowserVersionString, &environment_get_version);
  SET(environment_vtbl, get_UserDataFolder, &environment_get_user_data_folder);
  SET(environment_vtbl, CreateCoreWebView2ControllerOptions,
      &environment_create_controller_options);
  SET(environment_vtbl, CreateCoreWebView2ControllerWithOptions,
      &environment_create_controller_with_options);
  SET_EVENT(environment_vtbl, environment, NewBrowserVersionAvailable);
  SET_EVENT(environment_vtbl, environment, BrowserProcessExited);
  SET_EVENT(environment_vtbl, environment, ProcessInfosChanged);
  SET(environment_vtbl, CreateFindOptions, &environment_create_find_options);
}

// The error of the loader when no runtime is installed.
const HRESULT no_runtime = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

bool runtime_missing() { return config_value("environment") == "missing"; }

std::string environment_options_json(ICoreWebView2EnvironmentOptions* options) {
  if (options == nullptr) return "null";
  std::string out = "{";
  LPWSTR text = nullptr;
  auto take = [&](const char* name, HRESULT result) {
    out += std::string(out.size() > 1 ? "," : "") + "\"" + name +
           "\":" + (SUCCEEDED(result) ? jw(text) : "\"failed\"");
    if (text != nullptr) CoTaskMemFree(text);
    text = nullptr;
  };
  take("AdditionalBrowserArguments",
       options->lpVtbl->get_AdditionalBrowserArguments(options, &text));
  take("Language", options->lpVtbl->get_Language(options, &text));
  take("TargetCompatibleBrowserVersion",
       options->lpVtbl->get_TargetCompatibleBrowserVersion(options, &text));
  BOOL flag = FALSE;
  if (SUCCEEDED(options->lpVtbl->get_AllowSingleSignOnUsingOSPrimaryAccount(options, &flag))) {
    out += std::string(",\"AllowSingleSignOnUsingOSPrimaryAccount\":") + jb(flag);
  }
  ICoreWebView2EnvironmentOptions2* options2 = nullptr;
  if (SUCCEEDED(options->lpVtbl->QueryInterface(options, IID_ICoreWebView2EnvironmentOptions2,
                                                reinterpret_cast<void**>(&options2)))) {
    if (SUCCEEDED(options2->lpVtbl->get_ExclusiveUserDataFolderAccess(options2, &flag))) {
      out += std::string(",\"ExclusiveUserDataFolderAccess\":") + jb(flag);
    }
    options2->lpVtbl->Release(options2);
  }
  return out + "}";
}

std::wstring local_app_data() {
  PWSTR folder = nullptr;
  std::wstring out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder))) out = folder;
  if (folder != nullptr) CoTaskMemFree(folder);
  return out;
}

struct EnvironmentTask {
  IUnknown* handler;
  Environment* environment;
  HRESULT result;
};
void run_environment_created(void* argument) {
  auto* task = static_cast<EnvironmentTask*>(argument);
  const bool made = SUCCEEDED(task->result);
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(task->result));
  log_line(std::string("\"event\":\"EnvironmentCreated\",\"result\":\"") +
           (made                             ? "S_OK"
            : task->result == E_ACCESSDENIED ? "E_ACCESSDENIED"
                                             : code) +
           "\",\"environment\":" + std::to_string(task->environment->number));
  complete(task->handler, task->result, made ? task->environment : nullptr);
  log_line("\"event\":\"EnvironmentCreated-handled\"");
  IUnknown_Release(task->handler);
  delete task;
}

// browser=process: the environment's browser process is a process of its
// own (standin-browser.exe beside the DLL), which holds the user data
// folder's lock file while it runs and ends a moment after the host closed
// its webview or ended: browser_linger=N milliseconds later (0 unless
// set). The runtime's documentation: BrowserProcessExited is raised "when
// the collection of WebView2 Runtime processes for the browser process of
// this environment terminate due to browser process failure or normal
// shutdown (for example, when all associated WebViews are closed), after
// all resources have been released (including the user data folder)"
// (ICoreWebView2Environment5); and a new environment on a user data folder
// that a browser process still holds while it shuts down fails with
// HRESULT_FROM_WIN32(ERROR_INVALID_STATE) (the runtime's feedback tracker,
// MicrosoftEdge/WebView2Feedback #2495, #4163 and #1991: "Starting and
// shutting down WebView2 takes time and subject to race condition"). The
// environments of one host share its browser process.
HANDLE g_browser = nullptr;
HANDLE g_browser_close = nullptr;

void run_browser_exited(void* /*argument*/) {
  // The event's arguments (the kind of exit, the process id) are not
  // modelled: the program reads none.
  log_line("\"event\":\"BrowserProcessExited\",\"handlers\":" +
           std::to_string(subscribers(g_environment, "BrowserProcessExited")));
  raise(g_environment, "BrowserProcessExited", g_environment, nullptr);
}

DWORD WINAPI watch_browser(void* process) {
  WaitForSingleObject(process, INFINITE);
  post(&run_browser_exited, nullptr);
  return 0;
}

HRESULT start_browser_process(const std::wstring& user_data_folder) {
  if (g_browser != nullptr && WaitForSingleObject(g_browser, 0) == WAIT_TIMEOUT) return S_OK;
  const std::wstring folder = user_data_folder + L"\\EBWebView";
  CreateDirectoryW(user_data_folder.c_str(), nullptr);
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring close_name =
      L"Local\\standin-browser-close-" + std::to_wstring(GetCurrentProcessId());
  if (g_browser_close == nullptr)
    g_browser_close = CreateEventW(nullptr, TRUE, FALSE, close_name.c_str());
  std::string linger = config_value("browser_linger");
  if (linger.empty()) linger = "0";
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, &inherit, 0)) return E_FAIL;
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write;
  std::wstring command = L"\"" + g_folder + L"standin-browser.exe\" \"" + folder +
                         L"\\lockfile\" " + std::to_wstring(GetCurrentProcessId()) + L" " +
                         close_name + L" " + wide(linger);
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
  CloseHandle(write);
  if (!started) {
    CloseHandle(read);
    return E_FAIL;
  }
  CloseHandle(process.hThread);
  char line[8] = {};
  DWORD got = 0;
  ReadFile(read, line, 5, &got, nullptr);
  CloseHandle(read);
  if (got == 5 && std::string(line, 5) == "held\n") {
    g_browser = process.hProcess;
    HANDLE watcher = CreateThread(nullptr, 0, &watch_browser, process.hProcess, 0, nullptr);
    if (watcher != nullptr) CloseHandle(watcher);
    return S_OK;
  }
  WaitForSingleObject(process.hProcess, 10000);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  return status == 2 ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : E_FAIL;
}

// The host closed its webview: its browser process ends, a process of its
// own a moment later (browser=process), the in-process one at once.
void browser_process_may_end() {
  if (g_browser_close != nullptr) {
    SetEvent(g_browser_close);
  } else if (g_environment != nullptr) {
    post(&run_browser_exited, nullptr);
  }
}

struct HeldEnvironment {
  EnvironmentTask* task;
  DWORD milliseconds;
};
DWORD WINAPI release_environment_later(void* argument) {
  auto* held = static_cast<HeldEnvironment*>(argument);
  Sleep(held->milliseconds);
  post(&run_environment_created, held->task);
  delete held;
  return 0;
}
// Completes the creation `milliseconds` from now, on the calling thread's
// messages, as any other.
void hold_environment(EnvironmentTask* task, DWORD milliseconds) {
  auto* held = new HeldEnvironment{task, milliseconds};
  HANDLE thread = CreateThread(nullptr, 0, &release_environment_later, held, 0, nullptr);
  if (thread == nullptr) {
    delete held;
    post(&run_environment_created, task);
    return;
  }
  CloseHandle(thread);
}

}  // namespace

extern "C" {

HRESULT WINAPI CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  const bool missing = runtime_missing();
  wchar_t module[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  // How the calling thread stands with COM: the runtime needs a
  // single-threaded apartment there.
  const HRESULT probe = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const char* apartment = probe == S_OK ? "none" : probe == S_FALSE ? "sta" : "mta";
  if (SUCCEEDED(probe)) CoUninitialize();
  log_line("\"call\":\"CreateCoreWebView2EnvironmentWithOptions\",\"browser_folder\":" +
           jw(browser_folder) + ",\"user_data_folder\":" + jw(user_data_folder) + ",\"options\":" +
           environment_options_json(options) + ",\"local_app_data\":" + jw(local_app_data()) +
           ",\"program\":" + jw(module) + ",\"apartment\":\"" + apartment + "\",\"answer\":\"" +
           (missing ? "no runtime" : "S_OK") + "\",\"windows\":" + visible_windows());
  if (missing) return no_runtime;
  if (handler == nullptr) return E_POINTER;
  g_proxy_server.clear();
  g_bypass_rules.clear();
  g_subtract_implicit = false;
  g_webrtc_policy.clear();
  LPWSTR arguments = nullptr;
  if (options != nullptr &&
      SUCCEEDED(options->lpVtbl->get_AdditionalBrowserArguments(options, &arguments)) &&
      arguments != nullptr) {
    const std::wstring text = arguments;
    CoTaskMemFree(arguments);
    g_proxy_server = argument_value(text, L"--proxy-server=");
    const std::wstring bypass = argument_value(text, L"--proxy-bypass-list=");
    size_t start = 0;
    while (start <= bypass.size() && !bypass.empty()) {
      const size_t end = bypass.find_first_of(L";,", start);
      const std::wstring rule =
          bypass.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
      if (rule == L"<-loopback>") {
        g_subtract_implicit = true;
      } else if (!rule.empty()) {
        g_bypass_rules.push_back(rule);
      }
      if (end == std::wstring::npos) break;
      start = end + 1;
    }
    g_webrtc_policy = argument_value(text, L"--force-webrtc-ip-handling-policy=");
  }
  start_event_loop_side();
  g_hold_prefix = config_value("hold");
  g_unreachable_prefix = config_value("unreachable");
  // Each call makes an environment of its own; the last made is the one
  // that webviews made from it report.
  const int number = g_environment != nullptr ? g_environment->number + 1 : 1;
  g_environment = make<Environment>(&environment_vtbl, "Environment", environment_iids);
  g_environment->user_data_folder = user_data_folder ? user_data_folder : L"";
  g_environment->number = number;
  handler->lpVtbl->AddRef(handler);
  // environment=access-denied: the runtime cannot make the user data
  // folder ("Unable to create user data folder, Access Denied", among the
  // errors the loader's reference lists for this call).
  const std::string mode = config_value("environment");
  HRESULT result = mode == "access-denied" ? E_ACCESSDENIED : S_OK;
  if (SUCCEEDED(result) && config_value("browser") == "process") {
    result = start_browser_process(g_environment->user_data_folder);
  }
  auto* task = new EnvironmentTask{reinterpret_cast<IUnknown*>(handler), g_environment, result};
  // The runtime completes the creation later, on this thread's messages
  // (the completed handler runs on the calling thread, which must pump
  // messages: CreateCoreWebView2EnvironmentWithOptions in the runtime's
  // reference); held, only once the test says so, or after the time the
  // configuration gives. How long a real runtime takes is not documented:
  // hundreds of milliseconds on a warm machine, seconds on a first start,
  // are what users report.
  if (mode == "held") {
    g_held_environment = task;
  } else if (mode.rfind("held:", 0) == 0) {
    hold_environment(task, static_cast<DWORD>(std::strtoul(mode.c_str() + 5, nullptr, 10)));
  } else {
    post(&run_environment_created, task);
  }
  return S_OK;
}

HRESULT WINAPI
CreateCoreWebView2Environment(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  log_line("\"call\":\"CreateCoreWebView2Environment\"");
  return CreateCoreWebView2EnvironmentWithOptions(nullptr, nullptr, nullptr, handler);
}

HRESULT WINAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR browser_folder,
                                                            LPWSTR* version) {
  const bool missing = runtime_missing();
  log_line("\"call\":\"GetAvailableCoreWebView2BrowserVersionString\",\"browser_folder\":" +
           jw(browser_folder) + ",\"answer\":\"" + (missing ? "no runtime" : "S_OK") +
           "\",\"windows\":" + visible_windows());
  if (version == nullptr) return E_POINTER;
  *version = nullptr;
  if (missing) return no_runtime;
  *version = task_string(L"0.0.0.0 stand-in");
  return S_OK;
}

HRESULT WINAPI GetAvailableCoreWebView2BrowserVersionStringWithOptions(
    PCWSTR browser_folder, ICoreWebView2EnvironmentOptions* /*options*/, LPWSTR* version) {
  return GetAvailableCoreWebView2BrowserVersionString(browser_folder, version);
}

HRESULT WINAPI CompareBrowserVersions(PCWSTR a, PCWSTR b, int* result) {
  log_line("\"call\":\"CompareBrowserVersions\",\"a\":" + jw(a) + ",\"b\":" + jw(b));
  if (result == nullptr) return E_POINTER;
  *result = 0;
  return S_OK;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) {
    InitializeCriticalSection(&g_log_lock);
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(instance, path, MAX_PATH);
    g_folder = path;
    g_folder.erase(g_folder.find_last_of(L'\\') + 1);
    init_tables();
    log_line("\"event\":\"loaded\",\"dll\":" + jw(path));
  }
  return TRUE;
}

}  // extern "C"
