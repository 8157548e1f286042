#include "desktop/win32/icon.h"

#include <algorithm>
#include <cstddef>

namespace zirorez::desktop::win32 {
namespace {

// Bitmaps that are deleted when this goes out of scope.
struct IconBitmaps {
  ICONINFO info{};
  ~IconBitmaps() {
    if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
    if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  }
};

// Reads `bitmap` as 32-bit top-down BGRA rows.
bool read_bits(HDC dc, HBITMAP bitmap, int width, int height, std::vector<unsigned char>& out) {
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  format.bmiHeader.biWidth = width;
  format.bmiHeader.biHeight = -height;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  out.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
  return GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), out.data(), &format, DIB_RGB_COLORS) ==
         height;
}

std::optional<IconImage> convert(HICON icon) {
  IconBitmaps bitmaps;
  if (!GetIconInfo(icon, &bitmaps.info) || bitmaps.info.hbmColor == nullptr) {
    return std::nullopt;
  }
  BITMAP color{};
  if (GetObjectW(bitmaps.info.hbmColor, sizeof(color), &color) == 0) return std::nullopt;
  const int width = color.bmWidth;
  const int height = color.bmHeight;
  if (width <= 0 || height <= 0) return std::nullopt;

  HDC dc = GetDC(nullptr);
  std::vector<unsigned char> bgra;
  std::vector<unsigned char> mask;
  const bool read = read_bits(dc, bitmaps.info.hbmColor, width, height, bgra) &&
                    read_bits(dc, bitmaps.info.hbmMask, width, height, mask);
  ReleaseDC(nullptr, dc);
  if (!read) return std::nullopt;

  IconImage image{width, height, std::vector<unsigned char>(bgra.size())};
  bool has_alpha = false;
  for (std::size_t i = 3; i < bgra.size() && !has_alpha; i += 4) has_alpha = bgra[i] != 0;
  for (std::size_t i = 0; i < bgra.size(); i += 4) {
    image.rgba[i] = bgra[i + 2];
    image.rgba[i + 1] = bgra[i + 1];
    image.rgba[i + 2] = bgra[i];
    // An icon without an alpha channel is transparent where its mask is set.
    image.rgba[i + 3] = has_alpha ? bgra[i + 3] : (mask[i] != 0 ? 0 : 255);
  }
  return image;
}

}  // namespace

std::optional<IconImage> load_icon_image(int size) {
  auto* icon =
      static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(icon_resource),
                                    IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
  if (icon == nullptr) return std::nullopt;
  auto image = convert(icon);
  DestroyIcon(icon);
  return image;
}

std::optional<IconImage> default_window_icon() {
  const int width = GetSystemMetrics(SM_CXICON);
  const int height = GetSystemMetrics(SM_CYICON);
  const int size = width <= 0 || height <= 0 ? 32 : std::max(width, height);
  return load_icon_image(size);
}

HICON make_icon(const IconImage& image) {
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = image.width;
  header.bV5Height = -image.height;
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC dc = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                   &bits, nullptr, 0);
  ReleaseDC(nullptr, dc);
  if (color == nullptr) return nullptr;
  auto* out = static_cast<unsigned char*>(bits);
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    out[i] = image.rgba[i + 2];
    out[i + 1] = image.rgba[i + 1];
    out[i + 2] = image.rgba[i];
    out[i + 3] = image.rgba[i + 3];
  }
  HBITMAP mask = CreateBitmap(image.width, image.height, 1, 1, nullptr);
  ICONINFO info{TRUE, 0, 0, mask, color};
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(color);
  DeleteObject(mask);
  return icon;
}

}  // namespace zirorez::desktop::win32
