#pragma once
// Stand-in until the guard lands on main; removed when it does.

#include <vector>

#include "output/error.hpp"
#include "plan/plan.hpp"
#include "registry/registry.hpp"
#include "steps/step_context.hpp"

namespace kest {

Result<bool> guard_preconditions(const StepContext& ctx, const Registry& registry, bool allow_dirty,
                                 std::vector<Action>& actions);

}  // namespace kest
