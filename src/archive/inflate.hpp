#pragma once
// DEFLATE decoding (RFC 1951), the compression inside gzip files and zip
// members, for reading the packages a publish uploads. The compressed bytes
// are pulled from a source as needed and the decoded bytes pushed to a sink
// in pieces, so neither side is ever held whole; the decoder itself keeps
// the last 32 KiB that back-references may copy from.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kest {

// Compressed input, read on demand.
class ByteSource {
 public:
  explicit ByteSource(std::function<std::size_t(unsigned char*, std::size_t)> read) : read_(std::move(read)) {}

  // The next byte; none at the end of the input.
  std::optional<unsigned char> next() {
    if (pos_ == len_ && !refill()) return std::nullopt;
    return buf_[pos_++];
  }
  // Up to `n` bytes copied to `out` (fewer only at the end of the input).
  std::size_t take(unsigned char* out, std::size_t n);
  // Gives back the last `n` bytes taken (at most what the current piece holds).
  void unread(std::size_t n) { pos_ -= n; }

 private:
  bool refill();

  std::function<std::size_t(unsigned char*, std::size_t)> read_;
  unsigned char buf_[65536];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

// Receives decoded bytes; false stops the decoding (not an error).
using ByteSink = std::function<bool(std::string_view)>;

// The running CRC-32 (the gzip and zip one) of `bytes`, continuing `crc`.
std::uint32_t crc32_update(std::uint32_t crc, std::string_view bytes);

// Decodes one DEFLATE stream from `source` into `sink`, leaving the source
// at the byte after the stream's end. `limit` bounds the decoded bytes, the
// `already` decoded before this stream (of one archive) counted against it:
// more is an error (a small input may decode to far more than memory holds).
// Returns the error's reason, or none; a sink that stops ends it early with
// none.
std::optional<std::string> inflate_stream(ByteSource& source, const ByteSink& sink, std::uint64_t limit,
                                          std::uint64_t already = 0);

}  // namespace kest
