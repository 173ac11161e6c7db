/*
 * Turns GitHub remote addresses into owner and repository, checks names against GitHub's rules,
 * and asks `gh api` about repositories and the active account. gh_repo_view checks owner and name
 * first, since both become part of the API path, then runs gh and splits its tab-separated answer
 * into fields. github_repo_availability builds on it and treats an existing repository as usable
 * only when the origin remote already names it. The functions keep no state between calls, and
 * failures come back as StepError values.
 */
#include "github/github.hpp"

#include <array>
#include <chrono>
#include <vector>

#include "proc/proc.hpp"
#include "settings.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace {

constexpr std::chrono::seconds kGhTimeout{60};
constexpr std::size_t kMaxRepoNameBytes = 100;
constexpr std::size_t kMaxLoginChars = 39;

const char* const kNotLoggedIn = "gh is not logged in; run `gh auth login` yourself, then retry";

// The remote forms, tried in this order; each is followed by OWNER/NAME.
std::array<std::string, 4> remote_prefixes() {
  // Every prefix ends in its separator, so a longer host name that merely starts with the same
  // text does not match.
  const std::string host(settings::github_host);
  return {"https://" + host + "/", "http://" + host + "/", "git@" + host + ":", "ssh://git@" + host + "/"};
}

Cmd gh_api(std::vector<std::string> args) {
  args.insert(args.begin(), "api");
  return cmd_with_timeout(cmd_new("gh", std::move(args)), kGhTimeout);
}

// Keeps empty fields, so n tabs give n + 1 fields and empty text gives one empty field: "a", tab,
// tab, "b" becomes "a", "", "b". The views point into `text`, which must outlive them.
std::vector<std::string_view> split_tabs(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const auto tab = text.find('\t', start);
    if (tab == std::string_view::npos) {
      fields.push_back(text.substr(start));
      return fields;
    }
    fields.push_back(text.substr(start, tab - start));
    start = tab + 1;
  }
}

bool equal_ignore_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

}  // namespace

std::optional<GitHubRemote> parse_github_remote(std::string_view url) {
  std::string_view rest;
  bool matched = false;
  for (const auto& prefix : remote_prefixes()) {
    if (url.starts_with(prefix)) {
      rest = url.substr(prefix.size());
      matched = true;
      break;
    }
  }
  if (!matched) return std::nullopt;
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  // The trailing slashes have to go first, so that "o/r.git/" gives repository "r". A bare
  // "o/.git" is left with an empty repository and is refused below.
  if (rest.ends_with(".git")) rest.remove_suffix(4);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto owner = rest.substr(0, slash);
  const auto repo = rest.substr(slash + 1);
  if (owner.empty() || repo.empty() || repo.find('/') != std::string_view::npos) return std::nullopt;
  return GitHubRemote{std::string(owner), std::string(repo)};
}

bool is_github_login(std::string_view login) {
  if (login.empty() || login.size() > kMaxLoginChars) return false;
  if (login.front() == '-' || login.back() == '-') return false;
  for (std::size_t i = 0; i < login.size(); ++i) {
    const char c = login[i];
    if (c == '-') {
      // Index i - 1 is valid here: a leading hyphen was refused above, so i is at least 1.
      if (login[i - 1] == '-') return false;
    } else if (!is_ascii_alnum(c)) {
      return false;
    }
  }
  return true;
}

Result<void> check_github_repo_ref(std::string_view owner, std::string_view repo) {
  if (!is_github_login(owner))
    return StepError(ErrorCode::E_INPUT, "`" + std::string(owner) +
                                             "` is not a valid GitHub owner: only ASCII letters, digits and single "
                                             "hyphens between them, 1 to 39 characters");
  if (auto problem = validate_repo_name(repo))
    return StepError(ErrorCode::E_INPUT, "invalid repository name `" + std::string(repo) + "`: " + *problem);
  return {};
}

