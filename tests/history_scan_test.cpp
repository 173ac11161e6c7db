// The secret scan of the history a push would publish: real git, file
// versions the current tree no longer holds, and the commits origin has.

#include "project/history_scan.hpp"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "secrets/secrets.hpp"
#include "steps/history_secrets.hpp"
#include "steps/scan_secrets.hpp"
#include "support/sandbox.hpp"
#include "support/text_lines.hpp"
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

  auto scan = scan_unpublished_history(dir, {}, kQuiet);
  ASSERT_TRUE(scan) << scan.error().message;
  EXPECT_EQ(scan->findings.kept(), (std::vector<HistoryFinding>{{leaked, "config.txt", 2, "github_token"},
                                                                {env_commit, ".env", 0, "env_file"}}));
  EXPECT_TRUE(scan->skipped.empty());
}

// A token in a name deleted since still travels with the history: each
// path's name is reported once, at the first commit that has it.
TEST(HistoryScan, ATokenInAFileOrFolderNameIsReportedOnce) {
  test::Sandbox box;
  const auto dir = box.git_project("p");
  const std::string gh = test::fake_github_token();
  const std::string npm = test::fake_token(std::string("np") + "m_", 36);
  const std::string notes = "notes-" + gh + ".txt";
  const std::string folder = "d-" + npm + "/a.js";
  commit_file(box, dir, notes, "one\n", "notes");
  const std::string first = head(box, dir);
  commit_file(box, dir, notes, "two\n", "more notes");
  commit_file(box, dir, folder, "module.exports = 1;\n", "code");
  const std::string code = head(box, dir);
  remove_file(box, dir, notes, "drop the notes");
  remove_file(box, dir, folder, "drop the code");

  auto scan = scan_unpublished_history(dir, {}, kQuiet);
  ASSERT_TRUE(scan) << scan.error().message;
  EXPECT_EQ(scan->findings.kept(), (std::vector<HistoryFinding>{{first, notes, 0, "github_token"},
                                                                {code, folder, 0, "npm_token"}}));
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
  // Commits origin has that this clone never saw are ignored, not an error;
  // more of them than any command line holds (an origin with many tags).
  std::vector<std::string> unknown;
  for (int i = 0; i < 60000; ++i) {
    const std::string n = std::to_string(i);
    unknown.push_back("f" + std::string(39 - n.size(), 'e') + n);
  }
  published->insert(published->begin(), unknown.begin(), unknown.end());
  auto scan = scan_unpublished_history(dir, *published, kQuiet);
  ASSERT_TRUE(scan) << scan.error().message;
  EXPECT_EQ(scan->findings.kept(), (std::vector<HistoryFinding>{{fresh, "new.txt", 2, "github_token"}}));

  box.git(dir, {"push", "--quiet", "origin", "main"});
  published = git_origin_ref_ids(dir, kQuiet);
  ASSERT_TRUE(published);
  scan = scan_unpublished_history(dir, *published, kQuiet);
  ASSERT_TRUE(scan);
  EXPECT_TRUE(scan->findings.empty());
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

  auto scan = scan_unpublished_history(dir, {}, kQuiet);
  ASSERT_TRUE(scan) << scan.error().message;
  EXPECT_EQ(scan->findings.kept(), (std::vector<HistoryFinding>{{side, "side.txt", 1, "github_token"}}));
}

