#include "github/gh_status.hpp"

#include <gtest/gtest.h>

#include "support/sandbox.hpp"

namespace kest {

void PrintTo(const GhHost& h, std::ostream* os) {
  *os << "{state=" << h.state << " active=" << h.active << " host=" << h.host << " login=" << h.login
      << " token_source=" << h.token_source.value_or("(none)") << " scopes=[";
  for (const auto& s : h.scopes) *os << s << ";";
  *os << "]}";
}

namespace {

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
