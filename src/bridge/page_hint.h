// A hint to the operating system for the large buffers of this folder.
#pragma once

#include <cstddef>

namespace zirorez::bridge {

// Asks the system to back the allocated memory at `data` with large pages
// where it can. The hand-off script for a 100 MiB file is about 140 MB that
// is written once from start to end; with ordinary 4 KiB pages, taking the
// tens of thousands of first-touch page faults costs more than reading and
// encoding the file. Only a hint: memory and contents are unchanged, and
// where the system has no such thing it does nothing. Per platform:
// page_hint_linux.cpp, page_hint_other.cpp.
void prefer_large_pages(void* data, std::size_t size);

}  // namespace zirorez::bridge
