/*
 * Builds git command lines, runs them through the process layer and turns their output into
 * optionals, name and id pairs, or step errors. Commands start in `git_command`, which fixes the
 * program, folder and time limit; the `cmd_` helpers then take a command by value and hand back
 * the changed one. Questions to origin go through `ls_remote`, whose pairs `origin_ref_commit`
 * searches, while most configuration reads go through `config_command`. An empty optional
 * generally means that there is no answer, a `StepError` that the question could not be settled.
 * No state is kept between calls.
 */
#include "project/git_query.hpp"

#include <chrono>
#include <set>
#include <system_error>

#include "proc/proc.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kGitTimeout{60};
constexpr std::chrono::seconds kScopeTimeout{20};
// Asked after a stopped push, while the user waits for kest to end: origin
// answers in a moment or is taken as unreachable.
constexpr std::chrono::seconds kAfterStopTimeout{10};

// The `error_code` overload does not throw; a path that cannot be examined counts as no folder,
// the same as a missing one.
bool is_folder(const fs::path& folder) {
  std::error_code ec;
  return fs::is_directory(folder, ec);
}

// A configuration read for a folder that does not exist yet must not pick up
// the local configuration of whatever repository the tool's own folder is
// in. Pointing GIT_DIR at the missing folder's own ".git" makes git read what
// it reads outside any repository: the system and the user's configuration,
// with their includes.
Cmd config_command(const fs::path& folder, std::vector<std::string> args) {
  if (is_folder(folder)) return git_command(folder, std::move(args));
  // A missing folder cannot be a working directory, so git runs in "." and the folder reaches it
  // only through GIT_DIR.
  Cmd cmd = git_command(".", std::move(args));
  std::error_code ec;
  fs::path absolute = fs::absolute(folder, ec);
  if (ec) absolute = folder;
  cmd.env.emplace_back("GIT_DIR", (absolute / ".git").string());
  return cmd;
}

// The trimmed output of a run that succeeded; none for an empty one, a
// failed run or a git that is not installed.
Result<std::optional<std::string>> non_empty_trimmed(const Cmd& cmd, const Logger& logger) {
  // `out` is still the Result here: `*out` is the optional that is empty without git, `**out` the
  // run itself.
  KEST_TRY_LET(out, proc_run_if_installed(cmd, logger));
  if (!*out || !(*out)->succeeded()) return std::optional<std::string>();
  auto value = trim((*out)->stdout_text);
  if (value.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(value));
}

// `git ls-remote origin` for the patterns (every ref without one), read
// into (name, id) pairs; lines without a tab or an id are passed over.
// `after_stop`: asked after a push was stopped (proc_run_after_interrupt),
// within a short time.
Result<OriginRefs> ls_remote(const fs::path& folder, std::vector<std::string> patterns, const Logger& logger,
                             bool after_stop = false) {
  std::vector<std::string> args = {"ls-remote", "origin"};
  for (auto& pattern : patterns) args.push_back(std::move(pattern));
  Cmd refs = cmd_as_listing(git_command(folder, std::move(args)));
  if (after_stop) refs = cmd_with_timeout(std::move(refs), kAfterStopTimeout);
  auto out = after_stop ? proc_run_after_interrupt(refs, logger) : proc_run_checked(refs, logger);
  // Git's message can quote origin's URL with a user name and password in it, so these are taken
  // out before the error travels on.
  if (!out) return git_error_without_userinfo(std::move(out).error());
  // A listing cut short would make a ref look absent from origin, so it has to end in an error and
  // not in fewer pairs.
  KEST_TRY(proc_require_whole_stdout(refs, *out));
  OriginRefs listed;
  const std::string_view text = out->stdout_text;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    // A last line without a newline still counts: `start` then becomes size + 1, which ends the
    // loop.
    if (nl == std::string_view::npos) nl = text.size();
    auto line = text.substr(start, nl - start);
    start = nl + 1;
    // A carriage return left here would become part of the ref name, and the exact comparison in
    // `origin_ref_commit` would miss it.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos || tab == 0) continue;
    // Git prints the id first, the pair holds the name first: "ab12\trefs/heads/main" becomes
    // ("refs/heads/main", "ab12").
    listed.refs.emplace_back(std::string(line.substr(tab + 1)), std::string(line.substr(0, tab)));
  }
  return listed;
}

}  // namespace