Result<std::optional<GhRepo>> gh_repo_view(std::string_view owner, std::string_view repo, const Logger& logger) {
  KEST_TRY(check_github_repo_ref(owner, repo));
  const std::string path = "repos/" + std::string(owner) + "/" + std::string(repo);
  // jq prints the full name, private flag, URL and default branch in that order; the GhRepo built
  // below takes fields 0, 2, 3 and 1 to match its member order.
  const Cmd view = gh_api({path, "--jq", "[.full_name, (.private|tostring), .html_url, .default_branch] | join(\"\\t\")"});
  KEST_TRY_LET(out, proc_run(view, logger));
  if (!out->succeeded()) {
    // Only a failure that reads as a missing repository becomes an empty value. Any other stays an
    // error, because github_repo_availability takes the empty value to mean that the name is free.
    if (contains(out->stderr_text, "HTTP 404") || contains(out->stderr_text, "Not Found"))
      return std::optional<GhRepo>();
    return StepError(ErrorCode::E_COMMAND_FAILED, "`gh api " + path + "` failed",
                     Json{{"output", proc_output_tail(*out, 20)}});
  }
  KEST_TRY(proc_require_whole_stdout(view, *out));
  const auto fields = split_tabs(trim_view(out->stdout_text));
  if (fields.size() != 4) return StepError(ErrorCode::E_COMMAND_FAILED, "unexpected `gh api` output");
  return std::optional<GhRepo>(
      GhRepo{std::string(fields[0]), std::string(fields[2]), std::string(fields[3]), fields[1] == "true"});
}

Result<std::string> gh_active_login(const Logger& logger) {
  const Cmd user = gh_api({"user", "--jq", ".login"});
  KEST_TRY_LET(out, proc_run(user, logger));
  if (!out->succeeded()) return StepError(ErrorCode::E_PRECONDITION, kNotLoggedIn);
  KEST_TRY(proc_require_whole_stdout(user, *out));
  auto login = trim(out->stdout_text);
  // gh answers an empty login when it has no usable account; an empty owner
  // would otherwise reach repository paths.
  if (login.empty()) return StepError(ErrorCode::E_PRECONDITION, kNotLoggedIn);
  return login;
}

std::optional<std::string> validate_repo_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxRepoNameBytes) return "repository name must be 1 to 100 characters";
  if (name == "." || name == "..") return "`.` and `..` are not valid repository names";
  for (std::size_t pos = 0; pos < name.size();) {
    std::size_t len = 1;
    // Decodes a whole code point so that the message shows the full offending character rather
    // than its first byte; `len` then moves past it. The length limit above counts bytes.
    const char32_t cp = utf8_decode_at(name, pos, len);
    const char c = name[pos];
    if (!(cp < 0x80 && (is_ascii_alnum(c) || c == '-' || c == '_' || c == '.'))) {
      std::string shown;
      utf8_append(shown, cp);
      return "repository name contains `" + shown + "`; only letters, digits, `-`, `_` and `.` are allowed";
    }
    pos += len;
  }
  return std::nullopt;
}

bool differs_ignore_ascii_case(const std::optional<std::string>& a, std::string_view b) {
  return a && !equal_ignore_ascii_case(*a, b);
}

Result<RepoAvailability> github_repo_availability(std::string_view owner, std::string_view name,
                                                  const std::optional<GitHubRemote>& origin,
                                                  const Logger& logger) {
  // A bad name is a successful answer that carries the problem, where gh_repo_view would return
  // E_INPUT. A bad owner still ends as that error.
  if (auto problem = validate_repo_name(name)) return RepoAvailability{std::move(problem), false};
  KEST_TRY_LET(repo, gh_repo_view(owner, name, logger));
  if (!*repo) return RepoAvailability{std::nullopt, true};
  // Case is ignored, so `Me/Tool` matches an origin of `me/tool`. Without an origin, an existing
  // repository is not usable.
  const bool is_origin = origin && equal_ignore_ascii_case(origin->owner, owner) &&
                         equal_ignore_ascii_case(origin->repo, name);
  return RepoAvailability{std::nullopt, is_origin};
}

}  // namespace kest
