#include "steps/history_secrets.hpp"

#include <algorithm>
#include <variant>

namespace kest {

std::string history_findings_reason(const std::vector<HistoryFinding>& findings) {
  std::string reason;
  const std::size_t shown = std::min(findings.size(), kHistoryFindingsShown);
  for (std::size_t i = 0; i < shown; ++i) {
    const HistoryFinding& f = findings[i];
    if (i > 0) reason += ", ";
    reason += f.commit.substr(0, 7) + ":" + f.path + ":" + std::to_string(f.line) + " " + f.kind;
  }
  if (findings.size() > shown) reason += " and " + std::to_string(findings.size() - shown) + " more";
  reason += "; they become public with this push: rotate them, or rewrite the history first";
  return reason;
}

Result<void> plan_history_secrets(const StepContext& ctx, bool origin_exists, Plan& plan) {
  std::vector<std::string> published;
  if (origin_exists) {
    KEST_TRY_LET(ids, git_origin_ref_ids(ctx.root, ctx.logger));
    published = std::move(*ids);
  }
  KEST_TRY_LET(findings, scan_unpublished_history(ctx.root, published, ctx.logger));
  if (findings->empty()) return {};

  auto at = std::find_if(plan.actions.begin(), plan.actions.end(), [](const Action& action) {
    const auto* skip = std::get_if<SkipAction>(&action);
    return skip && skip->what == "secret scan";
  });
  if (at != plan.actions.end()) ++at;
  plan.actions.insert(at, action_skip("secrets in earlier commits", history_findings_reason(*findings)));
  return {};
}

}  // namespace kest
