#pragma once
// zlib's own compressor, the reference that the archive tests read our
// decoder against. Linux tests only: the cross build has no zlib.

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <string_view>

namespace kest::test {

// `data` compressed by zlib; `window_bits` as deflateInit2 takes it (-15: a
// raw DEFLATE stream, 15 + 16: gzip's format).
inline std::string zlib_deflate(std::string_view data, int window_bits, int level = 6,
                                int strategy = Z_DEFAULT_STRATEGY) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, strategy), Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace kest::test
