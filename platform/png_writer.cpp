#include "platform/png_writer.h"

#include <zlib.h>

#include <fstream>

namespace platform {
namespace {

void PutBig32(std::string &out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void PutChunk(std::string &out, const char (&type)[5], const std::string &data) {
  PutBig32(out, static_cast<uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  PutBig32(out, static_cast<uint32_t>(
                    crc32(0, reinterpret_cast<const Bytef *>(body.data()), body.size())));
}

}  // namespace

std::string EncodePng(const Bitmap &picture) {
  std::string raw;
  raw.reserve(size_t(picture.height) * (1 + 3 * size_t(picture.width)));
  for (int32_t y = 0; y < picture.height; ++y) {
    raw += '\0';  // filter: none
    for (int32_t x = 0; x < picture.width; ++x) {
      const ColorRef c = picture.At(x, y);
      raw += static_cast<char>(RedOf(c));
      raw += static_cast<char>(GreenOf(c));
      raw += static_cast<char>(BlueOf(c));
    }
  }
  uLongf packedSize = compressBound(raw.size());
  std::string packed(packedSize, '\0');
  compress2(reinterpret_cast<Bytef *>(packed.data()), &packedSize,
            reinterpret_cast<const Bytef *>(raw.data()), raw.size(), Z_BEST_COMPRESSION);
  packed.resize(packedSize);

  std::string header;
  PutBig32(header, static_cast<uint32_t>(picture.width));
  PutBig32(header, static_cast<uint32_t>(picture.height));
  header += std::string("\x08\x02\x00\x00\x00",
                        5);  // 8 bits, RGB, deflate, no filter, no interlace

  std::string out("\x89PNG\r\n\x1a\n", 8);
  PutChunk(out, "IHDR", header);
  PutChunk(out, "IDAT", packed);
  PutChunk(out, "IEND", {});
  return out;
}

bool WritePng(const std::string &path, const Bitmap &picture) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  const std::string bytes = EncodePng(picture);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

}  // namespace platform
