/*
 * Answers `gh` calls from bare git repositories and small state files under the sandbox root: one
 * sh script is the fallback, and fixed replies cover a few calls it does not handle. The script
 * remembers nothing between calls, so whatever a call or a C++ method writes to disk is what the
 * next call sees. For several facts the mere presence of a file is the answer. The paths are
 * spelled out in the script and again in the methods, so a layout change has to be made on both
 * sides. Registry settings must be in place before the first `run list` that decides a tag's
 * publish.
 */
#include "support/fake_github.hpp"

#include <fstream>

#include "settings.hpp"
#include "support/fake_gh.hpp"

namespace kest::test {

namespace fs = std::filesystem;

namespace {

// Run as: sh -c SCRIPT gh ROOT STATE HOST ARGS...  ($1 ROOT, $2 STATE, $3 the
// GitHub host, then gh's own arguments).
const char* const kScript = R"SH(set -u
root=$1; state=$2; host=$3; shift 3
fail() { printf '%s\n' "$1" >&2; exit "${2:-1}"; }
bare() { printf '%s/remotes/%s.git' "$root" "$1"; }
# The conclusion of the run of workflow file $3 for commit $2 of repository
# $1 (its bare repository in $dir). With a registry set, a workflow with a
# publish job, run for a pushed v* tag, publishes as GitHub Actions would:
# skipped when the registry has the version, else only through a recorded
# trusted publisher, decided once, at the first look.
conclusion_of() {
  [ -e "$state/failing/$1" ] && { printf failure; return; }
  [ -e "$state/actions/has_version" ] || { printf success; return; }
  git --git-dir="$dir" show "$2:$3" | grep -qx '  publish:' || { printf success; return; }
  tag=$(git --git-dir="$dir" tag --points-at "$2" --list 'v*' | head -n 1)
  [ -n "$tag" ] || { printf success; return; }
  verdict="$state/runs/$1/$tag"
  if [ ! -e "$verdict" ]; then
    mkdir -p "${verdict%/*}"
    version=${tag#v}
    if sh -c "$(cat "$state/actions/has_version")" has_version "$version" > /dev/null 2>&1; then
      printf success > "$verdict"
    elif [ -e "$state/trusted/$1" ] && [ -e "$state/actions/publish" ]; then
      work=$(mktemp -d)
      if git --git-dir="$dir" archive "$tag" | tar -x -C "$work" &&
         (cd "$work" && sh -c "$(cat "$state/actions/publish")" publish "$version") > "$verdict.log" 2>&1; then
        printf success > "$verdict"
      else
        printf failure > "$verdict"
      fi
      rm -rf "$work"
    else
      printf 'the publish job has no token: %s is not on the registry and no trusted publisher was added\n' \
        "$version" > "$verdict.log"
      printf failure > "$verdict"
    fi
  fi
  cat "$verdict"
}
case "$1 $2" in
"api "repos/*)
  full=${2#repos/}; shift 2
  filter=.
  while [ "$#" -gt 0 ]; do
    case "$1" in --jq|-q) shift; filter=$1 ;; esac
    [ "$#" -gt 0 ] && shift
  done
  dir=$(bare "$full")
  [ -d "$dir" ] || { printf '%s' '{"message":"Not Found","status":"404"}'; fail "gh: Not Found (HTTP 404)"; }
  branch=$(git --git-dir="$dir" symbolic-ref --short HEAD)
  private=false; [ -e "$state/private/$full" ] && private=true
  jq -n -r -c --arg full "$full" --arg url "https://$host/$full" --arg branch "$branch" \
    --argjson private "$private" \
    '{full_name: $full, html_url: $url, default_branch: $branch, private: $private}' | jq -r -c "$filter"
  ;;
"repo create")
  full=$3; shift 3
  visibility=; source=; remote=; push=
  while [ "$#" -gt 0 ]; do
    case "$1" in
      --public|--private) visibility=$1 ;;
      --source=.) source=1 ;;
      --remote=origin) remote=1 ;;
      --push) push=1 ;;
      --description) shift ;;
      *) fail "fake gh: unsupported repo create argument: $1" 2 ;;
    esac
    shift
  done
  [ -n "$visibility" ] && [ -n "$source" ] && [ -n "$remote" ] && [ -n "$push" ] ||
    fail "fake gh: unsupported repo create form" 2
  dir=$(bare "$full")
  [ -d "$dir" ] && fail "GraphQL: Name already exists on this account (createRepository)"
  mkdir -p "$dir" && git init --quiet --bare --initial-branch=main "$dir" || exit 1
  if [ "$visibility" = --private ]; then mkdir -p "$(dirname "$state/private/$full")"; : > "$state/private/$full"; fi
  printf '%s\n' "https://$host/$full"
  git remote add origin "https://$host/$full.git" || exit 1
  git push --quiet --set-upstream origin HEAD || exit 1
  ;;
"repo edit")
  full=$3; shift 3
  [ -d "$(bare "$full")" ] || fail "GraphQL: Could not resolve to a Repository with the name '$full'. (repository)"
  mkdir -p "$(dirname "$state/topics/$full")"
  while [ "$#" -gt 0 ]; do
    case "$1" in
      --add-topic) shift; printf '%s\n' "$1" >> "$state/topics/$full" ;;
      *) fail "fake gh: unsupported repo edit argument: $1" 2 ;;
    esac
    shift
  done
  printf '%s\n' "https://$host/$full"
  ;;
"release view")
  tag=$3; shift 3
  [ "$1" = -R ] || fail "fake gh: release view needs -R" 2
  full=$2
  [ -e "$state/releases/$full/$tag" ] || fail "release not found"
  jq -n -c --arg tag "$tag" '{tagName: $tag}'
  ;;
"release create")
  tag=$3; shift 3
  full=; verify=; notes=; title=
  while [ "$#" -gt 0 ]; do
    case "$1" in
      -R) shift; full=$1 ;;
      --verify-tag) verify=1 ;;
      --title) shift; title=$1 ;;
      --notes) shift; notes=$1 ;;
      *) fail "fake gh: unsupported release create argument: $1" 2 ;;
    esac
    shift
  done
  [ -n "$full" ] || fail "fake gh: release create needs -R" 2
  dir=$(bare "$full")
  [ -d "$dir" ] || fail "HTTP 404: Not Found"
  [ -e "$state/releases/$full/$tag" ] && fail "a release with the same tag name already exists: $tag"
  if [ -n "$verify" ]; then
    git --git-dir="$dir" rev-parse --quiet --verify "refs/tags/$tag" > /dev/null ||
      fail "tag $tag doesn't exist in the repo $full, aborting due to --verify-tag flag"
  fi
  mkdir -p "$state/releases/$full" && printf '%s' "$notes" > "$state/releases/$full/$tag"
  printf '%s\n' "https://$host/$full/releases/tag/$tag"
  ;;
"run list")
  shift 2
  full=; commit=; workflow=
  while [ "$#" -gt 0 ]; do
    case "$1" in
      --repo|-R) shift; full=$1 ;;
      --commit) shift; commit=$1 ;;
      --commit=*) commit=${1#--commit=} ;;
      --workflow|-w) shift; workflow=$1 ;;
      --workflow=*) workflow=${1#--workflow=} ;;
      --limit|-L|--json) shift ;;
      *) fail "fake gh: unsupported run list argument: $1" 2 ;;
    esac
    shift
  done
  dir=$(bare "$full")
  [ -d "$dir" ] || fail "HTTP 404: Not Found"
  # One finished run per workflow file that the pushed commit holds; none
  # for a commit GitHub has not been sent.
  git --git-dir="$dir" cat-file -e "$commit^{commit}" 2> /dev/null || { printf '[]\n'; exit 0; }
  git --git-dir="$dir" ls-tree --name-only "$commit" .github/workflows/ | while read -r file; do
    name=$(git --git-dir="$dir" show "$commit:$file" | sed -n 's/^name: *//p' | head -n 1)
    [ -n "$name" ] || name=${file##*/}
    [ -z "$workflow" ] || [ "$workflow" = "$name" ] || [ "$workflow" = "${file##*/}" ] || continue
    conclusion=$(conclusion_of "$full" "$commit" "$file")
    id=$(printf '%s %s' "$commit" "$file" | cksum | cut -d ' ' -f 1)
    jq -n -c --argjson id "$id" --arg name "$name" --arg url "https://$host/$full/actions/runs/$id" \
      --arg conclusion "$conclusion" \
      '{databaseId: $id, workflowName: $name, headBranch: "main", status: "completed",
        conclusion: $conclusion, url: $url, event: "push"}'
  done | jq -s -c .
  ;;
"run view")
  printf 'build\tRun tests\tError: the test step failed\n'
  ;;
*)
  fail "fake gh: no answer for: $*" 99
  ;;
esac
)SH";

}  // namespace