TEST(HistoryScan, MessagesOfTheCommitsAndOfATagThePushPublishes) {
  test::Sandbox box;
  const auto dir = box.git_project("p");
  const std::string token = test::fake_github_token();
  commit_file(box, dir, "a.txt", "plain\n", "deploy\n\nthe key is " + token + "\n");
  const std::string said = head(box, dir);
  box.git(dir, {"tag", "-a", "v1.0.0", "-m", "notes " + token});
  box.git(dir, {"tag", "light"});
  const std::string tag_id = test::lines_of(box.git(dir, {"rev-parse", "refs/tags/v1.0.0"}))[0];

  // A lightweight tag has no message of its own; a missing one publishes nothing.
  auto scan = scan_unpublished_history(dir, {}, kQuiet, {"refs/tags/v1.0.0", "refs/tags/light", "refs/tags/none"});
  ASSERT_TRUE(scan) << scan.error().message;
  EXPECT_EQ(scan->findings.kept(), (std::vector<HistoryFinding>{{said, "(commit message)", 3, "github_token"},
                                                                {tag_id, "(tag message)", 1, "github_token"}}));
  EXPECT_TRUE(scan->skipped.empty());

  const auto bad = scan_unpublished_history(dir, {}, kQuiet, {"refs/tags/a b"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, ErrorCode::E_PRECONDITION);
}

// A key block marked on the line before it is allowed in the history as in
// the tree.
TEST(HistoryScan, AKeyBlockMarkedAboveIsAllowed) {
  test::Sandbox box;
  const auto dir = box.git_project("p");
  const std::string begin = std::string("-----BEGIN") + " PRIVATE" + " KEY-----\n";
  const std::string end = std::string("-----END") + " PRIVATE" + " KEY-----\n";
  const std::string marker = std::string("# kest:allow") + "-secret\n";
  commit_file(box, dir, "certs/test.key", marker + begin + "MC4CAQAwBQYDK2VwBCIEIA\n" + end, "test key");
  commit_file(box, dir, "certs/other.key", begin + "MC4CAQAwBQYDK2VwBCIEIB\n" + end, "other key");
  const std::string other = head(box, dir);

  auto scan = scan_unpublished_history(dir, {}, kQuiet);
  ASSERT_TRUE(scan) << scan.error().message;
  EXPECT_EQ(scan->findings.kept(), (std::vector<HistoryFinding>{{other, "certs/other.key", 1, "private_key"}}));
}

// A flood of findings is cut to what the scanner keeps, counted whole.
TEST(HistoryScan, AFloodOfFindingsIsCountedNotKept) {
  test::Sandbox box;
  const auto dir = box.git_project("p");
  const std::string begin = std::string("-----BEGIN") + " PRIVATE" + " KEY-----\n";
  commit_file(box, dir, "one.txt", begin, "one");
  const std::string one = head(box, dir);
  std::string flood;
  for (int i = 0; i < 1500; ++i) flood += begin;
  commit_file(box, dir, "flood.txt", flood, "flood");

  auto scan = scan_unpublished_history(dir, {}, kQuiet);
  ASSERT_TRUE(scan) << scan.error().message;
  ASSERT_EQ(scan->findings.kept().size(), kSecretsFindingsKept);
  EXPECT_EQ(scan->findings.total(), 1501u);
  EXPECT_EQ(scan->findings.kept()[0], (HistoryFinding{one, "one.txt", 1, "private_key"}));
  EXPECT_EQ(scan->findings.kept().back().line, 999u);
}

// Versions read as the scanner reads files: UTF-16 with a byte-order mark
// decoded, a version of exactly 2 MiB scanned, one byte more listed once per
// path, never read whole.
TEST(HistoryScan, VersionsAreReadAsTheScannerReadsFiles) {
  test::Sandbox box;
  const auto dir = box.git_project("p");
  const std::string token = test::fake_github_token();
  commit_file(box, dir, "le.txt", test::utf16_with_bom("x\r\ntoken " + token + "\r\n", true), "le");
  const std::string le = head(box, dir);
  commit_file(box, dir, "be.txt", test::utf16_with_bom("token " + token + "\n", false), "be");
  const std::string be = head(box, dir);
  std::string full(kSecretsMaxFileBytes - token.size() - 4, 'x');
  full = "a\n" + full + "\n" + token + "\n";
  ASSERT_EQ(full.size(), kSecretsMaxFileBytes);
  commit_file(box, dir, "full.txt", full, "full");
  const std::string at_limit = head(box, dir);
  commit_file(box, dir, "big.txt", std::string(kSecretsMaxFileBytes, 'y') + token, "big");
  const std::string big = head(box, dir);
  commit_file(box, dir, "big.txt", std::string(kSecretsMaxFileBytes + 5, 'z'), "bigger");

  auto scan = scan_unpublished_history(dir, {}, kQuiet);
  ASSERT_TRUE(scan) << scan.error().message;
  EXPECT_EQ(scan->findings.kept(), (std::vector<HistoryFinding>{{le, "le.txt", 2, "github_token"},
                                                                {be, "be.txt", 1, "github_token"},
                                                                {at_limit, "full.txt", 3, "github_token"}}));
  EXPECT_EQ(scan->skipped, (std::vector<HistorySkip>{{big, "big.txt", "larger than 2 MiB"}}));
}

// In a child of the test (a death test), with the address space limited to
// `room` bytes above what the process already has: exits with 0 when the
// scan succeeds and finds nothing.
[[noreturn]] void scan_within(const fs::path& dir, std::uint64_t room) {
  std::ifstream status("/proc/self/status");
  std::uint64_t kib = 0;
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmSize:")) kib = std::stoull(line.substr(7));
  const rlimit limit{(kib << 10) + room, (kib << 10) + room};
  ::setrlimit(RLIMIT_AS, &limit);
  const auto scan = scan_unpublished_history(dir, {}, kQuiet);
  std::_Exit(scan && scan->findings.empty() && scan->skipped.empty() ? 0 : 1);
}

// The history of a long project is far larger than what the scan holds:
// 80 versions of 2 MiB each are read under an address-space limit of 96 MiB
// above what the test process already has.
TEST(HistoryScan, MemoryDoesNotGrowWithTheHistory) {
  test::Sandbox box;
  const auto dir = box.git_project("p");
  {
    // Repeated text packs small, so the repository is quick to make.
    std::FILE* import = ::popen(("cd '" + dir.string() + "' && git fast-import --quiet").c_str(), "w");
    ASSERT_NE(import, nullptr);
    const std::string line = "abcdefghij klmnopqrst 0123456789\n";
    for (int i = 0; i < 80; ++i) {
      std::string content = "version " + std::to_string(i) + "\n";
      while (content.size() + line.size() <= kSecretsMaxFileBytes) content += line;
      content.resize(kSecretsMaxFileBytes, '.');
      const std::string message = "v" + std::to_string(i) + "\n";
      std::string record = "commit refs/heads/main\ncommitter T <t@t> " + std::to_string(1700000000 + i) +
                           " +0000\ndata " + std::to_string(message.size()) + "\n" + message;
      if (i == 0) record += "from refs/heads/main^0\n";
      record += "M 100644 inline big.txt\ndata " + std::to_string(content.size()) + "\n" + content + "\n";
      ASSERT_EQ(std::fwrite(record.data(), 1, record.size(), import), record.size());
    }
    ASSERT_EQ(::pclose(import), 0);
  }

  EXPECT_EXIT(scan_within(dir, 96u << 20), ::testing::ExitedWithCode(0), "");
}

// The plan names the versions the scan could not read, counted as a
// sentence says it.
TEST(HistorySecrets, VersionsNotScannedAreNamedAndCounted) {
  test::Sandbox box;
  const auto dir = box.git_project("p");
  const StepContext ctx{dir, kQuiet, false, false};
  const auto reason = [&] {
    Plan plan;
    plan.actions.push_back(action_skip(std::string(kSecretScanAction), "passed"));
    const auto planned = plan_history_secrets(ctx, nullptr, plan, {});
    EXPECT_TRUE(planned) << planned.error().message;
    EXPECT_EQ(plan.actions.size(), 2u);
    const auto* skip = std::get_if<SkipAction>(&plan.actions.back());
    EXPECT_TRUE(skip && skip->what == kHistoryNotScannedAction);
    return skip ? skip->reason : std::string();
  };
  commit_file(box, dir, "a.bin", std::string(kSecretsMaxFileBytes + 1, 'a'), "a");
  const std::string a = head(box, dir).substr(0, 7) + ":a.bin (larger than 2 MiB)";
  EXPECT_EQ(reason(), "1 file not scanned: " + a + "; they become public with this push unread");
  commit_file(box, dir, "b.bin", std::string(kSecretsMaxFileBytes + 1, 'b'), "b");
  const std::string b = head(box, dir).substr(0, 7) + ":b.bin (larger than 2 MiB)";
  const std::string two = reason();
  EXPECT_TRUE(two == "2 files not scanned: " + a + ", " + b + "; they become public with this push unread" ||
              two == "2 files not scanned: " + b + ", " + a + "; they become public with this push unread")
      << two;
}

TEST(HistorySecrets, ReasonNamesTenFindingsAndCountsTheRest) {
  CountedList<HistoryFinding> findings(kSecretsFindingsKept);
  for (int i = 0; i < 12; ++i)
    findings.push_back({"0123456789abcdef", "f" + std::to_string(i), static_cast<std::uint64_t>(i), "k"});
  const std::string reason = history_findings_reason(findings);
  EXPECT_TRUE(reason.starts_with("0123456:f0:0 k, 0123456:f1:1 k, ")) << reason;
  EXPECT_TRUE(reason.ends_with(", 0123456:f9:9 k and 2 more; they become public with this push: rotate them, or "
                               "rewrite the history first"))
      << reason;
  // Those only counted are counted in the rest too.
  findings.count_more(5000);
  EXPECT_NE(history_findings_reason(findings).find("0123456:f9:9 k and 5002 more; "), std::string::npos);

  CountedList<HistoryFinding> one(kSecretsFindingsKept);
  one.push_back({"abcdef0123", "a/b.txt", 3, "github_token"});
  EXPECT_EQ(history_findings_reason(one),
            "abcdef0:a/b.txt:3 github_token; they become public with this push: rotate them, or rewrite the history "
            "first");
}

}  // namespace
}  // namespace kest
