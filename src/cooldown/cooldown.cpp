/*
 * Keeps a publishing hold for each registry as a JSON file that outlives the process.
 * cooldown_record writes it and cooldown_until reads it back; both get the file name from
 * cooldown_path, so the same keyword leads to the same file. Expiry is judged only on reading, by
 * comparing the stored `until` with the caller's `now`.
 */
#include "cooldown/cooldown.hpp"

#include <string>

#include "log/log.hpp"
#include "platform/fs.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace fs = std::filesystem;

namespace {

// A cooldown file is one small object; anything much larger is not one.
constexpr std::size_t kCooldownFileLimit = 64 * 1024;

std::uint64_t unix_seconds(std::chrono::system_clock::time_point t) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  // A time before 1970 counts as 0; cast straight to unsigned, -1 would become a huge number of
  // seconds.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace

std::optional<fs::path> cooldown_path(std::string_view keyword) {
  std::string safe;
  for (std::size_t i = 0; i < keyword.size();) {
    std::size_t len = 1;
    // Sets `len` to the bytes the character takes, which is also the step to the next one: "a-b"
    // gives "a_b", and a two-byte letter gives a single "_".
    utf8_decode_at(keyword, i, len);  // one "_" per character, not per byte
    safe.push_back(len == 1 && is_ascii_alnum(keyword[i]) ? keyword[i] : '_');
    i += len;
  }
  auto dir = log_state_dir();
  if (!dir) return std::nullopt;
  return *dir / ("cooldown-" + safe + ".json");
}

Result<Json> cooldown_record(std::string_view keyword, std::chrono::system_clock::time_point now) {
  const auto path = cooldown_path(keyword);
  if (!path || !path->has_parent_path())
    return StepError(ErrorCode::E_IO, "there is no state folder to keep it in (set KEST_STATE_DIR)");
  // The folder has to exist before replace_file puts its sibling file there.
  if (const std::error_code ec = create_private_dirs(path->parent_path()))
    return error_from_io_at("cannot create the folder", path->parent_path(), ec);
  // Fractions of a second are dropped first: a `now` of 1700000000.9 gives 1700086400. `until_utc`
  // is formatted from this same number, so the two fields name one instant.
  const std::uint64_t until = unix_seconds(now) + kCooldownSeconds;
  Json record = Json::object();
  record["reason"] = "HTTP 429 from publish";
  record["registry"] = std::string(keyword);
  record["until"] = until;
  record["until_utc"] = log_format_utc_timestamp(std::chrono::system_clock::time_point(std::chrono::seconds(until)));
  // Replaced whole through a sibling file: a reader never sees half a record.
  if (const std::error_code ec = replace_file(*path, json_dump_compact(record)))
    return error_from_io_at("cannot write", *path, ec);
  return record;
}

std::optional<Json> cooldown_until(std::string_view keyword, std::chrono::system_clock::time_point now) {
  const auto path = cooldown_path(keyword);
  if (!path) return std::nullopt;
  std::string text;
  // read_file yields an error when true, so a failed read ends here before the text is looked at.
  if (read_file(*path, text, kCooldownFileLimit) || !utf8_valid(text)) return std::nullopt;
  auto record = json_parse(text);
  if (!record || !record->is_object()) return std::nullopt;
  const auto until = record->find("until");
  // Only a plain non-negative whole number: 1.7e9, -5 or "..." mean no cooldown.
  if (until == record->end() || !until->is_number_unsigned()) return std::nullopt;
  // The end second itself is already free: with `until` 1700086400, a `now` of 1700086399 is still
  // held and 1700086400 is not.
  if (until->get<std::uint64_t>() <= unix_seconds(now)) return std::nullopt;
  return record;
}

}  // namespace kest