// The login is pasted into JSON text as it stands, so it has to be a string that needs no JSON
// escaping.
FakeGitHub::FakeGitHub(const Sandbox& box, const std::string& login)
    : root_(box.root()), state_(box.root() / "github"), gh_(box.install_fake("gh")) {
  // The script adds and pushes to an https address on the GitHub host with the real git; without
  // these rewrites that push would leave the sandbox instead of reaching root_/remotes.
  box.github_url_rewrites();
  fs::create_directories(state_);
  // With `sh -c`, the word after the script becomes $0, so "gh" fills that place and root, state
  // and host arrive as $1 to $3. The script shifts those three away before it reads gh's own
  // arguments, so a further fixed value here needs a matching change to that shift.
  gh_.otherwise({.run = {"sh", "-c", kScript, "gh", root_.string(), state_.string(),
                         std::string(settings::github_host), "{args}"}});
  // The script handles `api repos/...` but no other api path, so this call needs its own rule. The
  // document goes through jq: for the login octo, `--jq .login` prints octo without quotes.
  gh_.on_prefix({"api", "user"}, gh_api_document(R"({"login":")" + login + R"("})"));
  // A call with a single argument cannot be left to the script: it reads "$1 $2" under `set -u`,
  // and an unset $2 ends the shell with an error.
  gh_.on({"--version"}, {.stdout_text = "gh version 2.62.0 (2024-11-14)\nhttps://" +
                                        std::string(settings::github_host) + "/cli/cli/releases/tag/v2.62.0\n"});
  const std::string host(settings::github_host);
  // The rule matches this exact argument list. Another form of `auth status` falls through to the
  // script, which has no case for it and exits 99.
  gh_.on({"auth", "status", "--json", "hosts"},
         {.stdout_text = R"({"hosts":{")" + host + R"(":[{"host":")" + host + R"(","login":")" + login +
                         R"(","active":true,"state":"success","scopes":"gist, read:org, repo, workflow",)"
                         R"("tokenSource":"keyring","gitProtocol":"https"}]}})"});
}

