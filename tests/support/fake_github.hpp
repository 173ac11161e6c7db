#pragma once
// A fake GitHub behind the shared fake `gh`, answering from what exists on
// disk, for the steps that create repositories and releases.
//
//   test::Sandbox box;
//   test::FakeGitHub github(box, "octo");   // gh's account is "octo"
//   ... kest create-repo --confirm ...
//   EXPECT_TRUE(fs::exists(github.bare("octo", "demo")));
//   EXPECT_EQ(github.release_notes("octo/demo", "v1.0.0"), "- first");
//
// - `api user` answers the login (override with gh_not_logged_in()).
// - `api repos/OWNER/REPO` answers the repository document when the bare
//   repository root()/remotes/OWNER/REPO.git exists (its HEAD branch as
//   default_branch, private when set_private or `repo create --private` said
//   so), else GitHub's not-found answer; `--jq` filters run through the real jq.
// - `repo create OWNER/REPO --public|--private --source=. --remote=origin
//   --push [--description TEXT]` creates the bare repository, adds origin in
//   the working folder and pushes HEAD with the real git (the sandbox's
//   insteadOf entries lead every GitHub address there); it fails as GitHub
//   does when the repository exists.
// - `repo edit OWNER/REPO --add-topic T ...` records the topics.
// - `release view TAG -R OWNER/REPO --json tagName` answers from the release
//   state; `release create TAG -R OWNER/REPO --verify-tag --title T --notes N`
//   refuses an existing release and, with --verify-tag, a tag the bare
//   repository lacks, else records the release and its notes.
// - `--version` and `auth status --json hosts` answer as gh 2.62 logged in
//   as the login, with the `workflow` scope.
// - `run list --repo OWNER/REPO --commit SHA [--workflow W] --limit N --json F`
//   answers one completed run (event push, branch main) per workflow file
//   under .github/workflows/ in that commit of the bare repository, named by
//   the file's `name:` line; none for a commit that was never pushed. They
//   succeed unless fail_runs was called, or unless set_actions_registry was:
//   then the run of a workflow that has a `publish:` job, for a commit that a
//   pushed v* tag names, does what that job would do for the tag's version:
//   it succeeds when the registry has the version (the job skips the
//   publish); else it fails unless trust_publisher was called for the
//   repository, and then the registry's publish command decides (run once,
//   at the first look). `run view ID ... --log-failed` prints a failed
//   step's log line.
// Every call is recorded by the fake program (github.gh().argvs()); a test
// adds its own rules afterwards to make one call fail (the newest rule wins).

#include <filesystem>
#include <optional>
#include <string>

#include "support/fake_program.hpp"
#include "support/sandbox.hpp"

namespace kest::test {

class FakeGitHub {
 public:
  FakeGitHub(const Sandbox& box, const std::string& login);

  FakeProgram& gh() { return gh_; }

  // root()/remotes/OWNER/REPO.git (it may not exist).
  std::filesystem::path bare(const std::string& owner, const std::string& repo) const;
  void set_private(const std::string& owner, const std::string& repo) const;
  // The topics `repo edit` added, one per line, in order.
  std::string topics(const std::string& full_name) const;
  // An existing release (as if created earlier, on GitHub or by a workflow).
  void add_release(const std::string& full_name, const std::string& tag, const std::string& notes = "") const;
  bool has_release(const std::string& full_name, const std::string& tag) const;
  // The notes a release was created with; none when there is no release.
  std::optional<std::string> release_notes(const std::string& full_name, const std::string& tag) const;
  // Every later workflow run of the repository fails.
  void fail_runs(const std::string& full_name) const;
  // The registry that release workflows publish to: `has_version`, a sh
  // script given the version as $1, exits 0 when the registry has it;
  // `publish` (none: the job cannot publish), a sh script run in a checkout
  // of the tag with the version as $1, publishes it as the job would.
  void set_actions_registry(const std::string& has_version, const std::string& publish = "") const;
  // What the user enters on the registry's trusted-publisher page: the
  // repository's release workflow may now publish.
  void trust_publisher(const std::string& full_name) const;
  // What the publish job printed for the tag ("" before it ran).
  std::string publish_job_log(const std::string& full_name, const std::string& tag) const;

 private:
  std::filesystem::path root_;
  std::filesystem::path state_;
  FakeProgram gh_;
};

}  // namespace kest::test
