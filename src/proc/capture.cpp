#include "proc/capture.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "util/text_cut.hpp"

namespace kest {

namespace {

// Up to this size the kept beginning grows as strings do. Past it, room for
// much more is taken at once: pages are only used as they fill, and a later
// growth would copy the text and hold it twice for a moment.
constexpr std::size_t kSmallOutputBytes = std::size_t{1} << 20;
constexpr std::size_t kLargeOutputStep = std::size_t{16} << 20;
// The marker line and a "[REDACTED]" put in at a cut.
constexpr std::size_t kMarkerRoom = 128;

}  // namespace

OutputCapture::OutputCapture(std::size_t limit)
    : limit_(std::max<std::size_t>(limit, 16)), head_limit_(limit_ - limit_ / 16), end_limit_(limit_ / 16) {}

void OutputCapture::reserve_head(std::size_t more) {
  const std::size_t need = head_.size() + more;
  if (need <= head_.capacity()) return;
  std::size_t next = std::max(need, head_.capacity() * 2);
  if (next > kSmallOutputBytes) next = std::max(next, kLargeOutputStep);
  head_.reserve(std::min(next, limit_ + kMarkerRoom));
}

void OutputCapture::append(const char* data, std::size_t size) {
  total_ += size;
  if (!cut_) {
    const std::size_t taken = std::min(limit_ - head_.size(), size);
    reserve_head(taken);
    head_.append(data, taken);
    if (taken == size) return;
    data += taken;
    size -= taken;
    start_cut();
  }
  keep_end(data, size);
}

// The stream has just passed the limit: the kept beginning stops at the last
// line end before its share, and the rest of what was kept becomes the first
// content of the end.
void OutputCapture::start_cut() {
  cut_ = true;
  ring_ = std::make_unique<char[]>(end_limit_);
  std::memcpy(ring_.get(), head_.data() + head_limit_, end_limit_);
  ring_pos_ = 0;
  ring_filled_ = end_limit_;
  head_.resize(head_limit_);
  const std::size_t last_line_end = head_.rfind('\n');
  head_kept_ = last_line_end == std::string::npos ? 0 : last_line_end + 1;
  const std::string_view head(head_);
  keys_.feed(head.substr(0, head_kept_));
  head_open_ = keys_.open();
  head_open_at_ = keys_.open_since();
  keys_.feed(head.substr(head_kept_));
}

void OutputCapture::drop(const char* data, std::size_t size) { keys_.feed(std::string_view(data, size)); }

void OutputCapture::keep_end(const char* data, std::size_t size) {
  const std::size_t cap = end_limit_;
  auto drop_oldest = [&](std::size_t count) {
    const std::size_t oldest = (ring_pos_ + cap - ring_filled_) % cap;
    const std::size_t first = std::min(count, cap - oldest);
    drop(ring_.get() + oldest, first);
    drop(ring_.get(), count - first);
    ring_filled_ -= count;
  };
  if (size >= cap) {
    drop_oldest(ring_filled_);
    drop(data, size - cap);
    std::memcpy(ring_.get(), data + size - cap, cap);
    ring_pos_ = 0;
    ring_filled_ = cap;
    return;
  }
  if (ring_filled_ + size > cap) drop_oldest(ring_filled_ + size - cap);
  const std::size_t first = std::min(size, cap - ring_pos_);
  std::memcpy(ring_.get() + ring_pos_, data, first);
  std::memcpy(ring_.get(), data + first, size - first);
  ring_pos_ = (ring_pos_ + size) % cap;
  ring_filled_ += size;
}

CapturedStream OutputCapture::take() {
  if (!cut_) return {std::move(head_), false};
  // The end, oldest byte first, in at most two pieces of the ring.
  const std::size_t cap = end_limit_;
  const std::size_t oldest = (ring_pos_ + cap - ring_filled_) % cap;
  const std::size_t first_size = std::min(ring_filled_, cap - oldest);
  std::string_view pieces[2] = {std::string_view(ring_.get() + oldest, first_size),
                                std::string_view(ring_.get(), ring_filled_ - first_size)};
  // It starts after its first line end: the line it cuts into is dropped.
  bool found_line = false;
  for (auto& piece : pieces) {
    if (found_line) break;
    const std::size_t line_end = piece.find('\n');
    const std::size_t dropped = line_end == std::string_view::npos ? piece.size() : line_end + 1;
    keys_.feed(piece.substr(0, dropped));
    piece.remove_prefix(dropped);
    found_line = line_end != std::string_view::npos;
  }
  const std::uint64_t end_raw = found_line ? pieces[0].size() + pieces[1].size() : 0;
  std::string_view end_pieces[2] = {found_line ? pieces[0] : std::string_view(),
                                    found_line ? pieces[1] : std::string_view()};
  // A key block open where the end starts: its body up to its end line.
  const bool end_open = keys_.open();
  bool end_closed = false;
  if (end_open) {
    for (auto& piece : end_pieces) {
      if (end_closed) break;
      const std::size_t read = keys_.feed(piece, true);
      end_closed = !keys_.open();
      piece.remove_prefix(read);
    }
    if (!end_closed) end_pieces[0] = end_pieces[1] = std::string_view();
  }

  const std::size_t head_end = head_open_ ? static_cast<std::size_t>(head_open_at_) : head_kept_;
  head_.resize(head_end);
  if (head_open_) head_ += kRedactedText;
  if (!head_.empty() && head_.back() != '\n') head_ += '\n';
  head_ += text_cut_marker(static_cast<std::size_t>(total_ - head_end - end_raw));
  head_ += '\n';
  if (end_open && found_line) head_ += kRedactedText;
  for (const auto piece : end_pieces) head_.append(piece);
  return {std::move(head_), true};
}

}  // namespace kest