// Stores the text of both commands, not paths to them; the script passes that text to `sh -c` with
// the version as $1, so tag v1.2.0 gives 1.2.0.
void FakeGitHub::set_actions_registry(const std::string& has_version, const std::string& publish) const {
  fs::create_directories(state_ / "actions");
  // The presence of this file switches the registry rules on; until it exists, runs not marked as
  // failing report success. The temporary stream closes at the end of the statement, so the text
  // is complete before the next gh call.
  std::ofstream(state_ / "actions" / "has_version") << has_version;
  // With an empty command no file is written, and a missing file sends the script to its "no
  // token" failure even for a trusted repository.
  if (!publish.empty()) std::ofstream(state_ / "actions" / "publish") << publish;
}

// Takes effect for tags whose verdict is not stored yet. If `run list` has already recorded a
// failure for v1.0.0, trusting the publisher afterwards leaves that verdict as it is.
void FakeGitHub::trust_publisher(const std::string& full_name) const {
  // full_name holds a slash, as in octo/demo, so the owner's folder must exist first: an ofstream
  // creates the file but no folders.
  fs::create_directories((state_ / "trusted" / full_name).parent_path());
  std::ofstream(state_ / "trusted" / full_name);
}

// The suffix is appended to the whole tag, as the script does with its verdict path: v1.0.0 gives
// v1.0.0.log, where replacing the extension would give v1.0.log. A run that found the version
// already on the registry writes a verdict but no log.
std::string FakeGitHub::publish_job_log(const std::string& full_name, const std::string& tag) const {
  return read_file(state_ / "runs" / full_name / (tag + ".log"));
}

// The script tests this marker before anything else, so it wins over the registry rules and over a
// stored verdict, and the publish command is not run while it exists. Conclusions are worked out
// at each `run list`, so commits pushed earlier are affected too.
void FakeGitHub::fail_runs(const std::string& full_name) const {
  fs::create_directories((state_ / "failing" / full_name).parent_path());
  std::ofstream(state_ / "failing" / full_name);
}

// Must give the same path as the script's own bare(), which puts octo/demo at
// remotes/octo/demo.git.
fs::path FakeGitHub::bare(const std::string& owner, const std::string& repo) const {
  return root_ / "remotes" / owner / (repo + ".git");
}

// Writes the same marker as `repo create --private`. It changes just the `private` field of the
// answer; without a bare repository the call still gets the not-found reply.
void FakeGitHub::set_private(const std::string& owner, const std::string& repo) const {
  fs::create_directories(state_ / "private" / owner);
  std::ofstream(state_ / "private" / owner / repo);
}

// The script appends one line per --add-topic and does not look for duplicates, so a topic added
// twice is listed twice.
std::string FakeGitHub::topics(const std::string& full_name) const { return read_file(state_ / "topics" / full_name); }

// Writes the file that `release create` would write, without asking for a bare repository or a
// tag. A later `release create` for the same tag is then refused, while calling this again
// replaces the notes.
void FakeGitHub::add_release(const std::string& full_name, const std::string& tag, const std::string& notes) const {
  fs::create_directories(state_ / "releases" / full_name);
  std::ofstream(state_ / "releases" / full_name / tag) << notes;
}

// Looks at existence and not at size, because a release with empty notes is an empty file.
bool FakeGitHub::has_release(const std::string& full_name, const std::string& tag) const {
  return fs::exists(state_ / "releases" / full_name / tag);
}

std::optional<std::string> FakeGitHub::release_notes(const std::string& full_name, const std::string& tag) const {
  // Keeps a missing release apart from one with empty notes; the text alone could not show the
  // difference.
  if (!has_release(full_name, tag)) return std::nullopt;
  return read_file(state_ / "releases" / full_name / tag);
}

}  // namespace kest::test
