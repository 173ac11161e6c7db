#pragma once
// A list that keeps its first items and only counts the rest: a flood of
// them (a scan's findings) is shown in part, with its size, and memory does
// not grow with it.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kest {

template <typename T>
class CountedList {
 public:
  explicit CountedList(std::size_t limit) : limit_(limit) {}

  void push_back(T item) {
    ++total_;
    if (kept_.size() < limit_) kept_.push_back(std::move(item));
  }

  // Counts `n` more items that follow the last one, none of them kept.
  // For a list whose kept items were pushed here and whose rest is only
  // counted: a list of the same limit leaves no room for that rest.
  void count_more(std::uint64_t n) { total_ += n; }

  // Appends `other`, which continues this list: its kept items while there
  // is room, its count whole. The first items stay the first ones as long
  // as `other` keeps at least as many as there is room for, or all of its
  // own.
  void append(CountedList&& other) {
    for (T& item : other.kept_) {
      if (kept_.size() >= limit_) break;
      kept_.push_back(std::move(item));
    }
    total_ += other.total_;
    other.kept_ = std::vector<T>();
    other.total_ = 0;
  }

  void clear() {
    kept_.clear();
    total_ = 0;
  }

  const std::vector<T>& kept() const { return kept_; }
  std::uint64_t total() const { return total_; }
  std::size_t limit() const { return limit_; }
  bool empty() const { return total_ == 0; }
  // Whether items were counted but not kept.
  bool cut() const { return total_ > kept_.size(); }

  auto begin() const { return kept_.begin(); }
  auto end() const { return kept_.end(); }

 private:
  std::size_t limit_;
  std::vector<T> kept_;
  std::uint64_t total_ = 0;
};

}  // namespace kest
