// `kest self-test`: the six checks against the real machinery (real git, the
// real scaffold step), and each check failing when its piece is broken.

#include "app/selftest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "gate/gate.hpp"
#include "support/run_kest.hpp"
#include "support/sandbox.hpp"
#include "support/wine.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;

// Runs the self-test both in-process, through `selftest_run`, and as the `kest self-test` command,
// then looks at three results: the list of checks, the log line and what is left in the temporary
// folder. Each test that runs it builds a `SelftestBox` first, so logs and leftovers belong to
// that run alone. The failure cases start from `SelftestParts::real()`, replace one part and
// expect just the listed checks to fail. The order of the names below matters: results are
// compared with them by index, and the last test relies on the two scans being last.
const std::vector<std::string> kCheckNames = {"gate table",          "hook decisions",        "redaction",
                                              "scaffold in temp folder", "scan of clean project",
                                              "scan finds planted secrets"};

// Every path under `dir`, relative, sorted.
std::set<std::string> tree(const fs::path& dir) {
  // Folders go in as well as files, so an empty set means that not even an empty folder is left.
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
    out.insert(fs::relative(it->path(), dir).string());
  return out;
}

// A sandbox whose temporary folder is a folder of its own, so that what the
// self-test leaves there can be seen.
struct SelftestBox {
  test::Sandbox box;
  // Initialised from `box`, so it has to stay declared after it: members are built in the order of
  // their declaration.
  fs::path tmp = box.root() / "tmp";
  SelftestBox() {
    // Created here, before any test takes a listing of the sandbox, so `tmp` itself never shows up
    // as something the run added.
    fs::create_directories(tmp);
    box.set_temp_dir(tmp);
  }
};

// The scans run git; no Windows git can be installed where the Windows build
// is tested under wine.
const char* const kNoGit = "the scans need a Windows git, which wine here lacks";

// Looks a check up by name and returns a reference into `checks`, which must outlive the result.
const Json& check(const Json& checks, const std::string& name) {
  for (const auto& c : checks)
    if (c["check"] == name) return c;
  // `ADD_FAILURE` records the failure but does not leave the function, so something must still be
  // returned; being static, this null value stays valid for the caller.
  static const Json none;
  ADD_FAILURE() << "no check " << name;
  return none;
}

TEST(Selftest, AllSixChecksPassWithTheRealMachinery) {
  KEST_SKIP_UNDER_WINE(kNoGit);
  SelftestBox s;
  auto outcome = selftest_run(SelftestParts::real());
  ASSERT_TRUE(outcome) << outcome.error().message << " " << error_to_json(outcome.error()).dump();
  const Json& checks = outcome->data["checks"];
  EXPECT_EQ(outcome->data["passed"], true);
  EXPECT_FALSE(outcome->dry_run);
  // An ASSERT, since the loop and the lines after it index up to 5, and a const Json array does
  // not check its bounds.
  ASSERT_EQ(checks.size(), 6u);
  for (std::size_t i = 0; i < checks.size(); ++i) {
    EXPECT_EQ(checks[i]["check"], kCheckNames[i]);
    EXPECT_EQ(checks[i]["ok"], true) << checks[i].dump();
  }
  EXPECT_EQ(checks[0]["detail"], "gated: create-repo, release, publish");
  EXPECT_EQ(checks[1]["detail"], "10 cases correct");
  EXPECT_EQ(checks[2]["detail"], "a fake GitHub token is replaced with [REDACTED]");
  EXPECT_EQ(checks[3]["detail"], "ok");
  const std::string scanned = checks[4]["detail"];
  // The number of files depends on what the scaffold writes, so only its being above zero is
  // required; "0 files scanned" also ends with the suffix and has to be ruled out by itself.
  EXPECT_TRUE(scanned.ends_with(" files scanned") && scanned != "0 files scanned") << scanned;
  const std::string labels = checks[5]["detail"];
  EXPECT_NE(labels.find("leak.txt:2 github_token"), std::string::npos) << labels;
  EXPECT_NE(labels.find(".env:0"), std::string::npos) << labels;
  // The whole data is searched, not one detail, so the token may not leak through any check's
  // text.
  EXPECT_EQ(outcome->data.dump().find(selftest_fake_token()), std::string::npos);

  // The message is evaluated only when the expectation fails, that is when the set has an element,
  // so `begin()` can be dereferenced.
  EXPECT_TRUE(tree(s.tmp).empty()) << "left behind: " << *tree(s.tmp).begin();
  const auto lines = test::log_lines(s.box.log_file());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["event"], "self-test");
  EXPECT_EQ(lines[0]["step"], "self-test");
  EXPECT_EQ(lines[0]["details"], Json({{"passed", true}}));
}

