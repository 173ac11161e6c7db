#include "steps/scan_secrets.hpp"

#include <algorithm>

#include "proc/cmd.hpp"
#include "project/git_query.hpp"
#include "project/git_tree.hpp"
#include "project/history_scan.hpp"
#include "util/count_phrase.hpp"
#include "util/shell_quote.hpp"

namespace kest {

Result<Plan> scan_secrets_build_plan(const ScanSecrets&, const StepContext&) {
  Plan plan;
  plan.actions.push_back(
      RunAction{"git ls-files --cached --others --exclude-standard", "list every file that would be committed"});
  plan.actions.push_back(action_skip("network", "the scan is local only"));
  return plan;
}

namespace {

// Where the findings in a text are, as the refusal names them, and what to
// do about them.
struct TextLabel {
  std::string_view label;
  std::string_view where;
  std::string_view remedy;
};

constexpr TextLabel kTextLabels[] = {
    {kCommitMessagePath, "the commit message", "write it without them"},
    {kDescriptionLabel, "the repository description", "write the description without them"},
    {kTopicsLabel, "the repository topics", "leave out the topics that hold them"},
    {kReleaseNotesLabel, "the release notes", "take them out of the version's section in CHANGELOG.md"},
    {kBumpNotesLabel, "the notes", "pass the notes without them"},
};

// `git rm --cached -- NAME`, to paste into a shell: NAME quoted for it, and
// read by git as that one path, never as an option or a pattern (a name
// with a wildcard would untrack every file it matches).
std::string untrack_command(const std::string& path) {
  const bool pattern = path.starts_with(':') || path.find_first_of("*?[\\") != std::string::npos;
  return "git rm --cached -- " + shell_quote_for_paste(pattern ? ":(literal)" + path : path);
}

}  // namespace

void scan_report_put_first(ScanReport& report, FindingList first) {
  first.append(std::move(report.findings));
  report.findings = std::move(first);
}

std::optional<StepError> scan_findings_error(const ScanReport& report) {
  if (report.findings.empty()) return std::nullopt;
  // The texts that hold findings, each with its count; the rest lie in files.
  std::vector<std::pair<const TextLabel*, std::uint64_t>> texts;
  std::uint64_t in_texts = 0;
  for (const TextLabel& text : kTextLabels) {
    const auto count = static_cast<std::uint64_t>(std::count_if(
        report.findings.begin(), report.findings.end(), [&](const Finding& f) { return f.file == text.label; }));
    if (count == 0) continue;
    texts.emplace_back(&text, count);
    in_texts += count;
  }
  std::string message = std::to_string(report.findings.total()) + " possible secret(s) in ";
  if (report.findings.total() > in_texts) {
    message += "files that would be committed; remove them, add the file to .gitignore, or mark a false positive "
               "with `" +
               std::string(kAllowSecretMarker) + "`";
    for (const auto& [text, count] : texts)
      message += "; " + std::to_string(count) + " of them in " + std::string(text->where) + ": " +
                 std::string(text->remedy);
  } else {
    for (std::size_t i = 0; i < texts.size(); ++i)
      message += (i > 0 ? " and " : "") + std::string(texts[i].first->where);
    for (const auto& [text, count] : texts) message += "; " + std::string(text->remedy);
  }
  const bool npmrc = std::any_of(report.findings.begin(), report.findings.end(),
                                 [](const Finding& f) { return secrets_is_npmrc(f.file); });
  if (npmrc)
    message +=
        "; keep no credential in `.npmrc`: write `_authToken=${NPM_TOKEN}` there instead, and set "
        "NPM_TOKEN where npm runs";
  // The marker on a key's BEGIN line would make the key unreadable to the
  // programs that load it: the scanner reads it on the line above.
  const bool private_key = std::any_of(report.findings.begin(), report.findings.end(),
                                       [](const Finding& f) { return f.kind == "private_key"; });
  if (private_key)
    message += "; for a private key, put the marker on the line above its `-----BEGIN` line: on that line itself "
               "it would make the key unreadable to OpenSSL";
  if (report.findings.cut()) message += "; the first " + std::to_string(report.findings.kept().size()) + " are listed";
  // .gitignore leaves no tracked file out of a commit: the remedy for one is
  // to untrack it.
  if (!report.tracked.empty()) {
    const std::string& first = report.tracked.front();
    message += "; `" + first + "` is tracked: untrack it with `" + untrack_command(first) + "`";
    if (report.tracked.size() > 1)
      message += " (and " + std::to_string(report.tracked.size() - 1) + " other tracked file(s))";
  }
  Json details{{"files_scanned", report.files_scanned}};
  secrets_findings_into(details, report.findings);
  return StepError(ErrorCode::E_SECRETS_FOUND, std::move(message), std::move(details));
}

std::string names_shown(const std::vector<std::string>& names) { return names_shown(names, names.size()); }

std::string names_shown(const std::vector<std::string>& names, std::uint64_t total) {
  std::string text;
  const std::size_t shown = std::min(names.size(), kNamesShown);
  for (std::size_t i = 0; i < shown; ++i) text += (i > 0 ? ", " : "") + names[i];
  if (total > shown) text += " and " + std::to_string(total - shown) + " more";
  return text;
}

std::string scan_passed_reason(const ScanReport& report) {
  if (report.skipped.empty()) return std::string(kScanPassed);
  std::vector<std::string> names;
  for (const Json& skipped : report.skipped) names.push_back(skipped.value("file", std::string()));
  return std::string(kScanPassed) + "; " + count_phrase(names.size(), "file", "files") + " not scanned: " +
         names_shown(names);
}

Result<Json> scan_secrets_execute(const ScanSecrets&, const StepContext& ctx, Plan) {
  // A package folder inside a repository is committed by that repository:
  // its listing of the folder says what a commit takes, not a throw-away
  // repository that knows none of its ignore rules.
  KEST_TRY_LET(report, scan_folder_files(ctx.root, ctx.logger));
  if (auto refused = scan_findings_error(*report)) return std::move(*refused);
  return Json{{"clean", true}, {"files_scanned", report->files_scanned}, {"skipped", report->skipped}};
}

}  // namespace kest
