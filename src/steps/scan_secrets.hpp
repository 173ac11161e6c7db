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

// Texts a step sends or writes beside the files (a commit's message, a new
// repository's description and topics, release notes) are scanned with the
// file rules. Their findings carry one of these labels in place of a file's
// path (a commit message's is kCommitMessagePath), line numbers within the
// text, and come before the findings in files.
inline constexpr std::string_view kDescriptionLabel = "(repository description)";
// Line N is the Nth topic, as gh is given it.
inline constexpr std::string_view kTopicsLabel = "(repository topics)";
// The notes of the version's section in CHANGELOG.md, for the GitHub release.
inline constexpr std::string_view kReleaseNotesLabel = "(release notes)";
// The notes given to bump, for CHANGELOG.md.
inline constexpr std::string_view kBumpNotesLabel = "(notes)";

// Puts `first`, the findings in texts, before the report's own.
void scan_report_put_first(ScanReport& report, FindingList first);

// E_SECRETS_FOUND for a report with findings; none for a clean one. The
// commit step and the guard before going public return it unchanged. The
// message counts every finding, says where they are (files that would be
// committed, or only the labelled texts) and gives the remedies that apply:
// for findings in each labelled text and in an `.npmrc`, and for a file
// with findings that git tracks (report.tracked), which .gitignore does not
// leave out of a commit: the command that untracks it, quoted for pasting
// into this platform's shell (shell_quote_for_paste). It says when the list
// in the details is cut.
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

}  // namespace kest
