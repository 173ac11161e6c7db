#pragma once
// `kest self-test`: shows, offline and away from the user's project, that the
// safety machinery works: the gate table, the hook's decisions, the redactor,
// and (in a throw-away demo project in the system temporary folder) the
// scaffold step and the secret scan of what would be committed.

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/records.hpp"
#include "output/error.hpp"
#include "secrets/secrets.hpp"
#include "steps/step_context.hpp"
#include "util/json.hpp"
#include "values/gate_class.hpp"

namespace kest {

// The machinery the checks exercise. The real run uses the defaults; tests
// swap one piece for a broken one to show that its check notices.
struct SelftestParts {
  std::function<std::optional<GateClass>(std::string_view)> gate_class;
  std::function<std::optional<std::string>(std::string_view)> hook_reason;
  std::function<std::string(std::string_view)> redact;
  std::function<StepOutcome(const Scaffold&, const StepContext&)> scaffold;
  std::function<Result<ScanReport>(const std::filesystem::path&, const Logger&)> scan;

  // The tool's own gate table, hook, redactor, scaffold step and scan.
  static SelftestParts real();
};

struct SelftestHookCase {
  std::string_view command;
  bool denied;
};

inline constexpr std::array<SelftestHookCase, 10> SELFTEST_HOOK_CASES = {{
    {"kest release", true},
    {"kest publish", true},
    {"kest create-repo --private", true},
    {"kest preflight --confirm && kest publish", true},
    {"/c/tools/kest.exe release", true},
    {"kest install-tool uv", true},
    {"kest release --confirm", false},
    {"kest publish --dry-run", false},
    {"kest preflight", false},
    {"kest bump --level patch", false},
}};

// Runs the six checks and removes the demo project. Success: {"checks",
// "passed": true}; a failing check: E_CHECK_FAILED with {"checks"}; only the
// self-test's own file-system preparation ends it early, with E_IO. Logs the
// closing "self-test" event through a logger of its own.
StepOutcome selftest_run(const SelftestParts& parts);

// A token of the classic GitHub form, made at run time so that no such
// literal sits in the sources.
std::string selftest_fake_token();

void selftest_push_check(Json& checks, std::string_view name, bool ok, std::string detail);
std::error_code selftest_remove_file(const std::filesystem::path& path);
std::vector<std::string> selftest_finding_labels(const std::vector<Finding>& findings);
bool selftest_has_leak_finding(const std::vector<std::string>& labels);
bool selftest_has_env_finding(const std::vector<std::string>& labels);
bool selftest_all_passed(const Json& checks);
StepError selftest_failed_error();

}  // namespace kest
