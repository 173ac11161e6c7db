// What a publish would upload: the source distribution is built into a fresh
// private folder and its archive listed; the folder never outlives the call.

#include "registry/pypi/pypi_pack_list.hpp"

#include <algorithm>
#include <chrono>

#include "proc/proc.hpp"
#include "registry/pypi/pypi_commands.hpp"
#include "registry/pypi/pypi_paths.hpp"
#include "registry/pypi/pypi_registry.hpp"
#include "tempdir/tempdir.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kListTimeout{60};

// The first entry of `dir` whose name ends with ".tar.gz", as the system
// lists the folder.
Result<std::optional<fs::path>> find_archive(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return error_from_io(ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return error_from_io(ec);
    if (ends_with(pypi_path_text(it->path()), ".tar.gz")) return std::optional<fs::path>(it->path());
  }
  if (ec) return error_from_io(ec);
  return std::optional<fs::path>();
}

}  // namespace

std::optional<std::string> pypi_sdist_entry(std::string_view line) {
  std::string entry(trim_view(line));
  if (entry.empty()) return std::nullopt;
  // Only where "\" separates folders; on POSIX it is part of a file name, and
  // a rewritten name would be missed by the secret scan.
  if constexpr (fs::path::preferred_separator == '\\') std::replace(entry.begin(), entry.end(), '\\', '/');
  if (entry.back() == '/') return std::nullopt;
  const std::size_t slash = entry.find('/');
  if (slash == std::string::npos) return std::nullopt;
  return entry.substr(slash + 1);
}

Result<std::vector<std::string>> PypiRegistry::pack_list(const fs::path& folder, const Logger& logger) const {
  KEST_TRY_LET(made, temp_dir_create("kest-sdist"));
  const fs::path out = *made;
  const TempDirRemover cleanup(out);

  KEST_TRY(proc_run_checked(pypi_sdist_build_cmd(folder, pypi_path_text(out)), logger));

  KEST_TRY_LET(archive, find_archive(out));
  if (!*archive) return StepError(ErrorCode::E_COMMAND_FAILED, "uv build produced no sdist");

  const Cmd list = cmd_with_timeout(pypi_sdist_list_cmd(pypi_path_text(**archive)), kListTimeout);
  KEST_TRY_LET(listed, proc_run_checked(list, logger));
  KEST_TRY(proc_require_whole_stdout(list, *listed));

  std::vector<std::string> entries;
  std::string_view text = listed->stdout_text;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    if (auto entry = pypi_sdist_entry(text.substr(0, nl))) entries.push_back(std::move(*entry));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace kest
