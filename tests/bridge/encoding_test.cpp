// Base64 and media types: the parts of a file object text that do not need
// the file system.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base64_decode.h"
#include "bridge/bridge.h"

namespace zirorez::bridge {
namespace {

// https://www.rfc-editor.org/rfc/rfc4648#section-10
struct Vector {
  std::string_view bytes;
  std::string_view base64;
};
constexpr Vector rfc4648_vectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64, EncodesTheTestVectorsOfTheStandard) {
  for (const auto& vector : rfc4648_vectors) {
    std::string out;
    append_base64(out, vector.bytes);
    EXPECT_EQ(out, vector.base64) << "bytes: \"" << vector.bytes << '"';
  }
}

TEST(Base64, AppendsAfterWhatIsThere) {
  std::string out = "b64:\"";
  append_base64(out, "foobar");
  append_base64(out, "f");
  EXPECT_EQ(out, "b64:\"Zm9vYmFyZg==");
}

std::string random_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(byte(generator));
  return bytes;
}

// decode(encode(x)) gives x back, with a decoder of the tests' own.
TEST(Base64, DecodesBackToTheBytesForEveryLengthAndValue) {
  std::string every_value;
  for (int v = 0; v < 256; ++v) every_value.push_back(static_cast<char>(v));
  std::vector<std::string> inputs = {every_value};
  // Every length around the sizes at which the encoder changes its stride.
  for (std::size_t size = 0; size <= 64; ++size) {
    inputs.push_back(random_bytes(size, static_cast<std::uint32_t>(size)));
  }
  for (std::size_t size :
       {std::size_t{1'000'000}, std::size_t{1'000'001}, std::size_t{1'000'002}}) {
    inputs.push_back(random_bytes(size, 7));
  }
  for (const auto& bytes : inputs) {
    std::string text;
    append_base64(text, bytes);
    ASSERT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
    const auto decoded = testing::decode_base64(text);
    ASSERT_TRUE(decoded.has_value()) << "size " << bytes.size() << ": " << text.substr(0, 80);
    EXPECT_EQ(*decoded, bytes) << "size " << bytes.size();
  }
}

struct MediaCase {
  std::string_view file_name;
  std::string_view type;
};
constexpr MediaCase media_cases[] = {
    // Every entry of the table, as written on disk in several cases.
    {"statement.pdf", "application/pdf"},
    {"report.PDF", "application/pdf"},
    {"chart.png", "image/png"},
    {"scan.jpg", "image/jpeg"},
    {"scan.Jpeg", "image/jpeg"},
    {"fax.tif", "image/tiff"},
    {"fax.TIFF", "image/tiff"},
    {"old.bmp", "image/bmp"},
    {"photo.webp", "image/webp"},
    {"bundle.zip", "application/zip"},
    {"statement-2024.csv", "text/csv"},
    {"book.xls", "application/vnd.ms-excel"},
    {"book.XlSx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    // Only the last extension counts.
    {"archive.tar.gz", "application/octet-stream"},
    {"report.pdf.zip", "application/zip"},
    {"..pdf", "application/pdf"},
    // No extension, or an empty one.
    {"README", "application/octet-stream"},
    {".pdf", "application/octet-stream"},
    {"notes.", "application/octet-stream"},
    {"..", "application/octet-stream"},
    {".", "application/octet-stream"},
    {"", "application/octet-stream"},
    // Extensions the table does not have, in any case.
    {"page.html", "application/octet-stream"},
    {"page.pdfx", "application/octet-stream"},
    {"page.pd", "application/octet-stream"},
    // Only A to Z are folded: fullwidth letters are other letters.
    {"scan.\xEF\xBC\xB0\xEF\xBC\xA4\xEF\xBC\xA6", "application/octet-stream"},
    // An extension that is not valid UTF-8.
    {"scan.pdf\xFF", "application/octet-stream"},
    {"scan.\xC3(pdf", "application/octet-stream"},
    // The directory part plays no part.
    {"exports.pdf/README", "application/octet-stream"},
    {"exports/README.csv", "text/csv"},
    {"exports.d/.csv", "application/octet-stream"},
};

TEST(MediaType, FollowsTheExtensionTable) {
  for (const auto& entry : media_cases) {
    EXPECT_EQ(media_type_for(std::filesystem::path(std::string(entry.file_name))), entry.type)
        << "file name: \"" << entry.file_name << '"';
  }
}

// What File › Open… offers first is what the table names, every extension
// once (the installer's Open-with list and the desktop entry say the same).
TEST(MediaType, TheOpenDialogsDocumentsAreTheTablesExtensions) {
  const std::vector<std::string> extensions = document_extensions();
  EXPECT_EQ(extensions, (std::vector<std::string>{"pdf", "png", "jpg", "jpeg", "tif", "tiff", "bmp",
                                                  "webp", "zip", "csv", "xls", "xlsx"}));
  for (const std::string& extension : extensions) {
    EXPECT_NE(media_type_for("a." + extension), "application/octet-stream") << extension;
  }
}

}  // namespace
}  // namespace zirorez::bridge