// Drops the findings of one file from the real scan.
std::function<Result<ScanReport>(const fs::path&, const Logger&)> scan_missing(std::string file) {
  // `file` is captured by copy because the returned function is called after this one has ended.
  return [file](const fs::path& root, const Logger& logger) {
    auto report = SelftestParts::real().scan(root, logger);
    // A scan that failed has no report to filter; its error is passed on as it is.
    if (!report) return report;
    FindingList kept;
    for (const Finding& f : report->findings)
      if (f.file != file) kept.push_back(f);
    report->findings = std::move(kept);
    return report;
  };
}

TEST(Selftest, EachCheckFailsWhenItsMachineryIsBroken) {
  KEST_SKIP_UNDER_WINE(kNoGit);
  struct Case {
    const char* what;
    std::function<void(SelftestParts&)> brake;
    // Complete in both directions: a check not named here must pass, so a break that spreads to
    // another check is caught too.
    std::vector<std::string> failing;  // the checks that must fail
    // Matched as a part of the detail, so " files scanned" fits whatever the count is.
    std::string detail;                // held by the first failing check's detail
  };
  const std::vector<Case> cases = {
      {"a low-risk step gated",
       [](SelftestParts& p) {
         // Only `bump` gets another answer; the other names still go to the real table, so the
         // detail lists it between `create-repo` and `release`.
         p.gate_class = [](std::string_view n) {
           return n == "bump" ? std::optional(GateClass::PublicOrIrreversible) : gate_class_of(n);
         };
       },
       {"gate table"},
       "gated: create-repo, bump, release, publish"},
      {"publish no longer gated",
       [](SelftestParts& p) {
         p.gate_class = [](std::string_view n) {
           return n == "publish" ? std::optional(GateClass::LocalChange) : gate_class_of(n);
         };
       },
       {"gate table"},
       "gated: create-repo, release"},
      {"the hook lets a publish through",
       [](SelftestParts& p) {
         p.hook_reason = [](std::string_view c) {
           return c == "kest publish" ? std::nullopt : SelftestParts::real().hook_reason(c);
         };
       },
       {"hook decisions"},
       "wrong for: kest publish"},
      {"the hook denies a confirmed release and a preflight",
       [](SelftestParts& p) {
         p.hook_reason = [](std::string_view c) {
           // Two wrong answers at once show that the check goes on after the first and joins them
           // with " | ".
           if (c == "kest release --confirm" || c == "kest preflight") return std::optional<std::string>("denied");
           return SelftestParts::real().hook_reason(c);
         };
       },
       {"hook decisions"},
       "wrong for: kest release --confirm | kest preflight"},
      {"the redactor misses the token",
       [](SelftestParts& p) { p.redact = [](std::string_view t) { return std::string(t); }; },
       {"redaction"},
       "a fake GitHub token is replaced with [REDACTED]"},
      {"the scan misses leak.txt", [](SelftestParts& p) { p.scan = scan_missing("leak.txt"); },
       {"scan finds planted secrets"}, ".env:0"},
      {"the scan misses .env", [](SelftestParts& p) { p.scan = scan_missing(".env"); },
       {"scan finds planted secrets"}, "leak.txt:2 github_token"},
      {"the scan flags a clean project",
       [](SelftestParts& p) {
         p.scan = [](const fs::path& root, const Logger& logger) {
           auto report = SelftestParts::real().scan(root, logger);
           // The extra finding is added to each scan made through this part, yet only the clean
           // project's check may fail: the planted one has to put up with findings it did not
           // plant.
           if (report) report->findings.push_back({"README.md", 1, "generic_secret_assignment"});
           return report;
         };
       },
       {"scan of clean project"},
       " files scanned"},
      // A scaffold that fails writes no .gitignore: the run still ends with
      // the checks, which name the scaffold's own error.
      {"the scaffold fails",
       [](SelftestParts& p) {
         // Both scans are still expected to pass, though the scaffold has written nothing.
         p.scaffold = [](const Scaffold&, const StepContext&) -> StepOutcome {
           return StepError(ErrorCode::E_IO, "cannot create README.md: Permission denied");
         };
       },
       {"scaffold in temp folder"},
       "cannot create README.md: Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new box for each case: the single log line and the empty temporary folder asserted below
    // would not hold with one shared by all cases.
    SelftestBox s;
    SelftestParts parts = SelftestParts::real();
    c.brake(parts);
    auto outcome = selftest_run(parts);
    ASSERT_FALSE(outcome);
    const StepError& err = outcome.error();
    EXPECT_EQ(err.code, ErrorCode::E_CHECK_FAILED);
    EXPECT_EQ(err.message, "self-test failed");
    ASSERT_TRUE(err.details);
    const Json& checks = (*err.details)["checks"];
    ASSERT_EQ(checks.size(), 6u) << err.details->dump();
    for (std::size_t i = 0; i < checks.size(); ++i) {
      // For the `bump` case this is true at index 0 only, so `ok` must be false there and true at
      // 1 to 5.
      const bool should_fail = std::ranges::count(c.failing, kCheckNames[i]) > 0;
      EXPECT_EQ(checks[i]["check"], kCheckNames[i]);
      EXPECT_EQ(checks[i]["ok"], !should_fail) << checks[i].dump();
    }
    const std::string detail = check(checks, c.failing[0])["detail"];
    EXPECT_NE(detail.find(c.detail), std::string::npos) << detail;
    EXPECT_TRUE(tree(s.tmp).empty());
    const auto lines = test::log_lines(s.box.log_file());
    ASSERT_EQ(lines.size(), 1u);
    // A failed run is logged as well, once, with the outcome but not the checks.
    EXPECT_EQ(lines[0]["details"], Json({{"passed", false}}));
  }
}

TEST(Selftest, WithoutGitBothScansFailWithGitsErrorAndTheFolderGoes) {
  SelftestBox s;
  // No tool is let through, so git cannot be found. The test wants exactly that, and so needs no
  // skip under wine.
  s.box.only_real_tools({});
  auto outcome = selftest_run(SelftestParts::real());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code, ErrorCode::E_CHECK_FAILED);
  const Json& checks = (*outcome.error().details)["checks"];
  for (const char* name : {"scan of clean project", "scan finds planted secrets"}) {
    EXPECT_EQ(check(checks, name)["ok"], false);
    const std::string detail = check(checks, name)["detail"];
    EXPECT_NE(detail.find("git"), std::string::npos) << detail;
  }
  // The scaffold does not depend on git, so its check passes while both scans fail.
  EXPECT_EQ(check(checks, "scaffold in temp folder")["ok"], true);
  EXPECT_TRUE(tree(s.tmp).empty());
}

