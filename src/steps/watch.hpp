#pragma once
// `kest watch`: waits, within a time budget, for the GitHub Actions runs of
// one commit and reports how they ended. Each call starts a fresh budget;
// nothing is kept between calls.

#include <chrono>
#include <string>

#include "cli/records.hpp"
#include "output/error.hpp"
#include "plan/plan.hpp"
#include "steps/step_context.hpp"

namespace kest {

// The repository (owner/name) of the GitHub origin and the commit watched.
struct WatchTarget {
  std::string repo;
  std::string commit;
};

// How often `gh run list` is asked. Only tests shorten it.
inline constexpr std::chrono::milliseconds kWatchPollInterval{5000};

Result<WatchTarget> watch_target(const Watch& args, const StepContext& ctx);

Result<Plan> watch_build_plan(const Watch& args, const StepContext& ctx);
Result<Json> watch_execute(const Watch& args, const StepContext& ctx, Plan plan);
// The same, polling at `poll_interval`.
Result<Json> watch_execute_polling(const Watch& args, const StepContext& ctx, Plan plan,
                                   std::chrono::milliseconds poll_interval);

// The budget for a `timeout` argument: 45 s without one, 1 s for 0, at most
// 300 s.
std::chrono::seconds watch_budget(const std::optional<std::uint64_t>& timeout);

// Every entry of `extra` copied into `base` (extra wins) when both are
// objects; otherwise `base` unchanged.
Json json_merge_object(Json base, Json extra);

}  // namespace kest