// The subcommand must be the first argument, with no global options before it: `git_pushed_ref`
// recognises a push by `args.front()`.
Cmd git_command(const fs::path& folder, std::vector<std::string> args) {
  return cmd_with_timeout(cmd_with_cwd(cmd_new("git", std::move(args)), folder), kGitTimeout);
}

Cmd cmd_as_listing(Cmd cmd) {
  cmd.output_kept = kGitListingKeptBytes;
  return cmd;
}

Cmd cmd_with_arg(Cmd cmd, std::string_view arg) {
  cmd.args.emplace_back(arg);
  return cmd;
}

Cmd cmd_with_owned_arg(Cmd cmd, std::string arg) {
  cmd.args.push_back(std::move(arg));
  return cmd;
}

std::string trim_to_string(std::string_view text) { return trim(text); }

// The fields are views into `text`, which must outlive them. Empty fields are dropped, so "a\0\0b"
// gives "a" and "b", and a field's position says nothing where one may be empty.
std::vector<std::string_view> git_nul_fields(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Rewrites the message and, when the details are an object with a string under "output", that
// string; other details pass through unchanged.
StepError git_error_without_userinfo(StepError err) {
  err.message = url_without_userinfo(err.message);
  if (err.details && err.details->is_object() && err.details->contains("output") &&
      (*err.details)["output"].is_string())
    (*err.details)["output"] = url_without_userinfo((*err.details)["output"].get<std::string>());
  return err;
}

std::string url_without_userinfo(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    const auto scheme_end = text.find("://", pos);
    if (scheme_end == std::string_view::npos) break;
    const auto authority = scheme_end + 3;
    auto end = authority;
    while (end < text.size()) {
      // The cast below matters where `char` is signed: bytes of a non-ASCII UTF-8 character would
      // be negative, compare below a space and end the authority too early.
      const char c = text[end];
      if (c == '/' || c == '?' || c == '#' || c == '\'' || c == '"' || c == '`' || c == '<' || c == '>' ||
          static_cast<unsigned char>(c) <= ' ')
        break;
      ++end;
    }
    out.append(text.substr(pos, authority - pos));
    // The last `@` divides user info from host, so "me:p@ss@host" leaves "host" and no piece of
    // the password.
    const auto at = text.substr(authority, end - authority).rfind('@');
    if (at != std::string_view::npos) out.append(text.substr(authority + at + 1, end - authority - at - 1));
    else out.append(text.substr(authority, end - authority));
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

// The URL keeps any user info it was configured with; `url_without_userinfo` is what removes it
// for display. A value set but empty comes back as an empty string, not as none.
Result<std::optional<std::string>> git_origin_url(const fs::path& folder, const Logger& logger) {
  // A folder that is not there yet has no origin.
  if (!is_folder(folder)) return std::optional<std::string>();
  Cmd cmd = git_command(folder, {"config", "--get", "remote.origin.url"});
  cmd.timeout.reset();
  KEST_TRY_LET(out, proc_run_if_installed(cmd, logger));
  if (!*out || !(*out)->succeeded()) return std::optional<std::string>();
  return std::optional<std::string>(trim((*out)->stdout_text));
}

// In a repository without commits HEAD names nothing yet, git fails, and the caller gets an error.
Result<std::string> git_head_commit(const fs::path& folder, const Logger& logger) {
  KEST_TRY_LET(out, proc_run_checked(git_command(folder, {"rev-parse", "HEAD"}), logger));
  return trim(out->stdout_text);
}

Result<std::string> git_current_branch(const fs::path& folder, const Logger& logger) {
  KEST_TRY_LET(out, proc_run_checked(git_command(folder, {"branch", "--show-current"}), logger));
  auto branch = trim(out->stdout_text);
  // With a detached HEAD git succeeds and prints nothing, so the empty output is the only sign of
  // it.
  if (branch.empty()) return StepError(ErrorCode::E_PRECONDITION, "HEAD is detached; check out a branch first");
  return branch;
}

// `kind` changes only the wording of the error; tags go through the same `--branch` check as
// branches. The single success is the return after the comparison, and every other path ends in
// the precondition error.
Result<void> git_check_ref_name(const fs::path& folder, RefKind kind, std::string_view name, const Logger& logger) {
  const bool branch = kind == RefKind::branch;
  const std::string shown = std::string(branch ? "branch" : "tag") + " `" + std::string(name) + "`";
  const std::string remedy = branch ? "rename the branch (`git branch -m`) and retry"
                                    : "correct the version in the manifest and retry";
  std::string reason;
  // Both prefixes are decided before git runs, since the name is passed to it as an argument of
  // its own.
  if (starts_with(name, "+")) {
    reason = "it begins with `+`, which git reads as a forced push";
  } else if (starts_with(name, "-")) {
    reason = "it begins with `-`, which git reads as an option";
  } else {
    // --branch also expands "@{-1}" and the like: only a name that comes
    // back unchanged names itself.
    KEST_TRY_LET(out, proc_run(git_command(folder, {"check-ref-format", "--branch", std::string(name)}), logger));
    std::string_view printed = out->stdout_text;
    // Only one line ending is cut; a full trim could hide a difference between the printed name
    // and the one asked about.
    if (printed.ends_with('\n')) printed.remove_suffix(1);
    if (printed.ends_with('\r')) printed.remove_suffix(1);
    if (out->succeeded() && printed == name) return {};
    reason = "`git check-ref-format --branch` rejects it";
  }
  return StepError(ErrorCode::E_PRECONDITION, shown + " cannot be pushed safely: " + reason + "; " + remedy);
}

// Both sides are full names, so a branch and a tag of the same name cannot be confused: tag "v1"
// gives "refs/tags/v1:refs/tags/v1". A colon in `name` would shift the split in `git_pushed_ref`;
// `git_check_ref_name` refuses such names.
std::string git_push_refspec(RefKind kind, std::string_view name) {
  const std::string ref = (kind == RefKind::branch ? "refs/heads/" : "refs/tags/") + std::string(name);
  return ref + ":" + ref;
}

// The "^{}" pattern also asks for the commit behind an annotated tag. None means that origin
// answered without the ref; a failure to ask is an error.
Result<std::optional<std::string>> git_ls_remote_ref(const fs::path& folder, std::string_view ref,
                                                     const Logger& logger) {
  KEST_TRY_LET(listed, ls_remote(folder, {std::string(ref), std::string(ref) + "^{}"}, logger));
  return origin_ref_commit(*listed, ref);
}

Result<std::optional<std::string>> git_ls_remote_ref_after_stop(const fs::path& folder, std::string_view ref,
                                                                const Logger& logger) {
  KEST_TRY_LET(listed, ls_remote(folder, {std::string(ref), std::string(ref) + "^{}"}, logger, true));
  return origin_ref_commit(*listed, ref);
}

// Undoes `git_push_refspec`, so the refspec must be the last argument: "refs/heads/a:refs/heads/a"
// gives "refs/heads/a". Short names and refspecs with a leading "+" give none.
std::optional<std::string> git_pushed_ref(const Cmd& cmd) {
  if (cmd.program != "git" || cmd.args.empty() || cmd.args.front() != "push") return std::nullopt;
  const std::string_view refspec = cmd.args.back();
  const auto colon = refspec.find(':');
  if (!refspec.starts_with("refs/") || colon == std::string_view::npos) return std::nullopt;
  return std::string(refspec.substr(colon + 1));
}

Result<OriginRefs> git_origin_refs(const fs::path& folder, const Logger& logger) { return ls_remote(folder, {}, logger); }

// An annotated tag is listed twice, as the tag object and, under "^{}", as its commit. With
// "refs/tags/v1" at aa and "refs/tags/v1^{}" at bb the result is bb, in either order; a branch or
// plain tag gives its own id.
std::optional<std::string> origin_ref_commit(const OriginRefs& origin, std::string_view ref) {
  const std::string peeled = std::string(ref) + "^{}";
  std::optional<std::string> candidate;
  for (const auto& [name, id] : origin.refs) {
    if (name == peeled) return id;
    if (name == ref) candidate = id;
  }
  return candidate;
}

// The set sorts the ids and drops repeats, such as HEAD and the branch it points to. Ids of
// annotated tag objects are included beside commits.
std::vector<std::string> origin_ref_ids(const OriginRefs& origin) {
  std::set<std::string> ids;
  for (const auto& ref : origin.refs) ids.insert(ref.second);
  return std::vector<std::string>(ids.begin(), ids.end());
}

// Reads the local remote-tracking refs without contacting origin, so the answer is as old as their
// last update. None means that git could not tell, for instance because the commit is unknown
// here; it must not be read as false.
std::optional<bool> git_commit_on_origin_branch(const fs::path& folder, std::string_view commit,
                                                const Logger& logger) {
  // One argument, so that a commit text that starts with "-" is never read
  // as an option.
  auto out = proc_run(git_command(folder, {"for-each-ref", "--contains=" + std::string(commit),
                                           "--format=%(refname)", "refs/remotes/origin/"}),
                      logger);
  if (!out || !out->succeeded()) return std::nullopt;
  return !trim_view(out->stdout_text).empty();
}

Result<std::optional<std::string>> git_config_get(const fs::path& folder, std::string_view key, const Logger& logger) {
  return non_empty_trimmed(config_command(folder, {"config", "--get", std::string(key)}), logger);
}

// Gives both values or none, and reads configuration only: GIT_AUTHOR_NAME and similar variables
// are not consulted.
Result<std::optional<GitIdentity>> git_identity(const fs::path& folder, const Logger& logger) {
  KEST_TRY_LET(name, git_config_get(folder, "user.name", logger));
  if (!*name) return std::optional<GitIdentity>();
  KEST_TRY_LET(email, git_config_get(folder, "user.email", logger));
  if (!*email) return std::optional<GitIdentity>();
  return std::optional<GitIdentity>(GitIdentity{std::move(**name), std::move(**email)});
}

Result<std::optional<Json>> git_config_scope(const fs::path& folder, std::string_view key, const Logger& logger) {
  Cmd cmd = cmd_with_timeout(config_command(folder, {"config", "--show-scope", "--get", std::string(key)}),
                             kScopeTimeout);
  KEST_TRY_LET(out, proc_run_if_installed(cmd, logger));
  if (!*out || !(*out)->succeeded() || (*out)->stdout_text.empty()) return std::optional<Json>();
  std::string_view first = (*out)->stdout_text;
  // A value may span several lines; only the first is kept.
  if (const auto nl = first.find('\n'); nl != std::string_view::npos) {
    first = first.substr(0, nl);
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  }
  first = trim_view(first);
  // Scope and value are split at the first tab, so later tabs stay in the value: "global\tmain"
  // gives scope "global" and value "main".
  const auto tab = first.find('\t');
  if (tab == std::string_view::npos)
    return std::optional<Json>(Json{{"scope", "unknown"}, {"value", std::string(first)}});
  return std::optional<Json>(
      Json{{"scope", std::string(first.substr(0, tab))}, {"value", std::string(first.substr(tab + 1))}});
}

}  // namespace kest
