#pragma once
// Small read-only questions put to the project's git repository, and the
// builders the steps use to compose their own git commands. Queries that a
// step cannot go on without return the process runner's error; those that
// only inform answer none on any failure.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/log.hpp"
#include "output/error.hpp"
#include "proc/cmd.hpp"
#include "util/json.hpp"

namespace kest {

// `git` with these arguments, run in the project folder, 60 s.
Cmd git_command(const std::filesystem::path& folder, std::vector<std::string> args);
// How much of a listing of the project's own repository (its files, its
// changes, its history) a run keeps: it grows with the project and must be
// read whole, so it may pass the usual limit by far.
inline constexpr std::size_t kGitListingKeptBytes = std::size_t{256} << 20;
// The command keeping that much of its output.
Cmd cmd_as_listing(Cmd cmd);
Cmd cmd_with_arg(Cmd cmd, std::string_view arg);
Cmd cmd_with_owned_arg(Cmd cmd, std::string arg);
// The text without Unicode white space at either end.
std::string trim_to_string(std::string_view text);
// The text with the user info (a name, password or token before "@") of
// every "scheme://" address in it removed: how an origin URL, or output that
// may name one, is shown or logged.
std::string url_without_userinfo(std::string_view text);
// The error with the user info removed from its message and its output:
// git names the remote's address in some failures of commands that reach it.
StepError git_error_without_userinfo(StepError err);
// The non-empty fields of a NUL-separated git listing (`-z` output).
std::vector<std::string_view> git_nul_fields(std::string_view text);

struct GitIdentity {
  std::string name;
  std::string email;
  friend bool operator==(const GitIdentity&, const GitIdentity&) = default;
};

// `remote.origin.url`, trimmed; none when git answers none (or is not
// installed); the runner's error when git cannot start or the run was
// stopped, which is no answer.
Result<std::optional<std::string>> git_origin_url(const std::filesystem::path& folder, const Logger& logger);
// The commit at HEAD; the runner's error when there is none.
Result<std::string> git_head_commit(const std::filesystem::path& folder, const Logger& logger);
// The checked-out branch; E_PRECONDITION on a detached HEAD.
Result<std::string> git_current_branch(const std::filesystem::path& folder, const Logger& logger);

// What a pushed name is on both sides of its refspec.
enum class RefKind { branch, tag };
// Refuses (E_PRECONDITION naming it) a branch or tag name that would not
// reach `git push` as exactly that ref: one beginning with "-" (an option)
// or "+" (a forced push), or one `git check-ref-format --branch` rejects
// (wildcards, ":", "..", white space, ...). The runner's error when git
// cannot run.
Result<void> git_check_ref_name(const std::filesystem::path& folder, RefKind kind, std::string_view name,
                                const Logger& logger);
// "refs/heads/NAME:refs/heads/NAME" or "refs/tags/NAME:refs/tags/NAME": the
// only form in which a name goes to `git push`, so that git can read it
// neither as an option nor as a short name it resolves by itself.
std::string git_push_refspec(RefKind kind, std::string_view name);
// The commit a full ref name has on origin (an annotated tag's peeled commit
// wins), none when origin lacks it, or the runner's error (which never shows
// the user info of the address git may name in it).
Result<std::optional<std::string>> git_ls_remote_ref(const std::filesystem::path& folder, std::string_view ref,
                                                     const Logger& logger);

// git_ls_remote_ref, asked after a push of `ref` was stopped or timed out:
// also after a signal (the one question kest asks then: whether the push
// reached origin all the same), within 10 s; a further signal stops it.
Result<std::optional<std::string>> git_ls_remote_ref_after_stop(const std::filesystem::path& folder,
                                                                std::string_view ref, const Logger& logger);
// The ref on origin that a `git push` with a git_push_refspec updates (the
// refspec's second half); none for any other command.
std::optional<std::string> git_pushed_ref(const Cmd& cmd);

// Every ref origin has, as `git ls-remote origin` lists them: (full name, id)
// in git's order, an annotated tag's peeled commit as "NAME^{}". A step that
// asks several questions of origin lists it once and reads the answers here,
// before it pushes anything.
struct OriginRefs {
  std::vector<std::pair<std::string, std::string>> refs;
};
// The runner's error as for git_ls_remote_ref when origin cannot be asked.
Result<OriginRefs> git_origin_refs(const std::filesystem::path& folder, const Logger& logger);
// What git_ls_remote_ref answers, read from the listing.
std::optional<std::string> origin_ref_commit(const OriginRefs& origin, std::string_view ref);
// The ids of every listed ref, sorted, each once: the commits whose history
// origin has.
std::vector<std::string> origin_ref_ids(const OriginRefs& origin);
// Whether a remote-tracking branch of origin, as git last saw it (a push or
// a fetch), holds the commit; none when git cannot tell (an unknown commit,
// no repository).
std::optional<bool> git_commit_on_origin_branch(const std::filesystem::path& folder, std::string_view commit,
                                                const Logger& logger);
// A configuration value; read in the folder when it exists, else outside any
// repository (system and user configuration only, never the local
// configuration of the repository that "." may be in). None when it is not
// set (or git is not installed); the runner's error as git_origin_url's.
Result<std::optional<std::string>> git_config_get(const std::filesystem::path& folder, std::string_view key,
                                                  const Logger& logger);
// user.name and user.email, or none when either is unset; errors as above.
Result<std::optional<GitIdentity>> git_identity(const std::filesystem::path& folder, const Logger& logger);
// {"scope", "value"} of a configuration value read in the given folder; a
// folder that does not exist reads as git_config_get does, so pass the
// project folder itself. Errors as above.
Result<std::optional<Json>> git_config_scope(const std::filesystem::path& folder, std::string_view key,
                                             const Logger& logger);

}  // namespace kest
