/*
 * Runs the program's own checks on its safety features and answers with one list of named results.
 * The gate table, the hook decisions and redaction are checked in memory; scaffolding and scanning
 * then work on a demo project inside a temporary folder. Each check calls the feature through a
 * SelftestParts value, so other functions can stand in for the real ones, and appends its result
 * to a shared JSON array. A failed check does not stop the run, but a folder or planted file that
 * cannot be made ends it with that error. The array decides the outcome and travels in the answer,
 * whether success or failure.
 */
#include "app/selftest.hpp"

#include "app/hook.hpp"
#include "gate/gate.hpp"
#include "log/log.hpp"
#include "platform/fs.hpp"
#include "project/git_tree.hpp"
#include "redact/redact.hpp"
#include "steps/dispatch.hpp"
#include "tempdir/tempdir.hpp"
#include "util/count_phrase.hpp"

namespace kest {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDemoFolder = "selftest-demo";

// The separator goes in once there is text before it, so an empty list gives an empty string.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// The comparison covers names and order, and the names are gathered in the order of STEPS. Gating
// another step, or moving one of these three past another in that table, fails this check until
// the list here is changed too.
void check_gate_table(Json& checks, const SelftestParts& parts) {
  std::vector<std::string> gated;
  for (const auto& row : STEPS)
    if (parts.gate_class(row.name) == GateClass::PublicOrIrreversible) gated.emplace_back(row.name);
  const bool ok = gated == std::vector<std::string>{"create-repo", "release", "publish"};
  selftest_push_check(checks, "gate table", ok, "gated: " + join(gated, ", "));
}

// Compares whether a reason was given with whether the case expects a denial; the wording of the
// reason is not checked.
void check_hook_decisions(Json& checks, const SelftestParts& parts) {
  std::vector<std::string> wrong;
  for (const auto& c : SELFTEST_HOOK_CASES)
    if (parts.hook_reason(c.command).has_value() != c.denied) wrong.emplace_back(c.command);
  if (wrong.empty()) {
    selftest_push_check(checks, "hook decisions", true, std::to_string(SELFTEST_HOOK_CASES.size()) + " cases correct");
  } else {
    selftest_push_check(checks, "hook decisions", false, "wrong for: " + join(wrong, " | "));
  }
}

void check_redaction(Json& checks, const SelftestParts& parts, const std::string& token) {
  const std::string redacted = parts.redact("token " + token);
  selftest_push_check(checks, "redaction", redacted.find(token) == std::string::npos,
                      "a fake GitHub token is replaced with [REDACTED]");
}

// The demo context has neither confirm nor dry_run set, so this is a real run of the step.
void check_scaffold(Json& checks, const SelftestParts& parts, const StepContext& demo) {
  Scaffold args;
  args.target = Target::Repo;
  args.cli = true;
  args.private_ = false;
  auto outcome = parts.scaffold(args, demo);
  selftest_push_check(checks, "scaffold in temp folder", outcome.ok(), outcome ? "ok" : outcome.error().message);
}

// A scan that cannot run is recorded as a failed check with its own message, and the later checks
// still go ahead.
void check_clean_scan(Json& checks, const SelftestParts& parts, const StepContext& demo) {
  auto report = parts.scan(demo.root, demo.logger);
  if (!report) {
    selftest_push_check(checks, "scan of clean project", false, report.error().message);
    return;
  }
  selftest_push_check(checks, "scan of clean project", report->findings.empty(),
                      count_phrase(report->files_scanned, "file", "files") + " scanned");
}

void check_planted_scan(Json& checks, const SelftestParts& parts, const StepContext& demo) {
  auto report = parts.scan(demo.root, demo.logger);
  if (!report) {
    selftest_push_check(checks, "scan finds planted secrets", false, report.error().message);
    return;
  }
  // Both planted files must be found. The detail lists what the scan reported, so a failure shows
  // which one is missing.
  const auto labels = selftest_finding_labels(report->findings.kept());
  selftest_push_check(checks, "scan finds planted secrets",
                      selftest_has_leak_finding(labels) && selftest_has_env_finding(labels), join(labels, ", "));
}

// The token alone on line 2 of leak.txt, an .env file, and no .gitignore to
// keep the .env out of the commit. A .gitignore that a failed scaffold never
// wrote is no reason to stop: the checks then show the scaffold's own error.
Result<void> plant_secrets(const fs::path& demo, const std::string& token) {
  if (auto ec = write_file_exclusive(demo / "leak.txt", "x\n" + token + "\n"))
    return error_from_io_at("cannot write", demo / "leak.txt", ec);
  if (auto ec = write_file_exclusive(demo / ".env", "X=1\n")) return error_from_io_at("cannot write", demo / ".env", ec);
  if (auto ec = selftest_remove_file(demo / ".gitignore"); ec && ec != std::errc::no_such_file_or_directory)
    return error_from_io_at("cannot remove", demo / ".gitignore", ec);
  return {};
}

StepOutcome run_in(const fs::path& temp, const SelftestParts& parts, const Logger& logger, Json checks,
                   const std::string& token) {
  const fs::path demo_root = temp / kDemoFolder;
  std::error_code ec;
  fs::create_directories(demo_root, ec);
  if (ec) return error_from_io_at("cannot create the folder", demo_root, ec);
  // The demo runs write no log lines: only the closing event is the user's.
  const StepContext demo{demo_root, Logger{"test", "test", std::nullopt}, false, false};

  // The order matters: the clean scan needs the scaffolded project before the secrets are in it,
  // and the last scan needs them planted.
  check_scaffold(checks, parts, demo);
  check_clean_scan(checks, parts, demo);
  KEST_TRY(plant_secrets(demo_root, token));
  check_planted_scan(checks, parts, demo);

  // Read before the array is moved into either answer below.
  const bool passed = selftest_all_passed(checks);
  logger_event(logger, "self-test", {{"passed", passed}});
  if (!passed) return error_with_details(selftest_failed_error(), {{"checks", std::move(checks)}});
  return StepSuccess{{{"checks", std::move(checks)}, {"passed", true}}, false};
}

}  // namespace

