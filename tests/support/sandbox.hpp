#pragma once
// Test isolation for every test that runs a child program or the binary: a
// fresh temporary folder with its own home, state folder and git
// configuration, and an environment from which the machine's own
// credentials, identities and state locations are removed. The environment
// is restored when the sandbox goes away.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_program.hpp"

namespace kest::test {

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path state_dir() const { return root_ / "state"; }
  // Put first on PATH; fake programs are installed here.
  std::filesystem::path bin_dir() const { return root_ / "bin"; }
  std::filesystem::path git_config() const { return root_ / "gitconfig"; }
  std::filesystem::path log_file() const { return state_dir() / "kest.log"; }

  // Changes the environment for the rest of the test (restored afterwards).
  void set_env(const std::string& name, const std::string& value);
  void unset_env(const std::string& name);
  // Makes `dir` the system temporary folder of this process and its
  // children (TMPDIR on POSIX, TMP and TEMP on Windows).
  void set_temp_dir(const std::filesystem::path& dir);

  // Narrows PATH to the fakes' bin folder and links to these real programs
  // (found on the PATH as it was), so that a test can rely on every other
  // tool being missing, whatever this machine has installed. A name that is
  // not found is left out.
  void only_real_tools(const std::vector<std::string>& names);

  // Writes `content` to `rel` under the root (folders created); returns the path.
  std::filesystem::path write_file(const std::filesystem::path& rel, std::string_view content) const;

  // Installs the shared fake program as `name` in bin_dir() (see
  // fake_program.hpp); its state lives under root()/fakes/NAME.
  FakeProgram install_fake(const std::string& name) const;

  // Runs the real git in `dir`; returns its standard output. Throws (failing
  // the test) when git fails, with its output in the message.
  std::string git(const std::filesystem::path& dir, std::vector<std::string> args) const;

  // A folder `rel` under the root holding a git repository on branch "main"
  // with one commit ("README.md"); returns its path.
  std::filesystem::path git_project(const std::filesystem::path& rel) const;

  // A GitHub-shaped origin that works offline: a bare repository at
  // root()/remotes/OWNER/REPO.git, reached through `url.<root>/remotes/.insteadOf`
  // entries in the sandbox's git configuration for the https, http, scp-like
  // and ssh forms of the GitHub host. `git config --get remote.origin.url`
  // still answers the GitHub address, while fetch, push, ls-remote and clone
  // go to the bare repository. Returns the bare repository's path.
  std::filesystem::path github_remote(const std::string& owner, const std::string& repo) const;

  // Only the `insteadOf` entries of github_remote: every GitHub address of
  // OWNER/REPO reaches root()/remotes/OWNER/REPO.git, whether or not it
  // exists yet.
  void github_url_rewrites() const;

  // github_remote, then `git remote add origin https://github.com/OWNER/REPO.git`
  // in `project`; returns the bare repository's path.
  std::filesystem::path add_github_origin(const std::filesystem::path& project, const std::string& owner,
                                          const std::string& repo) const;

 private:
  void remember(const std::string& name);

  std::filesystem::path root_;
  std::filesystem::path cwd_;  // restored afterwards, so a test may chdir
  std::map<std::string, std::optional<std::string>> saved_;
};

// The whole content of a file ("" when it cannot be read).
std::string read_file(const std::filesystem::path& path);

}  // namespace kest::test
