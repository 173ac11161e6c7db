#include "github/gh_status.hpp"

#include <gtest/gtest.h>

#include "github/github.hpp"
#include "support/fake_gh.hpp"
#include "support/sandbox.hpp"
#include "support/wine.hpp"

namespace kest {

void PrintTo(const GhHost& h, std::ostream* os) {
  *os << "{state=" << h.state << " active=" << h.active << " host=" << h.host << " login=" << h.login
      << " token_source=" << h.token_source.value_or("(none)") << " scopes=[";
  for (const auto& s : h.scopes) *os << s << ";";
  *os << "]}";
}

namespace {

// gh api answers through the real jq (test::gh_api_document).
const char* const kNoJq = "gh api answers through a real jq, which wine here lacks";

namespace fs = std::filesystem;

const std::vector<std::string> kStatus = {"auth", "status", "--json", "hosts"};

std::vector<Json> run_events(const test::Sandbox& box) {
  std::vector<Json> out;
  const auto text = test::read_file(box.log_file());
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    auto line = json_parse(std::string_view(text).substr(start, nl - start));
    if (line && (*line)["event"] == "run") out.push_back((*line)["details"]);
  }
  return out;
}

GhHost account(std::string host, std::string login, std::vector<std::string> scopes = {},
               std::optional<std::string> token_source = std::nullopt, bool active = true,
               std::string state = "success") {
  return {std::move(state), active, std::move(host), std::move(login), std::move(token_source), std::move(scopes)};
}

struct Case {
  std::string name;
  std::string answer;  // gh's standard output
  std::vector<GhHost> expect;
};

void check(test::FakeProgram& gh, const std::vector<Case>& cases, int code = 0) {
  const Logger logger = logger_new("preflight");
  for (const auto& [name, answer, expect] : cases) {
    SCOPED_TRACE(name);
    gh.clear_calls();
    gh.on(kStatus, {.stdout_text = answer, .stderr_text = "some notice\n", .code = code});
    EXPECT_EQ(gh_auth_status(logger), expect);
    EXPECT_EQ(gh.argvs(), std::vector<std::vector<std::string>>{kStatus});
  }
}

TEST(GhAuthStatus, ReadsAccountsInHostOrder) {
  test::Sandbox box;
  auto gh = box.install_fake("gh");
  const std::vector<Case> cases = {
      {"no hosts", R"({"hosts":{}})", {}},
      {"one account",
       R"({"hosts":{"github.com":[{"state":"success","active":true,"host":"github.com","login":"octo",
           "tokenSource":"keyring","scopes":"gist, read:org, repo, workflow","gitProtocol":"https"}]}})",
       {account("github.com", "octo", {"gist", "read:org", "repo", "workflow"}, "keyring")}},
      // Hosts in ascending byte order, whatever gh's order; accounts in gh's order.
      {"host order",
       R"({"hosts":{"github.com":[{"host":"github.com","login":"b1","active":true,"state":"success"},
                                  {"host":"github.com","login":"b2","active":false,"state":"success"}],
                    "ghe.example.test":[{"host":"ghe.example.test","login":"a","active":true,"state":"success"}],
                    "Zeta.example.test":[{"host":"Zeta.example.test","login":"z","active":true,"state":"success"}]}})",
       {account("Zeta.example.test", "z"), account("ghe.example.test", "a"), account("github.com", "b1"),
        account("github.com", "b2", {}, {}, false)}},
      {"keys left out",
       R"({"hosts":{"github.com":[{}]}})",
       {account("", "", {}, {}, false, "")}},
      {"nulls where allowed",
       R"({"hosts":{"github.com":[{"state":"error","active":true,"host":"github.com","login":"o",
           "tokenSource":null,"scopes":null}]}})",
       {account("github.com", "o", {}, {}, true, "error")}},
      {"scope pieces",
       R"({"hosts":{"h":[{"login":"a","scopes":"repo,,gist,"},{"login":"b","scopes":""},
                         {"login":"c","scopes":" , ,"},{"login":"d","scopes":"repo,\u3000gist\u00a0, \tworkflow"}]}})",
       {account("", "a", {"repo", "gist"}, {}, false, ""), account("", "b", {}, {}, false, ""),
        account("", "c", {}, {}, false, ""), account("", "d", {"repo", "gist", "workflow"}, {}, false, "")}},
      {"other top keys skipped", R"({"version":2,"hosts":{"h":[{"login":"a","extra":{"k":[1,2]}}]}})",
       {account("", "a", {}, {}, false, "")}},
      // A host named twice keeps its later list.
      {"repeated host", R"({"hosts":{"h":[{"login":"first"}],"h":[{"login":"second"}]}})",
       {account("", "second", {}, {}, false, "")}},
      {"white space around", " \n\t{\"hosts\":{\"h\":[{\"login\":\"a\"}]}}\r\n\n", {account("", "a", {}, {}, false, "")}},
  };
  check(gh, cases);
}

