// The stand-in's browser process, for the configuration browser=process
// (standin.cpp): a process of its own, as the runtime's is, that holds the
// lock file of the user data folder while it runs, shared with no other
// opener, as the runtime's browser process holds the folder until it has
// ended. browser LOCK HOST_PID CLOSE_EVENT LINGER_MS: it ends LINGER_MS
// milliseconds after the event CLOSE_EVENT is set (the host closed its
// last webview) or the host process ended (killed, say), as the runtime's
// processes outlive their host for a moment. Exit status 2: the lock is
// held by another browser process already.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) return 1;
  HANDLE lock = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (lock == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION ? 2 : 1;
  HANDLE host =
      OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
  HANDLE close = OpenEventW(SYNCHRONIZE, FALSE, argv[3]);
  // Ready: the host waits for this line before it completes the creation.
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "held\n", 5, &written, nullptr);
  HANDLE waits[2];
  DWORD count = 0;
  if (host != nullptr) waits[count++] = host;
  if (close != nullptr) waits[count++] = close;
  if (count > 0) WaitForMultipleObjects(count, waits, FALSE, INFINITE);
  Sleep(static_cast<DWORD>(std::wcstoul(argv[4], nullptr, 10)));
  CloseHandle(lock);
  return 0;
}
