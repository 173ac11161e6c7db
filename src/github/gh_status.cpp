#include "github/gh_status.hpp"

#include <chrono>
#include <set>
#include <string_view>

#include "proc/proc.hpp"
#include "util/json.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace {

using namespace std::chrono_literals;

// Where an object or array stands in gh's answer. A repeated key of the top
// object or of an account makes the answer unreadable (nlohmann would keep
// the last value silently); a repeated host name keeps the later list.
enum class Place { Top, Hosts, HostAccounts, Account, Other };

struct OpenValue {
  Place place;
  std::string last_key;
  std::set<std::string> keys;
};

// Parses one JSON value (white space around it, nothing else) and refuses a
// repeated key of the top object or of an account entry.
std::optional<Json> parse_answer(std::string_view text) {
  std::vector<OpenValue> open;
  bool repeated = false;
  auto place_of_new = [&](bool is_object) {
    if (open.empty()) return is_object ? Place::Top : Place::Other;
    const OpenValue& parent = open.back();
    if (is_object && parent.place == Place::Top && parent.last_key == "hosts") return Place::Hosts;
    if (!is_object && parent.place == Place::Hosts) return Place::HostAccounts;
    if (is_object && parent.place == Place::HostAccounts) return Place::Account;
    return Place::Other;
  };
  auto watch = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) -> bool {
    switch (event) {
      case Json::parse_event_t::object_start:
        open.push_back({place_of_new(true), {}, {}});
        break;
      case Json::parse_event_t::array_start:
        open.push_back({place_of_new(false), {}, {}});
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!open.empty()) open.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open.empty()) {
          OpenValue& object = open.back();
          object.last_key = parsed.get<std::string>();
          const bool strict = object.place == Place::Top || object.place == Place::Account;
          if (strict && !object.keys.insert(object.last_key).second) repeated = true;
        }
        break;
      default:
        break;
    }
    return true;
  };
  auto value = json_parse(text, nullptr, watch);
  if (!value || repeated) return std::nullopt;
  return value;
}

// A text field: absent gives the empty text; any other type, null included,
// makes the answer unreadable.
bool read_text(const Json& entry, const char* key, std::string& out) {
  const auto it = entry.find(key);
  if (it == entry.end()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// A text field that may also be null (or absent): none.
bool read_optional_text(const Json& entry, const char* key, std::optional<std::string>& out) {
  const auto it = entry.find(key);
  if (it == entry.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// "repo, read:org,,workflow" gives repo, read:org, workflow.
std::vector<std::string> split_scopes(std::string_view text) {
  std::vector<std::string> scopes;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece = trim_view(text.substr(start, comma - start));
    if (!piece.empty()) scopes.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return scopes;
}

std::optional<GhHost> read_account(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  GhHost account;
  if (const auto it = entry.find("active"); it != entry.end()) {
    if (!it->is_boolean()) return std::nullopt;
    account.active = it->get<bool>();
  }
  std::optional<std::string> scopes;
  if (!read_text(entry, "state", account.state) || !read_text(entry, "host", account.host) ||
      !read_text(entry, "login", account.login) || !read_optional_text(entry, "tokenSource", account.token_source) ||
      !read_optional_text(entry, "scopes", scopes))
    return std::nullopt;
  if (scopes) account.scopes = split_scopes(*scopes);
  return account;
}

// The accounts of every host, hosts in ascending byte order of their names
// (the order nlohmann's objects keep); none when the answer is not of gh's form.
std::optional<std::vector<GhHost>> read_accounts(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto hosts = answer.find("hosts");
  if (hosts == answer.end() || !hosts->is_object()) return std::nullopt;
  std::vector<GhHost> accounts;
  for (const auto& [name, entries] : hosts->items()) {
    if (!entries.is_array()) return std::nullopt;
    for (const auto& entry : entries) {
      auto account = read_account(entry);
      if (!account) return std::nullopt;
      accounts.push_back(std::move(*account));
    }
  }
  return accounts;
}

}  // namespace

Result<std::vector<GhHost>> gh_accounts(const Logger& logger) {
  const Cmd cmd = cmd_with_timeout(cmd_new("gh", {"auth", "status", "--json", "hosts"}), 30s);
  // The exit code is not judged: gh exits non-zero when an account has a
  // problem but still lists the accounts, which the caller weighs.
  KEST_TRY_LET(run, proc_run_if_installed(cmd, logger));
  if (!*run) return std::vector<GhHost>{};
  const auto answer = parse_answer((*run)->stdout_text);
  if (!answer) return std::vector<GhHost>{};
  return read_accounts(*answer).value_or(std::vector<GhHost>{});
}

std::vector<GhHost> gh_auth_status(const Logger& logger) {
  auto accounts = gh_accounts(logger);
  return accounts ? std::move(*accounts) : std::vector<GhHost>{};
}

}  // namespace kest