TEST(GhAuthStatus, ExitCodeIsNotJudged) {
  test::Sandbox box;
  auto gh = box.install_fake("gh");
  check(gh,
        {{"failed account", R"({"hosts":{"github.com":[{"state":"error","active":true,"login":"o"}]}})",
          {account("", "o", {}, {}, true, "error")}}},
        1);
}

TEST(GhAuthStatus, UnreadableAnswersGiveNoAccounts) {
  test::Sandbox box;
  auto gh = box.install_fake("gh");
  const std::string entry = R"({"state":"success","active":true,"host":"h","login":"a"})";
  const std::vector<std::string> answers = {
      "",
      "  \n",
      "not json",
      "[]",
      R"({"accounts":{}})",
      R"({"hosts":null})",
      R"({"hosts":[]})",
      R"({"hosts":{"h":{}}})",
      R"({"hosts":{"h":null}})",
      R"({"hosts":{"h":["a"]}})",
      R"({"hosts":{"h":[)" + entry + R"(,null]}})",
      R"({"hosts":{"h":[{"active":null}]}})",
      R"({"hosts":{"h":[{"active":"true"}]}})",
      R"({"hosts":{"h":[{"state":null}]}})",
      R"({"hosts":{"h":[{"login":null}]}})",
      R"({"hosts":{"h":[{"host":1}]}})",
      R"({"hosts":{"h":[{"tokenSource":5}]}})",
      R"({"hosts":{"h":[{"scopes":["repo"]}]}})",
      // A repeated key of the top object or of an account.
      R"({"hosts":{"h":[)" + entry + R"(]},"hosts":{}})",
      R"({"hosts":{},"hosts":{"h":[)" + entry + R"(]}})",
      R"({"hosts":{"h":[{"login":"a","login":"b"}]}})",
      R"({"hosts":{"h":[{"active":false,"state":"success","active":true}]}})",
      R"({"hosts":{"h":[{"x":1,"x":2}]}})",
      // Text after the value.
      R"({"hosts":{}} {"hosts":{}})",
      R"({"hosts":{"h":[)" + entry + R"(]}})" + "\nok\n",
      R"({"hosts":{}}})",
      R"({"hosts":{"h":[)" + entry + "]}",
  };
  std::vector<Case> cases;
  for (const auto& answer : answers) cases.push_back({answer, answer, {}});
  check(gh, cases);
}

TEST(GhAuthStatus, MissingGhIsLogged) {
  test::Sandbox box;
  box.set_env("PATH", box.bin_dir().string());  // no gh anywhere
  const Logger logger = logger_new("preflight");
  EXPECT_TRUE(gh_auth_status(logger).empty());
  EXPECT_EQ(run_events(box), (std::vector<Json>{{{"cmd", "gh auth status --json hosts"}, {"error", "not installed"}}}));
}

