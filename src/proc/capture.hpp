#pragma once
// What a captured run keeps of one output stream of its child: everything up
// to a fixed amount; past it, the beginning and the end of the stream with a
// marker between, the rest read and dropped so that the child never blocks
// on a full pipe and one child cannot fill the tool's memory. Shared by the
// platforms' captured runs.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "redact/key_blocks.hpp"

namespace kest {

struct CapturedStream {
  std::string bytes;
  bool cut = false;  // more was written than kept
};

class OutputCapture {
 public:
  // Keeps at most `limit` bytes (and a marker line); of them, the last
  // sixteenth is the end of the stream once it is cut.
  explicit OutputCapture(std::size_t limit);

  void append(const char* data, std::size_t size);

  // What was kept. A cut stream holds its beginning up to a line end, the
  // marker "[… N bytes cut]" on a line of its own, and its end from a line
  // start: no token is split at either cut. A private-key block that a cut
  // passes through shows as "[REDACTED]", as the redactor would show it
  // whole, so that no part of its body is kept without its begin line.
  CapturedStream take();

 private:
  void reserve_head(std::size_t more);
  void start_cut();
  void keep_end(const char* data, std::size_t size);
  void drop(const char* data, std::size_t size);

  std::size_t limit_;
  std::size_t head_limit_;
  std::size_t end_limit_;
  std::string head_;
  std::uint64_t total_ = 0;

  // Once cut: where the kept beginning ends, whether a key block is open
  // there (and where it began), the end of the stream in a ring, and the
  // key blocks of everything read that is not in the ring.
  bool cut_ = false;
  std::size_t head_kept_ = 0;
  bool head_open_ = false;
  std::uint64_t head_open_at_ = 0;
  std::unique_ptr<char[]> ring_;
  std::size_t ring_pos_ = 0;     // where the next byte goes
  std::size_t ring_filled_ = 0;  // bytes held
  KeyBlockFollower keys_;
};

}  // namespace kest
