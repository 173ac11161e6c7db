#pragma once
// What a push of the whole history adds to the guard's secret scan: possible
// secrets in earlier commits that origin does not have yet. They cannot be
// allowed or removed by an edit (only by rotating the secret and rewriting
// the history), so they do not block; the plan shows them before anyone
// confirms.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "output/error.hpp"
#include "plan/plan.hpp"
#include "project/git_query.hpp"
#include "project/history_scan.hpp"
#include "steps/step_context.hpp"

namespace kest {

// How many findings the plan names; the rest are counted.
inline constexpr std::size_t kHistoryFindingsShown = 10;

// The skip action's reason: "commit:path:line kind" for the first ten
// findings (commits by their first seven characters), a count of the rest,
// then what the push does with them.
std::string history_findings_reason(const std::vector<HistoryFinding>& findings);

// Scans the commits HEAD would publish: those that origin's refs (`origin`,
// listed by the caller, which has asked origin already) do not reach; every
// commit when there is no origin (none). With findings, inserts skip
// "secrets in earlier commits" right after the guard's "secret scan" action
// (at the end when there is none). The scan's errors are returned unchanged.
Result<void> plan_history_secrets(const StepContext& ctx, const OriginRefs* origin, Plan& plan);

}  // namespace kest
