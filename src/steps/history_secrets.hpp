#pragma once
// What a push of the whole history adds to the guard's secret scan: possible
// secrets in earlier commits, their messages and the message of a tag the
// push publishes, that origin does not have yet. They cannot be allowed or
// removed by an edit (only by rotating the secret and rewriting the
// history), so they do not block; the plan shows them before anyone
// confirms, and the step's result repeats them (guard_warnings).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output/error.hpp"
#include "plan/plan.hpp"
#include "project/git_query.hpp"
#include "project/history_scan.hpp"
#include "steps/step_context.hpp"

namespace kest {

// The plan's actions for what the history scan found and could not read.
inline constexpr std::string_view kHistorySecretsAction = "secrets in earlier commits";
inline constexpr std::string_view kHistoryNotScannedAction = "earlier versions not scanned";

// The skip action's reason: "commit:path:line kind" for the first ten
// findings (commits by their first seven characters), a count of the rest
// (those only counted too), then what the push does with them.
std::string history_findings_reason(const CountedList<HistoryFinding>& findings);

// Scans the commits HEAD would publish: those that origin's refs (`origin`,
// listed by the caller, which has asked origin already) do not reach; every
// commit when there is no origin (none); and the messages of `tags`
// (annotated tags the push publishes, as ref names). With findings, inserts
// skip "secrets in earlier commits" right after the guard's "secret scan"
// action (at the end when there is none); with file versions it could not
// read, skip "earlier versions not scanned" after it. The scan's errors are
// returned unchanged.
Result<void> plan_history_secrets(const StepContext& ctx, const OriginRefs* origin, Plan& plan,
                                  const std::vector<std::string>& tags = {});

}  // namespace kest
