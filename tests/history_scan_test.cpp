// The secret scan of the history a push would publish: real git, file
// versions the current tree no longer holds, and the commits origin has.

#include "project/history_scan.hpp"

#include <gtest/gtest.h>

#include "steps/history_secrets.hpp"
#include "support/sandbox.hpp"
#include "support/tokens.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;

const Logger kQuiet{"test", "history", std::nullopt};

std::string head(const test::Sandbox& box, const fs::path& dir) {
  auto id = box.git(dir, {"rev-parse", "HEAD"});
  return id.substr(0, id.find('\n'));
}

void commit_file(const test::Sandbox& box, const fs::path& dir, const std::string& rel, const std::string& text,
                 const std::string& message) {
  box.write_file(fs::relative(dir, box.root()) / rel, text);
  box.git(dir, {"add", "--all"});
  box.git(dir, {"commit", "--quiet", "-m", message});
}

void remove_file(const test::Sandbox& box, const fs::path& dir, const std::string& rel, const std::string& message) {
  box.git(dir, {"rm", "--quiet", rel});
  box.git(dir, {"commit", "--quiet", "-m", message});
}

TEST(HistoryScan, FindsDeletedSecretsOnceAndSensitiveNames) {
  test::Sandbox box;
  const auto dir = box.git_project("p");
  const std::string token = test::fake_github_token();
  commit_file(box, dir, "config.txt", "name = demo\ntoken " + token + "\n", "add config");
  const std::string leaked = head(box, dir);
  // The same content under another name is the same blob: reported once.
  commit_file(box, dir, "copy.txt", "name = demo\ntoken " + token + "\n", "copy");
  commit_file(box, dir, ".env", "X=1\n", "env");
  const std::string env_commit = head(box, dir);
  commit_file(box, dir, "blob.bin", std::string("\0", 1) + token, "binary");
  box.git(dir, {"rm", "--quiet", "config.txt", "copy.txt", ".env", "blob.bin"});
  box.git(dir, {"commit", "--quiet", "-m", "clean up"});

  auto findings = scan_unpublished_history(dir, {}, kQuiet);
  ASSERT_TRUE(findings) << findings.error().message;
  EXPECT_EQ(*findings, (std::vector<HistoryFinding>{{leaked, "config.txt", 2, "github_token"},
                                                    {env_commit, ".env", 0, "env_file"}}));
}

TEST(HistoryScan, CommitsOriginHasArePassedOver) {
  test::Sandbox box;
  const auto dir = box.git_project("p");
  box.add_github_origin(dir, "acme", "demo");
  const std::string token = test::fake_github_token();
  commit_file(box, dir, "old.txt", "token " + token + "\n", "old secret");
  remove_file(box, dir, "old.txt", "drop old");
  box.git(dir, {"push", "--quiet", "origin", "main"});
  commit_file(box, dir, "new.txt", "x\ntoken " + token + "x\n", "new secret");
  const std::string fresh = head(box, dir);
  remove_file(box, dir, "new.txt", "drop new");
  auto published = git_origin_ref_ids(dir, kQuiet);
  ASSERT_TRUE(published) << published.error().message;
  // A commit origin has that this clone never saw is ignored, not an error.
  const std::string unknown = "f" + std::string(39, 'e');
  published->insert(published->begin(), unknown);
  auto findings = scan_unpublished_history(dir, *published, kQuiet);
  ASSERT_TRUE(findings) << findings.error().message;
  EXPECT_EQ(*findings, (std::vector<HistoryFinding>{{fresh, "new.txt", 2, "github_token"}}));

  box.git(dir, {"push", "--quiet", "origin", "main"});
  published = git_origin_ref_ids(dir, kQuiet);
  ASSERT_TRUE(published);
  findings = scan_unpublished_history(dir, *published, kQuiet);
  ASSERT_TRUE(findings);
  EXPECT_TRUE(findings->empty());
}

TEST(HistoryScan, MergedBranchVersionsAreScanned) {
  test::Sandbox box;
  const auto dir = box.git_project("p");
  box.git(dir, {"checkout", "--quiet", "-b", "side"});
  commit_file(box, dir, "side.txt", "token " + test::fake_github_token() + "\n", "side secret");
  const std::string side = head(box, dir);
  remove_file(box, dir, "side.txt", "drop");
  box.git(dir, {"checkout", "--quiet", "main"});
  commit_file(box, dir, "main.txt", "plain\n", "main work");
  box.git(dir, {"merge", "--quiet", "--no-edit", "side"});

  auto findings = scan_unpublished_history(dir, {}, kQuiet);
  ASSERT_TRUE(findings) << findings.error().message;
  EXPECT_EQ(*findings, (std::vector<HistoryFinding>{{side, "side.txt", 1, "github_token"}}));
}

TEST(HistorySecrets, ReasonNamesTenFindingsAndCountsTheRest) {
  std::vector<HistoryFinding> findings;
  for (int i = 0; i < 12; ++i)
    findings.push_back({"0123456789abcdef", "f" + std::to_string(i), static_cast<std::uint64_t>(i), "k"});
  const std::string reason = history_findings_reason(findings);
  EXPECT_TRUE(reason.starts_with("0123456:f0:0 k, 0123456:f1:1 k, ")) << reason;
  EXPECT_TRUE(reason.ends_with(", 0123456:f9:9 k and 2 more; they become public with this push: rotate them, or "
                               "rewrite the history first"))
      << reason;

  EXPECT_EQ(history_findings_reason({{"abcdef0123", "a/b.txt", 3, "github_token"}}),
            "abcdef0:a/b.txt:3 github_token; they become public with this push: rotate them, or rewrite the history "
            "first");
}

}  // namespace
}  // namespace kest
