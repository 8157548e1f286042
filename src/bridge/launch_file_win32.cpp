#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "bridge/bridge.h"
#include "bridge/launch_file.h"

namespace zirorez::bridge {
namespace {

HANDLE as_handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

LaunchFile::~LaunchFile() { close(); }

LaunchFileCheck LaunchFile::open(const std::filesystem::path& path) {
  close();
  // Others may go on reading, writing, renaming or deleting the file while
  // it is read. Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open.
  // A named pipe opens as its client without waiting (a busy one fails),
  // and SECURITY_IDENTIFICATION keeps its server from acting as this user.
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | SECURITY_SQOS_PRESENT |
                      SECURITY_IDENTIFICATION,
                  nullptr);
  if (file == INVALID_HANDLE_VALUE) return LaunchFileCheck::cannot_open;
  LaunchFileCheck check = LaunchFileCheck::regular;
  BY_HANDLE_FILE_INFORMATION information{};
  // A pipe, a console or a device such as NUL or COM1 is not a disk file.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    check = LaunchFileCheck::not_regular;
  } else if (!GetFileInformationByHandle(file, &information)) {
    check = LaunchFileCheck::cannot_open;
  } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    check = LaunchFileCheck::not_regular;
  } else if ((static_cast<std::uintmax_t>(information.nFileSizeHigh) << 32 |
              information.nFileSizeLow) > max_launch_file_size) {
    check = LaunchFileCheck::too_large;
  }
  if (check != LaunchFileCheck::regular) {
    CloseHandle(file);
    return check;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  return check;
}

bool LaunchFile::is_open() const { return as_handle(handle_) != INVALID_HANDLE_VALUE; }

std::optional<std::size_t> LaunchFile::read(char* buffer, std::size_t size) {
  DWORD got = 0;
  const auto wanted = static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD));
  if (!ReadFile(as_handle(handle_), buffer, wanted, &got, nullptr)) return std::nullopt;
  return static_cast<std::size_t>(got);
}

void LaunchFile::close() {
  if (!is_open()) return;
  CloseHandle(as_handle(handle_));
  handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
}

}  // namespace zirorez::bridge
