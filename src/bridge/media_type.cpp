#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/path_text.h"
#include "bridge/bridge.h"

namespace zirorez::bridge {
namespace {

constexpr std::string_view octet_stream = "application/octet-stream";

// The media types the page is told, by lower-case extension. The file's
// content is never looked at.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> media_types{{
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"bmp", "image/bmp"},
    {"webp", "image/webp"},
    {"zip", "application/zip"},
    {"csv", "text/csv"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
}};

// The text after the last "." of a file name, as UTF-8. A name without a
// ".", one whose only "." comes first (".pdf"), and ".." have none; a name
// that ends in "." has an empty one.
std::optional<std::string> extension_of(const std::filesystem::path& file_name) {
  const auto& native = file_name.native();
  const auto dot = native.rfind('.');
  if (dot == native.npos || dot == 0 || file_name == "..") return std::nullopt;
  return path_text(native.substr(dot + 1));
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) > 0x7F) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> document_extensions() {
  std::vector<std::string> extensions;
  for (const auto& [extension, type] : media_types) extensions.emplace_back(extension);
  return extensions;
}

std::string_view media_type_for(const std::filesystem::path& file_name) {
  const auto last = final_component(file_name);
  if (!last) return octet_stream;
  const auto extension = extension_of(*last);
  // Every extension in the table is ASCII, so one that is not, or that is
  // not valid Unicode at all, names nothing.
  if (!extension || !is_ascii(*extension)) return octet_stream;
  std::string key = *extension;
  // Only A to Z are folded: "PDF" is "pdf", but no other letter changes.
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& [name, type] : media_types) {
    if (name == key) return type;
  }
  return octet_stream;
}

}  // namespace zirorez::bridge
