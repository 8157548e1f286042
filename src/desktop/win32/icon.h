// The application icon on Windows: icon group 32512 of the running
// executable's resources, as an RGBA image and as a window icon.
#pragma once

#include <windows.h>

#include <optional>
#include <vector>

namespace zirorez::desktop::win32 {

inline constexpr int icon_resource = 32512;

// A 32-bit image: `rgba` holds width * height pixels, rows top to bottom,
// four bytes each (red, green, blue, alpha), not premultiplied.
struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;
};

// The icon group loaded at `size` x `size` pixels (the system picks the
// image and scales it), converted to RGBA. Absent when the executable has
// no such icon or it cannot be converted.
std::optional<IconImage> load_icon_image(int size);

// The default window icon: the icon group at the system's standard icon
// size (SM_CXICON x SM_CYICON; 32 x 32 when the system reports 0 or less).
std::optional<IconImage> default_window_icon();

// A window icon made from `image`; the caller destroys it (DestroyIcon).
HICON make_icon(const IconImage& image);

}  // namespace zirorez::desktop::win32