TEST(GhAuthStatus, RunIsLogged) {
  test::Sandbox box;
  auto gh = box.install_fake("gh");
  gh.on(kStatus, {.stdout_text = R"({"hosts":{}})"});
  EXPECT_TRUE(gh_auth_status(logger_new("preflight")).empty());
  const auto runs = run_events(box);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["cmd"], "gh auth status --json hosts");
}

}  // namespace
}  // namespace kest

// GitHub access: remote addresses, repository lookups and the active login.
namespace kest {

void PrintTo(const GitHubRemote& r, std::ostream* os) { *os << "{" << r.owner << " / " << r.repo << "}"; }
void PrintTo(const GhRepo& r, std::ostream* os) {
  *os << "{" << r.full_name << " " << r.html_url << " " << r.default_branch << " private=" << r.private_ << "}";
}

namespace {

namespace fs = std::filesystem;
using Argvs = std::vector<std::vector<std::string>>;

const Logger kQuiet{"test", "test", std::nullopt};
const std::string kRepoFilter = "[.full_name, (.private|tostring), .html_url, .default_branch] | join(\"\\t\")";

std::vector<std::string> repo_view_argv(const std::string& path) { return {"api", path, "--jq", kRepoFilter}; }

std::string repo_document(const std::string& full_name, bool is_private, const std::string& branch = "main") {
  return Json{{"id", 1},
              {"full_name", full_name},
              {"private", is_private},
              {"html_url", "https://github.com/" + full_name},
              {"default_branch", branch},
              {"description", "tab\there"},
              {"owner", {{"login", full_name.substr(0, full_name.find('/'))}}}}
      .dump(2);
}

TEST(ParseGitHubRemote, FourFormsAndNothingElse) {
  const std::optional<GitHubRemote> none;
  const GitHubRemote acme{"acme", "demo"};
  const std::vector<std::pair<std::string, std::optional<GitHubRemote>>> cases = {
      {"https://github.com/acme/demo", acme},
      {"https://github.com/acme/demo.git", acme},
      {"https://github.com/acme/demo.git/", acme},
      {"https://github.com/acme/demo.git//", acme},
      {"https://github.com/acme/demo//", acme},
      {"http://github.com/acme/demo.git", acme},
      {"git@github.com:acme/demo.git", acme},
      {"git@github.com:acme/demo", acme},
      {"ssh://git@github.com/acme/demo.git", acme},
      {"https://github.com/Acme/Demo.Site", GitHubRemote{"Acme", "Demo.Site"}},
      {"https://github.com/acme/demo.git.git", GitHubRemote{"acme", "demo.git"}},
      // No further test: what the parts hold is checked where they are used.
      {"git@github.com:acme/demo?x=1", GitHubRemote{"acme", "demo?x=1"}},
      {"https://github.com/a..b/..", GitHubRemote{"a..b", ".."}},
      {"ssh://github.com/acme/demo.git", none},
      {"ssh://git@github.com:acme/demo.git", none},
      {"https://GitHub.com/acme/demo", none},
      {"HTTPS://github.com/acme/demo", none},
      {"https://gitlab.com/acme/demo", none},
      {"https://github.com.example.net/acme/demo", none},
      {"https://user:hunter2@github.com/acme/demo.git", none},
      {"https://github.com/acme", none},
      {"https://github.com/acme/", none},
      {"https://github.com//demo", none},
      {"https://github.com/acme//demo", none},
      {"https://github.com/acme/.git", none},
      {"https://github.com/acme/demo/tree/main", none},
      {"https://github.com/", none},
      {" https://github.com/acme/demo", none},
      {"/srv/git/acme/demo.git", none},
      {"", none},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(parse_github_remote(url), want) << url;
}

TEST(ValidateRepoName, FirstBrokenRuleAnswers) {
  const std::string length = "repository name must be 1 to 100 characters";
  const std::string dots = "`.` and `..` are not valid repository names";
  auto bad_char = [](const std::string& c) {
    return "repository name contains `" + c + "`; only letters, digits, `-`, `_` and `.` are allowed";
  };
  std::string fifty_e_acute;
  for (int i = 0; i < 50; ++i) fifty_e_acute += "\xc3\xa9";
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"demo", std::nullopt},
      {"Demo_site-2.0", std::nullopt},
      {"...", std::nullopt},
      {".github", std::nullopt},
      {std::string(100, 'a'), std::nullopt},
      {std::string(101, 'a'), length},
      {"", length},
      {fifty_e_acute, bad_char("\xc3\xa9")},        // 100 bytes: passes the length rule
      {fifty_e_acute + "a", length},                // 101 bytes
      {"\xc3\xa9\xc3\xb8", bad_char("\xc3\xa9")},  // names the first whole character
      {".", dots},
      {"..", dots},
      {"x?y", bad_char("?")},
      {"x#y", bad_char("#")},
      {"a/b", bad_char("/")},
      {"a b", bad_char(" ")},
      {"ab\xff", bad_char("\xef\xbf\xbd")},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(validate_repo_name(name), want) << name;
}

TEST(GitHubLogin, RuleAndRepositoryReference) {
  const std::vector<std::pair<std::string, bool>> logins = {
      {"acme", true},         {"a", true},           {"Acme-Corp-2", true}, {std::string(39, 'x'), true},
      {"", false},            {std::string(40, 'x'), false},                 {"-acme", false},
      {"acme-", false},       {"ac--me", false},     {"ac_me", false},      {"ac.me", false},
      {"acme/x", false},      {"..", false},         {"ac me", false},      {"\xc3\xa9", false},
      {"acme?x", false},      {"user:pw@host", false},
  };
  for (const auto& [login, want] : logins) EXPECT_EQ(is_github_login(login), want) << login;

  EXPECT_TRUE(check_github_repo_ref("acme", "demo"));
  for (const auto& [owner, repo] : std::vector<std::pair<std::string, std::string>>{
           {"-acme", "demo"}, {"", "demo"}, {"acme", ".."}, {"acme", "x?y"}, {"acme", "x#y"}, {"acme", ""}}) {
    auto checked = check_github_repo_ref(owner, repo);
    ASSERT_FALSE(checked) << owner << "/" << repo;
    EXPECT_EQ(checked.error().code, ErrorCode::E_INPUT);
  }
  EXPECT_EQ(check_github_repo_ref("ac--me", "demo").error().message,
            "`ac--me` is not a valid GitHub owner: only ASCII letters, digits and single hyphens between them, "
            "1 to 39 characters");
  EXPECT_EQ(check_github_repo_ref("acme", "x?y").error().message,
            "invalid repository name `x?y`: repository name contains `?`; only letters, digits, `-`, `_` and `.` "
            "are allowed");
}

TEST(DiffersIgnoreAsciiCase, OnlyAPresentDifferentValueDiffers) {
  EXPECT_FALSE(differs_ignore_ascii_case(std::nullopt, "acme"));
  EXPECT_FALSE(differs_ignore_ascii_case("acme", "acme"));
  EXPECT_FALSE(differs_ignore_ascii_case("ACME-Corp", "acme-corp"));
  EXPECT_TRUE(differs_ignore_ascii_case("acme", "acme2"));
  EXPECT_TRUE(differs_ignore_ascii_case("", "acme"));
  EXPECT_TRUE(differs_ignore_ascii_case("\xc3\x89", "\xc3\xa9"));  // only ASCII letters fold
}

TEST(GhRepoView, FiltersTheApiDocumentWithJq) {
  KEST_SKIP_UNDER_WINE(kNoJq);
  test::Sandbox box;
  auto gh = box.install_fake("gh");
  gh.on_prefix({"api", "repos/acme/demo"}, test::gh_api_document(repo_document("acme/Demo", true, "trunk")));
  gh.on_prefix({"api", "repos/acme/open"}, test::gh_api_document(repo_document("acme/open", false)));

  auto found = gh_repo_view("acme", "demo", kQuiet);
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, (GhRepo{"acme/Demo", "https://github.com/acme/Demo", "trunk", true}));
  auto open = gh_repo_view("acme", "open", kQuiet);
  ASSERT_TRUE(open) << open.error().message;
  EXPECT_EQ(*open, (GhRepo{"acme/open", "https://github.com/acme/open", "main", false}));

