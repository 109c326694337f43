// The toolbox picture of the control libraries and the version block of every library.
#include <array>
#include <cstdint>

#include "automation/hex.h"
#include "automation/library_exports.h"

namespace automation {

namespace {

constexpr int kWidth = 16;
constexpr int kHeight = 15;
constexpr int kPaletteSize = 16;
constexpr int kRowBytes = kWidth / 2;  // two pixels a byte; 8 is already a multiple of 4
constexpr int kPixelOffset = 14 + 40 + 4 * kPaletteSize;
constexpr int kFileSize = kPixelOffset + kRowBytes * kHeight;

// A small framed panel holding two text fields and a button, in the 16 standard colours (one
// hex digit a pixel), top row first.
constexpr const char* kPicture[kHeight] = {
    "8888888888888888",  //
    "8FFFFFFFFFFFFFF0",  //
    "8F44444444444480",  //
    "8F4FFFF444444480",  //
    "8F77777777777780",  //
    "8F7FFFFFF7777780",  //
    "8F7F000007777780",  //
    "8F7FFFFFF7777780",  //
    "8F77777777777780",  //
    "8F7FFFFFF7FFF780",  //
    "8F7F000007F08780",  //
    "8F7FFFFFF7888780",  //
    "8F77777777777780",  //
    "8888888888888880",  //
    "0000000000000000",  //
};

// The standard 16-colour palette as blue, green, red.
constexpr uint8_t kPalette[kPaletteSize][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0x80}, {0x00, 0x80, 0x00}, {0x00, 0x80, 0x80},
    {0x80, 0x00, 0x00}, {0x80, 0x00, 0x80}, {0x80, 0x80, 0x00}, {0xC0, 0xC0, 0xC0},
    {0x80, 0x80, 0x80}, {0x00, 0x00, 0xFF}, {0x00, 0xFF, 0x00}, {0x00, 0xFF, 0xFF},
    {0xFF, 0x00, 0x00}, {0xFF, 0x00, 0xFF}, {0xFF, 0xFF, 0x00}, {0xFF, 0xFF, 0xFF},
};

constexpr void Put16(std::array<uint8_t, kFileSize>& out, int at, uint32_t value) {
  out[at] = value & 0xFF;
  out[at + 1] = (value >> 8) & 0xFF;
}
constexpr void Put32(std::array<uint8_t, kFileSize>& out, int at, uint32_t value) {
  Put16(out, at, value & 0xFFFF);
  Put16(out, at + 2, value >> 16);
}

constexpr std::array<uint8_t, kFileSize> BuildBitmap() {
  std::array<uint8_t, kFileSize> out{};
  // BITMAPFILEHEADER
  out[0] = 'B';
  out[1] = 'M';
  Put32(out, 2, kFileSize);
  Put32(out, 10, kPixelOffset);
  // BITMAPINFOHEADER
  Put32(out, 14, 40);
  Put32(out, 18, kWidth);
  Put32(out, 22, kHeight);  // positive: rows stored bottom-up
  Put16(out, 26, 1);        // planes
  Put16(out, 28, 4);        // bits per pixel
  Put32(out, 30, 0);        // no compression
  Put32(out, 34, kRowBytes * kHeight);
  Put32(out, 46, kPaletteSize);
  for (int i = 0; i < kPaletteSize; ++i) {
    out[54 + 4 * i] = kPalette[i][0];
    out[54 + 4 * i + 1] = kPalette[i][1];
    out[54 + 4 * i + 2] = kPalette[i][2];
  }
  for (int row = 0; row < kHeight; ++row) {
    const char* line = kPicture[kHeight - 1 - row];
    for (int x = 0; x < kWidth; x += 2) {
      out[kPixelOffset + row * kRowBytes + x / 2] =
          static_cast<uint8_t>(HexDigitValue(line[x]) << 4 | HexDigitValue(line[x + 1]));
    }
  }
  return out;
}

constexpr bool PictureIsWellFormed() {
  for (const char* line : kPicture) {
    int length = 0;
    for (; line[length] != '\0'; ++length) {
      const char c = line[length];
      if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    if (length != kWidth) return false;
  }
  return true;
}
static_assert(PictureIsWellFormed(), "each picture row is 16 hex digits");

constexpr std::array<uint8_t, kFileSize> kBitmapFile = BuildBitmap();

}  // namespace

const BitmapResource kToolboxBitmap = {
    30000, kWidth, kHeight, 4, kBitmapFile.data(), static_cast<uint32_t>(kBitmapFile.size())};

VersionBlock StandardVersionBlock(const char* original_file_name, const char* product_name) {
  return VersionBlock{{1, 0, 0, 0}, {1, 0, 0, 0},       "1.00", "1.00",
                      product_name, original_file_name, true};
}

}  // namespace automation
