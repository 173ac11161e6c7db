/*
 * Builds the run's logger and appends its events to the log file. logger_new fixes the run id,
 * step and log path once; logger_event then stamps each event with the current time and sends it
 * through output_render, so redaction happens before anything reaches the disk. A missing state
 * folder or a failed append is passed over without an error.
 */
#include "log/log.hpp"

#include <cstdio>

#include "output/envelope.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "platform/process_info.hpp"

namespace kest {

namespace fs = std::filesystem;

std::optional<fs::path> log_state_dir() {
  if (auto dir = env_nonempty("KEST_STATE_DIR")) return path_from_utf8(*dir);
  if (auto dir = env_nonempty("LOCALAPPDATA")) return path_from_utf8(*dir) / "kest";
  if (auto dir = env_nonempty("XDG_STATE_HOME")) return path_from_utf8(*dir) / "kest";
  if (auto profile = user_profile_dir()) return *profile / ".local" / "state" / "kest";
  return std::nullopt;
}

std::string log_run_id(long pid, std::chrono::system_clock::time_point now) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  // Keeps the low 32 bits, at most eight hex digits: pid 255 at 4294967297 ns gives "ff-1".
  const auto low = ns < 0 ? 0ull : static_cast<unsigned long long>(ns) & 0xFFFFFFFFull;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%lx-%llx", static_cast<unsigned long>(pid), low);
  return buf;
}

Logger logger_new(std::string_view step) {
  Logger logger;
  logger.run = log_run_id(current_process_id(), std::chrono::system_clock::now());
  logger.step = std::string(step);
  logger.programs = std::make_shared<FoundPrograms>();
  if (auto dir = log_state_dir()) {
    // The path is set only once the folder is ready; otherwise it stays absent and logger_event
    // returns at once.
    if (!create_private_dirs(*dir)) logger.log_path = *dir / "kest.log";
  }
  return logger;
}

void logger_event(const Logger& logger, std::string_view event, Json details) {
  if (!logger.log_path) return;
  Json line = Json::object();
  line["ts"] = log_format_utc_timestamp(std::chrono::system_clock::now());
  line["run"] = logger.run;
  line["step"] = logger.step;
  line["event"] = std::string(event);
  line["details"] = std::move(details);
  // JSON escapes line feeds inside strings, so the one added below is what ends the record.
  std::string text = output_render(line);
  text.push_back('\n');
  (void)append_file(*logger.log_path, text);
}

std::string log_format_utc_timestamp(std::chrono::system_clock::time_point t) {
  const auto secs_signed = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  const std::uint64_t secs = secs_signed < 0 ? 0 : static_cast<std::uint64_t>(secs_signed);
  const std::uint64_t days = secs / 86400;
  const std::uint64_t sod = secs % 86400;
  // Civil date from a day count (proleptic Gregorian), counted from 0000-03-01.
  const std::uint64_t z = days + 719468;
  const std::uint64_t era = z / 146097;
  const std::uint64_t doe = z - era * 146097;
  // Years run from March, so a leap day falls last. The divisions take out the leap days before
  // dividing by 365: for 2000-02-29, day 11016, doe is 146096, yoe 399 and doy 365; mp 11 then
  // gives day 29 and month 2, and the year moves from 1999 to 2000.
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::uint64_t year = yoe + era * 400;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const std::uint64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::uint64_t month = mp < 10 ? mp + 3 : mp - 9;
  if (month <= 2) ++year;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04llu-%02llu-%02lluT%02llu:%02llu:%02lluZ", static_cast<unsigned long long>(year),
                static_cast<unsigned long long>(month), static_cast<unsigned long long>(day),
                static_cast<unsigned long long>(sod / 3600), static_cast<unsigned long long>((sod % 3600) / 60),
                static_cast<unsigned long long>(sod % 60));
  return buf;
}

std::string today_date() { return log_format_utc_timestamp(std::chrono::system_clock::now()).substr(0, 10); }

}  // namespace kest
