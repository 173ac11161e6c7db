/*
 * Turns a scan of the commits and tag messages that origin lacks into skip actions of a plan. The
 * ids of origin's refs bound the scan; its findings and its unread files become one reason text
 * each. These are placed relative to the guard's secret scan action, so that action must be in the
 * plan before plan_history_secrets runs.
 */
#include "steps/history_secrets.hpp"

#include <algorithm>
#include <variant>

#include "steps/scan_secrets.hpp"
#include "util/count_phrase.hpp"

namespace kest {

namespace {

std::string short_commit(const std::string& commit) { return commit.substr(0, 7); }

// "N files not scanned: commit:path (reason), ..." with the first ten named.
std::string not_scanned_reason(const std::vector<HistorySkip>& skipped) {
  std::vector<std::string> names;
  for (const HistorySkip& s : skipped) names.push_back(short_commit(s.commit) + ":" + s.path + " (" + s.reason + ")");
  return count_phrase(skipped.size(), "file", "files") + " not scanned: " + names_shown(names) +
         "; they become public with this push unread";
}

}  // namespace

std::string history_findings_reason(const CountedList<HistoryFinding>& findings) {
  std::vector<std::string> names;
  for (const HistoryFinding& f : findings) {
    // Only the first names are built, but names_shown gets the full total: with 25 findings and
    // ten names it can still count the other 15.
    if (names.size() == kNamesShown) break;
    names.push_back(short_commit(f.commit) + ":" + f.path + ":" + std::to_string(f.line) + " " + f.kind);
  }
  return names_shown(names, findings.total()) +
         "; they become public with this push: rotate them, or rewrite the history first";
}

Result<void> plan_history_secrets(const StepContext& ctx, const OriginRefs* origin, Plan& plan,
                                  const std::vector<std::string>& tags) {
  const std::vector<std::string> published = origin ? origin_ref_ids(*origin) : std::vector<std::string>();
  KEST_TRY_LET(scan, scan_unpublished_history(ctx.root, published, ctx.logger, tags));

  auto at = std::find_if(plan.actions.begin(), plan.actions.end(), [](const Action& action) {
    const auto* skip = std::get_if<SkipAction>(&action);
    return skip && skip->what == kSecretScanAction;
  });
  // An insert goes before its iterator, so step past the guard's action; the end iterator must not
  // be advanced.
  if (at != plan.actions.end()) ++at;
  // The insert invalidates `at`, so it is taken anew from the returned iterator, one past the
  // findings, which keeps the unread files after them.
  if (!scan->findings.empty())
    at = std::next(plan.actions.insert(
        at, action_skip(std::string(kHistorySecretsAction), history_findings_reason(scan->findings))));
  if (!scan->skipped.empty())
    plan.actions.insert(at, action_skip(std::string(kHistoryNotScannedAction), not_scanned_reason(scan->skipped)));
  return {};
}

}  // namespace kest
