/*
 * Makes uniquely named private folders under the system's temporary folder and removes them again.
 * A name joins the caller's prefix, the process id and a clock value, and creation moves on to a
 * new name while the tried one is taken.
 */
#include "tempdir/tempdir.hpp"

#include <chrono>
#include <cstdio>

#include "platform/fs.hpp"
#include "platform/process_info.hpp"

namespace kest {

namespace {

std::uint64_t unix_nanos_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

}  // namespace

// The time is in hexadecimal: prefix "x", pid 42 and nanos 255 give "x-42-ff".
std::string temp_dir_name(std::string_view prefix, long pid, std::uint64_t nanos) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "-%ld-%llx", pid, static_cast<unsigned long long>(nanos));
  std::string name(prefix);
  name += buf;
  return name;
}

Result<std::filesystem::path> temp_dir_create(std::string_view prefix) {
  std::error_code ec;
  const auto base = std::filesystem::temp_directory_path(ec);
  if (ec) return StepError(ErrorCode::E_IO, "no temporary folder: " + ec.message());
  const long pid = current_process_id();
  // A taken name is never reused: another run (or another user) may own it.
  std::uint64_t last = 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::uint64_t nanos = unix_nanos_now();
    // A clock that stands still or steps back would repeat a name, so each attempt goes at least
    // one above the last.
    if (nanos <= last) nanos = last + 1;
    last = nanos;
    auto dir = base / temp_dir_name(prefix, pid, nanos);
    const std::error_code made = create_private_dir(dir);
    if (!made) return dir;
    if (made != std::errc::file_exists) return error_from_io_at("cannot create a folder in", base, made);
  }
  return error_from_io_at("cannot create a folder in", base, std::make_error_code(std::errc::file_exists));
}

// Errors are dropped, so a folder that cannot be fully removed may stay behind.
void temp_dir_remove(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace kest
