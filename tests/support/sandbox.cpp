/*
 * Builds a throwaway folder tree for a test and points the process's environment into it. The
 * constructor makes the folders, strips variables by pattern and then sets its own; set_env and
 * unset_env first record the old value in saved_, which the destructor puts back. The git helpers
 * all go through git(), which throws on failure, and they rely on the configuration file and
 * variables set up by the constructor. Environment and current folder belong to the whole process,
 * so sandboxes alive together must end in reverse order of their making.
 */
#include "support/sandbox.hpp"

#include "proc/proc.hpp"
#include "settings.hpp"
#include "support/test_platform.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace kest::test {

namespace fs = std::filesystem;

namespace {

// A number for a sandbox's name. A process id comes back once the system
// has handed out the others, and std::rand() gives every process the same
// numbers: with its own number, a sandbox never takes the name of an
// earlier test's, where something that test left running may still write.
std::uint64_t sandbox_number() {
  // Seeded once per process, so later calls continue one sequence. The clock is mixed in because
  // the standard lets random_device repeat its numbers.
  static std::mt19937_64 numbers(
      std::random_device{}() ^ static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  return numbers();
}

// Variables that would let the machine's own state or credentials reach a
// result. Prefix entries end with '*'.
const char* const kRemoved[] = {
    "XDG_*", "LOCALAPPDATA", "USERPROFILE", "APPDATA", "CARGO_HOME", "KEST_*",
    "GH_TOKEN", "GITHUB_TOKEN", "GH_ENTERPRISE_TOKEN", "GITHUB_ENTERPRISE_TOKEN", "GH_HOST", "GH_CONFIG_DIR",
    "NODE_AUTH_TOKEN", "NPM_TOKEN", "npm_config_*", "NPM_CONFIG_*",
    "CARGO_REGISTRY_TOKEN", "CARGO_REGISTRIES_*",
    "UV_PUBLISH_TOKEN", "UV_PUBLISH_PASSWORD", "UV_PUBLISH_USERNAME", "TWINE_PASSWORD", "TWINE_USERNAME",
    "GIT_AUTHOR_*", "GIT_COMMITTER_*", "GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "EMAIL",
    "GIT_CONFIG_COUNT", "GIT_CONFIG_KEY_*", "GIT_CONFIG_VALUE_*", "GIT_CONFIG_PARAMETERS", "GIT_SSH_COMMAND",
    "GIT_SSH", "GIT_ASKPASS", "SSH_ASKPASS", "SSH_AUTH_SOCK",
    "GH_PROMPT_DISABLED", "GIT_TERMINAL_PROMPT", "NO_COLOR", "CLICOLOR", "CARGO_TERM_COLOR",
    "GCM_INTERACTIVE", "GH_NO_UPDATE_NOTIFIER", "GH_SPINNER_DISABLED", "VIRTUAL_ENV",
};

bool matches(const std::string& name, std::string_view pattern) {
  // "GIT_AUTHOR_*" loses its star and matches GIT_AUTHOR_NAME; without a star the whole name must
  // be equal, so "GIT_SSH" leaves GIT_SSH_COMMAND to its own entry.
  if (!pattern.empty() && pattern.back() == '*') return name.starts_with(pattern.substr(0, pattern.size() - 1));
  return name == pattern;
}

}  // namespace

Sandbox::Sandbox() {
  std::error_code cwd_ec;
  cwd_ = fs::current_path(cwd_ec);
  // Read before set_temp_dir below changes the answer, so the root lands in the temporary folder
  // the process started with.
  const auto base = fs::temp_directory_path();
  for (int attempt = 0;; ++attempt) {
    auto candidate = base / ("kest-test-" + std::to_string(test_process_id()) + "-" + std::to_string(attempt) + "-" +
                             std::to_string(sandbox_number()));
    std::error_code ec;
    // True only when this call made the folder. One that already exists gives false just as an
    // error does, so another's folder is never adopted; the throw comes after the 102nd failed try
    // (attempt 101).
    if (fs::create_directory(candidate, ec)) {
      root_ = candidate;
      break;
    }
    if (attempt > 100) throw std::runtime_error("cannot create a sandbox folder");
  }
  fs::create_directories(home());
  fs::create_directories(state_dir());
  fs::create_directories(bin_dir());
  std::ofstream(git_config()) << "[user]\n\tname = Test User\n\temail = test@example.com\n"
                              << "[init]\n\tdefaultBranch = main\n";

  // env_var_names returns a copy, so removing variables inside the loop does not disturb the walk.
  // It has to run before the set_env calls below, or "KEST_*" would take KEST_STATE_DIR away
  // again.
  for (const auto& name : env_var_names())
    for (const char* pattern : kRemoved)
      if (matches(name, pattern)) unset_env(name);

  // rustup keeps its tool chains under the user's home, which is replaced
  // below; they hold no credentials, so the real ones stay reachable.
  if (!get_env_var("RUSTUP_HOME")) {
    if (const auto real_home = get_env_var("HOME"); real_home && !real_home->empty()) {
      std::error_code ec;
      if (fs::is_directory(fs::path(*real_home) / ".rustup", ec))
        set_env("RUSTUP_HOME", (fs::path(*real_home) / ".rustup").string());
    }
  }
  set_env("HOME", home().string());
  set_env("KEST_STATE_DIR", state_dir().string());
  set_env("GIT_CONFIG_GLOBAL", git_config().string());
  set_env("GIT_CONFIG_NOSYSTEM", "1");
  set_temp_dir(root_);
  const auto path = get_env_var("PATH");
  // bin_dir comes first so that a fake hides a real program of the same name.
  set_env("PATH", bin_dir().string() + kPathListSeparator + path.value_or("/usr/bin:/bin"));
}

Sandbox::~Sandbox() {
  // The current folder is left before the tree is removed, since a test may have moved into it.
  // cwd_ is empty when it could not be read at the start.
  if (!cwd_.empty()) {
    std::error_code ec;
    fs::current_path(cwd_, ec);
  }
  for (const auto& [name, value] : saved_) {
    // An empty optional means the variable did not exist, which differs from one set to "": it is
    // unset, not emptied.
    if (value) set_env_var(name, *value);
    else unset_env_var(name);
  }
  remove_tree(root_);
}

void Sandbox::remember(const std::string& name) {
  // Only the first value is kept. PATH, for one, is set by the constructor and again by
  // only_real_tools, and the destructor still needs the value from before both.
  if (saved_.count(name)) return;
  saved_[name] = get_env_var(name);
}

void Sandbox::set_env(const std::string& name, const std::string& value) {
  remember(name);
  set_env_var(name, value);
}

void Sandbox::unset_env(const std::string& name) {
  remember(name);
  unset_env_var(name);
}

void Sandbox::set_temp_dir(const fs::path& dir) {
#ifdef _WIN32
  // GetTempPathW reads TMP, then TEMP.
  set_env("TMP", path_to_utf8(dir));
  set_env("TEMP", path_to_utf8(dir));
#else
  set_env("TMPDIR", dir.string());
#endif
}

fs::path Sandbox::write_file(const fs::path& rel, std::string_view content) const {
  // `rel` must be relative: joining an absolute path would drop root_ and write outside the
  // sandbox.
  const auto path = root_ / rel;
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return path;
}

void Sandbox::only_real_tools(const std::vector<std::string>& names) {
  const auto dir = root_ / "real-tools";
  fs::create_directories(dir);
  const std::string entries = get_env_var("PATH").value_or("");
  for (const auto& name : names) {
    // With ':' and "/a:/b" (size 5), start goes 0, 3, 6: the first pass takes "/a", the second
    // finds no separator and takes "/b" up to the end, and 6 > 5 stops the loop.
    for (std::size_t start = 0; start <= entries.size();) {
      const std::size_t colon = std::min(entries.find(kPathListSeparator, start), entries.size());
      const fs::path folder = path_from_utf8(entries.substr(start, colon - start));
      start = colon + 1;
      // Advancing start before this check keeps `continue` from looping for ever. bin_dir is
      // skipped so that a fake is not linked as the real tool.
      if (folder.empty() || folder == bin_dir()) continue;
      std::error_code ec;
#ifdef _WIN32
      // Links need a privilege on Windows: the program is copied.
      const fs::path file = folder / path_from_utf8(name + std::string(kExeSuffix));
      if (is_program_file(file)) {
        fs::copy_file(file, dir / file.filename(), ec);
        break;
      }
#else
      if (is_program_file(folder / name)) {
        fs::create_symlink(folder / name, dir / name, ec);
        break;
      }
#endif
    }
  }
  // Set only after the search, which needs the wider PATH. A later call searches this narrowed
  // one, so tools left out here are no longer found.
  set_env("PATH", bin_dir().string() + kPathListSeparator + dir.string());
}

FakeProgram Sandbox::install_fake(const std::string& name) const {
  return install_fake_program(name, bin_dir(), root_ / "fakes" / name);
}

std::string Sandbox::git(const fs::path& dir, std::vector<std::string> args) const {
  const Logger quiet{"test", "test", std::nullopt};
  Cmd cmd = cmd_with_cwd(cmd_new("git", std::move(args)), dir);
  auto out = proc_run(cmd, quiet);
  // Two failures are told apart: no result from proc_run carries an error message, while a git
  // that ran and failed is reported with both its outputs.
  if (!out) throw std::runtime_error(proc_display_command(cmd) + ": " + out.error().message);
  if (!out->succeeded())
    throw std::runtime_error(proc_display_command(cmd) + " failed: " + out->stdout_text + out->stderr_text);
  return out->stdout_text;
}

fs::path Sandbox::git_project(const fs::path& rel) const {
  const auto dir = root_ / rel;
  fs::create_directories(dir);
  git(dir, {"init", "--quiet", "--initial-branch=main"});
  write_file(rel / "README.md", "# demo\n");
  git(dir, {"add", "README.md"});
  // The commit needs the identity in the sandbox's git configuration. Repeating the call for the
  // same `rel` with README.md unchanged throws, as git then has nothing to commit.
  git(dir, {"commit", "--quiet", "-m", "first"});
  return dir;
}

fs::path Sandbox::github_remote(const std::string& owner, const std::string& repo) const {
  const auto remotes = root_ / "remotes";
  const auto bare = remotes / owner / (repo + ".git");
  // A repeated call keeps the existing repository and whatever was pushed to it.
  if (!fs::exists(bare)) {
    fs::create_directories(bare);
    git(bare, {"init", "--quiet", "--bare", "--initial-branch=main"});
  }
  github_url_rewrites();
  return bare;
}

void Sandbox::github_url_rewrites() const {
  const auto remotes = root_ / "remotes";
  const std::string host(settings::github_host);
  const std::string key = "url." + remotes.string() + "/.insteadOf";
  const std::string forms[] = {"https://" + host + "/", "http://" + host + "/", "git@" + host + ":",
                               "ssh://git@" + host + "/"};
  std::string present;
  try {
    // git exits with an error when the key has no value, so the first call lands in the catch and
    // `present` stays empty.
    present = git(root_, {"config", "--global", "--get-all", key});
  } catch (const std::runtime_error&) {
    // not set yet
  }
  // --get-all prints one value per line, so the newline ties the match to a value's end. Checking
  // first keeps repeated calls from piling up duplicates.
  for (const auto& form : forms)
    if (present.find(form + "\n") == std::string::npos) git(root_, {"config", "--global", "--add", key, form});
}

fs::path Sandbox::add_github_origin(const fs::path& project, const std::string& owner,
                                    const std::string& repo) const {
  auto bare = github_remote(owner, repo);
  // Throws when the project already has an origin, so call it once per project.
  git(project, {"remote", "add", "origin",
                "https://" + std::string(settings::github_host) + "/" + owner + "/" + repo + ".git"});
  return bare;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace kest::test
