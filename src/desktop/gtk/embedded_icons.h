// The application's icon images, built into the program as PNG files.
#pragma once

#include <cstddef>
#include <span>

namespace zirorez::desktop::gtk {

struct EmbeddedFile {
  const unsigned char* data;
  std::size_t size;
};

// The icon images in increasing size; empty when the build had none.
std::span<const EmbeddedFile> embedded_icons();

}  // namespace zirorez::desktop::gtk
