// Raw inflate: the one-call form never writes past its room, produces what
// zlib's own raw inflate produces from the same data, and what it produced,
// deflated again, inflates to the same bytes. The stream form then inflates
// the same data through a stream prepared by inflateInit_.
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "base/raw_deflate.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr uLong kRoom = 1 << 16;

// zlib's raw inflate of `source` into at most kRoom bytes.
std::vector<uint8_t> Reference(const uint8_t* source, size_t size, int* result) {
  std::vector<uint8_t> out(kRoom);
  z_stream stream{};
  FUZZ_CHECK(inflateInit2(&stream, -MAX_WBITS) == Z_OK);
  stream.next_in = const_cast<Bytef*>(source);
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  *result = inflate(&stream, Z_NO_FLUSH);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return out;
}

std::vector<uint8_t> Deflated(const std::vector<uint8_t>& bytes) {
  z_stream stream{};
  FUZZ_CHECK(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                          Z_DEFAULT_STRATEGY) == Z_OK);
  std::vector<uint8_t> out(deflateBound(&stream, bytes.size()));
  stream.next_in = const_cast<Bytef*>(bytes.data());
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  FUZZ_CHECK(deflate(&stream, Z_FINISH) == Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The room ends the buffer, so that a write past it is caught.
  std::vector<uint8_t> room(kRoom);
  uLongf length = kRoom;
  const int result = uncompress_deflate(room.data(), &length, data, size);
  FUZZ_CHECK(length <= kRoom);

  int referenceResult = Z_OK;
  const std::vector<uint8_t> reference = Reference(data, size, &referenceResult);
  if (result == Z_OK) {
    FUZZ_CHECK(referenceResult != Z_DATA_ERROR);
    FUZZ_CHECK(length == reference.size());
    FUZZ_CHECK(std::equal(reference.begin(), reference.end(), room.begin()));

    const std::vector<uint8_t> produced(room.begin(), room.begin() + static_cast<long>(length));
    const std::vector<uint8_t> again = Deflated(produced);
    std::vector<uint8_t> back(kRoom);
    uLongf backLength = kRoom;
    FUZZ_CHECK(uncompress_deflate(back.data(), &backLength, again.data(), again.size()) == Z_OK);
    FUZZ_CHECK(backLength == length);
    FUZZ_CHECK(std::equal(produced.begin(), produced.end(), back.begin()));
  } else {
    FUZZ_CHECK(result == Z_DATA_ERROR || result == Z_BUF_ERROR);
    if (result == Z_DATA_ERROR) FUZZ_CHECK(referenceResult == Z_DATA_ERROR);
  }

  // The stream form, in small pieces of output: each call starts a new
  // deflate stream where the last one stopped.
  z_stream stream{};
  FUZZ_CHECK(inflateInit_(&stream, ZLIB_VERSION, static_cast<int>(sizeof stream)) == Z_OK);
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(size);
  std::vector<uint8_t> piece(4096);
  for (int call = 0; call < 64; ++call) {
    stream.next_out = piece.data();
    stream.avail_out = static_cast<uInt>(piece.size());
    const uLong inBefore = stream.total_in;
    const int step = inflate_deflate(&stream, Z_NO_FLUSH);
    FUZZ_CHECK(stream.total_in - inBefore <= size);
    FUZZ_CHECK(stream.next_out - piece.data() <= static_cast<long>(piece.size()));
    if (step != Z_STREAM_END) {
      // A failed stream stays failed.
      if (step == Z_DATA_ERROR) FUZZ_CHECK(inflate_deflate(&stream, Z_NO_FLUSH) == Z_DATA_ERROR);
      break;
    }
    if (stream.avail_in == 0) break;
  }
  FUZZ_CHECK(stream.total_in <= size);
  inflateEnd(&stream);
  return 0;
}