// The scaffold goes through steps_dispatch, as a step from the command line does. The redact call
// is qualified because inside this class the plain name finds the member.
SelftestParts SelftestParts::real() {
  return SelftestParts{
      [](std::string_view name) { return gate_class_of(name); },
      [](std::string_view command) { return hook_gate_reason(command); },
      [](std::string_view text) { return kest::redact(text); },
      [](const Scaffold& args, const StepContext& ctx) { return steps_dispatch(CliCommand{args}, std::nullopt, ctx); },
      [](const fs::path& root, const Logger& logger) { return scan_commit_files(root, logger); },
  };
}

// The prefix is joined from two pieces, so it does not stand whole in this source. The 36
// characters after it are the same on each run: the index starts at 3 and moves by 7, wrapping at
// 62, which gives "3", "a", "h" and so on. No character repeats, as 7 and 62 share no factor.
std::string selftest_fake_token() {
  constexpr std::string_view filler = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string token = std::string("gh") + "p_";
  for (std::size_t i = 0; i < 36; ++i) token.push_back(filler[(i * 7 + 3) % filler.size()]);
  return token;
}

StepOutcome selftest_run(const SelftestParts& parts) {
  const Logger logger = logger_new("self-test");
  const std::string token = selftest_fake_token();
  Json checks = Json::array();
  check_gate_table(checks, parts);
  check_hook_decisions(checks, parts);
  check_redaction(checks, parts, token);

  KEST_TRY_LET(temp, temp_dir_create("kest-selftest"));
  // A named object, so it lives until run_in has returned; an unnamed one would be destroyed
  // before the demo started.
  const TempDirRemover remover(*temp);
  return run_in(*temp, parts, logger, std::move(checks), token);
}

void selftest_push_check(Json& checks, std::string_view name, bool ok, std::string detail) {
  checks.push_back({{"check", std::string(name)}, {"ok", ok}, {"detail", std::move(detail)}});
}

// fs::remove reports a missing file by returning false with no error set. That case becomes
// no_such_file_or_directory here, so a caller can tell it from a removal and choose to accept it,
// as plant_secrets does.
std::error_code selftest_remove_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::remove(path, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  return ec;
}

// The has_ functions below match this text exactly, so a change of format must be made there too.
// Example: "leak.txt:2 github_token".
std::vector<std::string> selftest_finding_labels(const std::vector<Finding>& findings) {
  std::vector<std::string> labels;
  labels.reserve(findings.size());
  for (const auto& f : findings) labels.push_back(f.file + ":" + std::to_string(f.line) + " " + f.kind);
  return labels;
}

bool selftest_has_leak_finding(const std::vector<std::string>& labels) {
  for (const auto& label : labels)
    if (label == "leak.txt:2 github_token") return true;
  return false;
}

bool selftest_has_env_finding(const std::vector<std::string>& labels) {
  for (const auto& label : labels)
    if (label.starts_with(".env:0")) return true;
  return false;
}

// Anything malformed counts as a failure: a value that is no array, an entry that is no object, an
// "ok" that is absent or not a boolean. An empty array passes.
bool selftest_all_passed(const Json& checks) {
  if (!checks.is_array()) return false;
  for (const auto& check : checks) {
    if (!check.is_object()) return false;
    const auto ok = check.find("ok");
    if (ok == check.end() || !ok->is_boolean() || !ok->get<bool>()) return false;
  }
  return true;
}

StepError selftest_failed_error() { return StepError(ErrorCode::E_CHECK_FAILED, "self-test failed"); }

}  // namespace kest
