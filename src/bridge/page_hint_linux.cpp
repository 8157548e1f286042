#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "bridge/page_hint.h"

namespace zirorez::bridge {

void prefer_large_pages(void* data, std::size_t size) {
  const long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) return;
  const auto page_size = static_cast<std::uintptr_t>(page);
  // madvise takes whole pages: only those that lie entirely in the buffer.
  const auto begin =
      (reinterpret_cast<std::uintptr_t>(data) + page_size - 1) / page_size * page_size;
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) / page_size * page_size;
  if (end <= begin) return;
  // Transparent huge pages; refused where the kernel has them off, which
  // leaves ordinary pages.
  (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace zirorez::bridge
