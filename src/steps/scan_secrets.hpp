#pragma once
// `kest scan-secrets`: everything a commit would take, scanned for possible
// secrets before anything is committed or made public.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/records.hpp"
#include "log/log.hpp"
#include "output/error.hpp"
#include "plan/plan.hpp"
#include "secrets/secrets.hpp"
#include "steps/step_context.hpp"

namespace kest {

// The listing shown for display and a note that nothing leaves the machine:
// the scan itself runs only after the gate, so a dry run runs no git.
Result<Plan> scan_secrets_build_plan(const ScanSecrets& args, const StepContext& ctx);

// {"clean": true, "files_scanned", "skipped"}, or the findings' refusal.
Result<Json> scan_secrets_execute(const ScanSecrets& args, const StepContext& ctx, Plan plan);

// E_SECRETS_FOUND for a report with findings; none for a clean one. The
// commit step and the guard before going public return it unchanged. The
// message counts every finding and gives the remedies that apply: for
// findings in the commit message (file kCommitMessagePath) and in an
// `.npmrc`; it says when the list in the details is cut.
std::optional<StepError> scan_findings_error(const ScanReport& report);

// The plan action that reports the secret scan of the files a step takes.
inline constexpr std::string_view kSecretScanAction = "secret scan";
// Its reason when nothing was found and every file was read.
inline constexpr std::string_view kScanPassed = "passed";

// How many names a plan's list shows; the rest are counted.
inline constexpr std::size_t kNamesShown = 10;

// "a, b, c", the first kNamesShown of `names`, then " and N more" for the
// rest.
std::string names_shown(const std::vector<std::string>& names);
// The same for the first of `total` names (total >= names.size()).
std::string names_shown(const std::vector<std::string>& names, std::uint64_t total);

// The secret scan action's reason for a report without findings: "passed",
// or "passed; N files not scanned: a, b" naming the files the scanner could
// not read line by line, so that none goes out unread without a word.
std::string scan_passed_reason(const ScanReport& report);

// scan_findings_error for the report of the folder's commit files, with the
// remedy that works when a file with findings is one git already tracks:
// .gitignore does not leave it out of a commit.
std::optional<StepError> scan_findings_error_in(const std::filesystem::path& folder, const ScanReport& report,
                                                const Logger& logger);

}  // namespace kest
