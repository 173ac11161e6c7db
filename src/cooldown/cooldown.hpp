#pragma once
// After a registry refuses a publish for sending too many requests, publishing
// to it again is held off for 24 hours. The cooldown is one small JSON file
// per registry in the run log's state folder:
// {"reason":"HTTP 429 from publish","registry":"npm","until":...,"until_utc":"..."}.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "output/error.hpp"
#include "util/json.hpp"

namespace kest {

inline constexpr std::uint64_t kCooldownSeconds = 86400;

// "cooldown-{keyword}.json" in the state folder, every character of the
// keyword that is not an ASCII letter or digit written as "_"; none without a
// state folder.
std::optional<std::filesystem::path> cooldown_path(std::string_view keyword);

// Writes (or replaces) the registry's cooldown file ending 24 hours after
// `now` and returns the object written. The file holds the compact object
// and nothing after it. E_IO when there is no state folder, or naming the
// folder or the file that could not be made or written.
Result<Json> cooldown_record(std::string_view keyword,
                             std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The registry's cooldown record while it is running: the whole object as
// read, when its `until` (whole Unix seconds) lies after `now`. None for no
// file, an unreadable or broken one, or one that has expired; the file is
// never changed here.
std::optional<Json> cooldown_until(std::string_view keyword,
                                   std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace kest
