/*
 * Recognizes the temporary names an interrupted replacement leaves and deletes those whose writer
 * is gone. Both ways in rest on one parser, leftover_pid: replace_leftover_name finds the target
 * by splitting the name at its last marker, while remove_replace_leftovers knows the target and
 * tries the entries of its folder. A folder error ends the scan without throwing, and the paths
 * removed so far are returned.
 */
#include "platform/replace_leftovers.hpp"

#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include "platform/process_info.hpp"

namespace kest {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMarker = ".kest-tmp-";

// The process id in the name of a sibling of `file`
// ("<file>.kest-tmp-<pid>-<n>"; 0 when it is too large to be one), or none
// when the name is no such sibling's. Names are compared in the platform's
// own characters, so that none needs converting.
template <typename Char>
std::optional<long> leftover_pid(std::basic_string_view<Char> name, std::basic_string_view<Char> file) {
  if (name.size() <= file.size() + kMarker.size() || name.substr(0, file.size()) != file) return std::nullopt;
  for (std::size_t i = 0; i < kMarker.size(); ++i)
    if (name[file.size() + i] != static_cast<Char>(kMarker[i])) return std::nullopt;
  const auto rest = name.substr(file.size() + kMarker.size());
  const auto digit = [](Char c) { return c >= Char('0') && c <= Char('9'); };
  long pid = 0;
  std::size_t i = 0;
  for (; i < rest.size() && digit(rest[i]); ++i) {
    // Sticks at the maximum once another digit could overflow, so that a long number cannot wrap
    // round into the id of some other process.
    pid = pid > (std::numeric_limits<long>::max() - 9) / 10 ? std::numeric_limits<long>::max()
                                                             : pid * 10 + static_cast<long>(rest[i] - Char('0'));
  }
  // At least one digit is needed on both sides of the dash: `a.kest-tmp-412-3` gives 412,
  // `a.kest-tmp-412-` gives none.
  if (i == 0 || i + 1 >= rest.size() || rest[i] != Char('-')) return std::nullopt;
  for (++i; i < rest.size(); ++i)
    if (!digit(rest[i])) return std::nullopt;
  return pid == std::numeric_limits<long>::max() ? 0 : pid;
}

}  // namespace

std::optional<ReplaceLeftoverName> replace_leftover_name(std::string_view name) {
  const std::size_t marker = name.rfind(kMarker);
  if (marker == std::string_view::npos || marker == 0) return std::nullopt;
  const auto pid = leftover_pid(name, name.substr(0, marker));
  if (!pid) return std::nullopt;
  return ReplaceLeftoverName{std::string(name.substr(0, marker)), *pid};
}

bool is_replace_leftover_name(std::string_view name) { return replace_leftover_name(name).has_value(); }

std::vector<fs::path> remove_replace_leftovers(const fs::path& target) {
  std::vector<fs::path> removed;
  const fs::path::string_type file = target.filename().native();
  std::error_code ec;
  fs::directory_iterator it(target.parent_path().empty() ? fs::path(".") : target.parent_path(), ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const fs::path::string_type name = it->path().filename().native();
    using View = std::basic_string_view<fs::path::value_type>;
    const auto pid = leftover_pid(View(name), View(file));
    // An id of 0 is tested by itself: process_is_running calls it not running, and the file would
    // then be removed.
    if (!pid || *pid == 0 || process_is_running(*pid)) continue;
    std::error_code kind;
    // When the kind cannot be read, the status is not a regular file's, so the entry stays.
    if (!fs::is_regular_file(it->symlink_status(kind))) continue;
    if (fs::remove(it->path(), kind)) removed.push_back(it->path());
  }
  return removed;
}

}  // namespace kest
