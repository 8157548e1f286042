// Systems without a large-page hint for ordinary memory (Windows grants
// large pages only to accounts with a special privilege).
#include "bridge/page_hint.h"

namespace zirorez::bridge {

void prefer_large_pages(void*, std::size_t) {}

}  // namespace zirorez::bridge