  EXPECT_EQ(gh.argvs(), (Argvs{repo_view_argv("repos/acme/demo"), repo_view_argv("repos/acme/open")}));
  EXPECT_EQ(gh.calls()[0].cwd, fs::canonical(fs::current_path()));
}

TEST(GhRepoView, MissingFailedAndOddAnswers) {
  KEST_SKIP_UNDER_WINE(kNoJq);
  test::Sandbox box;
  auto gh = box.install_fake("gh");
  struct Case {
    std::string name;
    test::FakeReply reply;
    std::optional<GhRepo> want{};
    std::optional<std::string> error{};  // the expected message
  };
  const std::string failed = "`gh api repos/acme/demo` failed";
  const std::vector<Case> cases = {
      {"not found", test::gh_api_not_found()},
      {"404 text alone on stderr", {.stderr_text = "HTTP 404\n", .code = 1}},
      {"Not Found alone", {.stderr_text = "Not Found", .code = 1}},
      {"network", test::gh_network_error(), std::nullopt, failed},
      {"404 on stdout only", {.stdout_text = "HTTP 404 Not Found\n", .stderr_text = "boom\n", .code = 1},
       std::nullopt, failed},
      {"success despite 404 on stderr",
       {.stdout_text = "acme/demo\tfalse\thttps://github.com/acme/demo\tmain\n", .stderr_text = "HTTP 404\n"},
       GhRepo{"acme/demo", "https://github.com/acme/demo", "main", false}},
      {"private only for the exact text true",
       {.stdout_text = "acme/demo\tTrue\thttps://github.com/acme/demo\tmain"},
       GhRepo{"acme/demo", "https://github.com/acme/demo", "main", false}},
      {"empty last field is lost with the trimming",
       test::gh_api_document(repo_document("acme/demo", false, "")), std::nullopt,
       "unexpected `gh api` output"},
      {"five fields", {.stdout_text = "a\tb\tc\td\te\n"}, std::nullopt, "unexpected `gh api` output"},
      {"nothing", {.stdout_text = ""}, std::nullopt, "unexpected `gh api` output"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gh.on_prefix({"api"}, c.reply);
    auto got = gh_repo_view("acme", "demo", kQuiet);
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().code, ErrorCode::E_COMMAND_FAILED);
      EXPECT_EQ(got.error().message, *c.error);
      if (*c.error == failed) {
        ASSERT_TRUE(got.error().details);
        EXPECT_NE((*got.error().details)["output"].get<std::string>().find(c.reply.stderr_text.substr(0, 4)),
                  std::string::npos);
      } else {
        EXPECT_FALSE(got.error().details);
      }
    } else {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(GhRepoView, RefusesOwnerOrNameBeforeRunningGh) {
  test::Sandbox box;
  auto gh = box.install_fake("gh");
  gh.otherwise(test::gh_api_not_found());
  const std::vector<std::pair<std::string, std::string>> refs = {
      {"acme/../..", "demo"}, {"-R", "demo"},  {"", "demo"},      {"acme", ".."},
      {"acme", "x?y"},       {"acme", "x#y"}, {"acme", "a/b"},   {"acme", ""},
  };
  for (const auto& [owner, repo] : refs) {
    auto got = gh_repo_view(owner, repo, kQuiet);
    ASSERT_FALSE(got) << owner << "/" << repo;
    EXPECT_EQ(got.error().code, ErrorCode::E_INPUT);
    if (owner != "acme") {
      auto availability = github_repo_availability(owner, "demo", std::nullopt, kQuiet);
      ASSERT_FALSE(availability);
      EXPECT_EQ(availability.error().code, ErrorCode::E_INPUT);
    }
  }
  EXPECT_TRUE(gh.argvs().empty());
}

TEST(GhActiveLogin, LoginOrNotLoggedIn) {
  KEST_SKIP_UNDER_WINE(kNoJq);
  test::Sandbox box;
  auto gh = box.install_fake("gh");
  const std::vector<std::string> argv = {"api", "user", "--jq", ".login"};
  gh.on(argv, test::gh_api_document(R"({"login": "octo-cat", "id": 7, "name": "Octo"})"));
  auto login = gh_active_login(kQuiet);
  ASSERT_TRUE(login) << login.error().message;
  EXPECT_EQ(*login, "octo-cat");
  EXPECT_EQ(gh.argvs(), Argvs{argv});

  const std::string not_logged_in = "gh is not logged in; run `gh auth login` yourself, then retry";
  for (const auto& reply : {test::gh_not_logged_in(), test::gh_network_error(), test::gh_api_document(R"({"login":""})"),
                            test::FakeReply{.stdout_text = " \n"}}) {
    gh.on(argv, reply);
    auto got = gh_active_login(kQuiet);
    ASSERT_FALSE(got) << *got;
    EXPECT_EQ(got.error().code, ErrorCode::E_PRECONDITION);
    EXPECT_EQ(got.error().message, not_logged_in);
    EXPECT_FALSE(got.error().details);
  }
}

TEST(GhAccess, MissingGhPassesTheRunnersError) {
  test::Sandbox box;
  box.set_env("PATH", box.bin_dir().string());
  for (const auto& err : {gh_repo_view("acme", "demo", kQuiet).error(), gh_active_login(kQuiet).error(),
                          github_repo_availability("acme", "demo", std::nullopt, kQuiet).error()}) {
    EXPECT_EQ(err.code, ErrorCode::E_TOOL_MISSING);
    EXPECT_EQ(err.message, "`gh` is not installed or not on PATH");
  }
}

TEST(GitHubRepoAvailability, UsableWhenAbsentOrThisFoldersOrigin) {
  KEST_SKIP_UNDER_WINE(kNoJq);
  test::Sandbox box;
  auto gh = box.install_fake("gh");
  gh.on_prefix({"api", "repos/acme/taken"}, test::gh_api_document(repo_document("acme/taken", false)));
  gh.on_prefix({"api", "repos/acme/free"}, test::gh_api_not_found());
  gh.on_prefix({"api", "repos/acme/down"}, test::gh_network_error());

  const GitHubRemote origin_taken{"ACME", "Taken"};
  struct Case {
    std::string name;
    std::optional<GitHubRemote> origin;
    RepoAvailability want;
    bool looked_up = true;
  };
  const std::vector<Case> cases = {
      {"free", std::nullopt, {std::nullopt, true}},
      {"taken", std::nullopt, {std::nullopt, false}},
      {"taken", origin_taken, {std::nullopt, true}},
      {"taken", GitHubRemote{"acme", "taken2"}, {std::nullopt, false}},
      {"taken", GitHubRemote{"other", "taken"}, {std::nullopt, false}},
      {"x?y", origin_taken, {"repository name contains `?`; only letters, digits, `-`, `_` and `.` are allowed", false},
       false},
      {"..", std::nullopt, {"`.` and `..` are not valid repository names", false}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gh.clear_calls();
    auto got = github_repo_availability("acme", c.name, c.origin, kQuiet);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->problem, c.want.problem);
    if (!c.want.problem) {
      EXPECT_EQ(got->usable, c.want.usable);
    }
    EXPECT_EQ(gh.argvs(), c.looked_up ? Argvs{repo_view_argv("repos/acme/" + c.name)} : Argvs{});
  }
  auto down = github_repo_availability("acme", "down", std::nullopt, kQuiet);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().code, ErrorCode::E_COMMAND_FAILED);
  EXPECT_EQ(down.error().message, "`gh api repos/acme/down` failed");
}

}  // namespace
}  // namespace kest
