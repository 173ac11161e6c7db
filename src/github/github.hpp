#pragma once
// GitHub operations several steps share: remote addresses, repository
// lookups and the active login through `gh api`, and GitHub's repository
// name rules.

#include <optional>
#include <string>
#include <string_view>

#include "log/log.hpp"
#include "output/error.hpp"

namespace kest {

// Owner and repository name of a GitHub remote address; neither is empty or
// holds "/".
struct GitHubRemote {
  std::string owner;
  std::string repo;
  friend bool operator==(const GitHubRemote&, const GitHubRemote&) = default;
};

// A repository as `gh api repos/OWNER/NAME` reports it.
struct GhRepo {
  std::string full_name;
  std::string html_url;
  std::string default_branch;
  bool private_ = false;  // `private`
  friend bool operator==(const GhRepo&, const GhRepo&) = default;
};

struct RepoAvailability {
  std::optional<std::string> problem;  // the name breaks GitHub's rules; nothing was looked up
  bool usable = false;
};

// The four GitHub remote forms (https, http, scp-like, ssh); none otherwise.
std::optional<GitHubRemote> parse_github_remote(std::string_view url);

// The repository, none when GitHub does not know it, or an error (E_INPUT,
// before anything runs, for an owner or name check_github_repo_ref refuses).
Result<std::optional<GhRepo>> gh_repo_view(std::string_view owner, std::string_view repo, const Logger& logger);

// The login of the account gh uses; E_PRECONDITION when not logged in (also
// when gh answers an empty login).
Result<std::string> gh_active_login(const Logger& logger);

// The message of the first naming rule the repository name breaks, or none.
std::optional<std::string> validate_repo_name(std::string_view name);

// GitHub's rule for account and organisation logins: 1 to 39 ASCII letters,
// digits and hyphens, a hyphen never first, last or next to another.
bool is_github_login(std::string_view login);

// E_INPUT unless the owner is a GitHub login and the name passes
// validate_repo_name. Owner and name taken from outside (an option, the
// origin URL) pass here before they reach a `gh api` path, a `-R` value or
// any other command.
Result<void> check_github_repo_ref(std::string_view owner, std::string_view repo);

// True when `a` is present and differs from `b`, ASCII case ignored.
bool differs_ignore_ascii_case(const std::optional<std::string>& a, std::string_view b);

// Whether check-names may offer the name under this owner.
Result<RepoAvailability> github_repo_availability(std::string_view owner, std::string_view name,
                                                  const std::optional<GitHubRemote>& origin,
                                                  const Logger& logger);

}  // namespace kest