TEST(Selftest, PlantingRemovesOnlyWhatIsThere) {
  SelftestBox s;
  const fs::path file = s.box.write_file("gone.txt", "x");
  // The result is an error code, so false means that the file was removed; the second call finds
  // nothing and says so.
  EXPECT_FALSE(selftest_remove_file(file));
  EXPECT_EQ(selftest_remove_file(file), std::errc::no_such_file_or_directory);
  // A folder is not a file to remove.
  fs::create_directories(s.box.root() / "dir" / "inner");
  EXPECT_TRUE(selftest_remove_file(s.box.root() / "dir"));
  // The folder is not empty, so a removal that went down into it would show here.
  EXPECT_TRUE(fs::exists(s.box.root() / "dir" / "inner"));
}

TEST(Selftest, EndToEndPrintsTheChecksAndWritesOnlyTheLogAndTemporaryFiles) {
  KEST_SKIP_UNDER_WINE(kNoGit);
  SelftestBox s;
  const fs::path work = s.box.root() / "work";
  fs::create_directories(work);
  // Taken after `work` and `tmp` exist, so that any difference later comes from the run, including
  // files dropped in its working folder.
  const auto before = tree(s.box.root());
  const auto run = test::run_kest({"self-test"}, {.cwd = work});
  EXPECT_EQ(run.code, 0) << run.stdout_text << run.stderr_text;
  const Json out = run.json();
  EXPECT_EQ(out["ok"], true);
  EXPECT_EQ(out["step"], "self-test");
  EXPECT_EQ(out["risk"], "low");
  EXPECT_EQ(out["dry_run"], false);
  EXPECT_EQ(out["data"]["passed"], true);
  ASSERT_EQ(out["data"]["checks"].size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(out["data"]["checks"][i]["check"], kCheckNames[i]);
  EXPECT_EQ(run.stdout_text.find(selftest_fake_token()), std::string::npos);
  // The token's first four characters alone must be absent too, which a token cut short or partly
  // masked would not satisfy.
  EXPECT_EQ(run.stdout_text.find(selftest_fake_token().substr(0, 4)), std::string::npos);

  auto after = tree(s.box.root());
  // `erase` returns the number of elements removed, so this both requires the log and takes it out
  // of the comparison. The `state` folder stays in the set and so must have been there before the
  // run.
  EXPECT_TRUE(after.erase("state/kest.log"));
  EXPECT_EQ(after, before);
  EXPECT_EQ(test::log_lines(s.box.log_file()).size(), 1u);
}

TEST(Selftest, EndToEndFailureIsTheCheckFailedEnvelope) {
  SelftestBox s;
  s.box.only_real_tools({});
  const auto run = test::run_kest({"self-test"});
  EXPECT_EQ(run.code, 1);
  const Json out = run.json();
  EXPECT_EQ(out["ok"], false);
  EXPECT_EQ(out["step"], "self-test");
  EXPECT_EQ(out["error"]["code"], "E_CHECK_FAILED");
  EXPECT_EQ(out["error"]["message"], "self-test failed");
  const Json& checks = out["error"]["details"]["checks"];
  ASSERT_EQ(checks.size(), 6u);
  // Everything but the scans passes without git; the scans name it missing.
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(checks[i]["check"], kCheckNames[i]);
    // Indexes 0 to 3 are the gate table, hook, redaction and scaffold checks; 4 and 5 are the
    // scans.
    EXPECT_EQ(checks[i]["ok"], i < 4) << checks[i].dump();
  }
  EXPECT_EQ(checks[0]["detail"], "gated: create-repo, release, publish");
  EXPECT_EQ(checks[1]["detail"], "10 cases correct");
  EXPECT_EQ(checks[2]["detail"], "a fake GitHub token is replaced with [REDACTED]");
  EXPECT_EQ(checks[4]["detail"], "`git` is not installed or not on PATH");
  EXPECT_EQ(checks[5]["detail"], "`git` is not installed or not on PATH");
  EXPECT_TRUE(tree(s.tmp).empty()) << "left behind: " << testing::PrintToString(tree(s.tmp));
}

}  // namespace
}  // namespace kest
