#include "steps/guard.hpp"

#include "proc/proc.hpp"

namespace kest {

Result<Json> guard_run_all(const StepContext& ctx, const std::vector<Cmd>& cmds) {
  Json ran = Json::array();
  for (const Cmd& cmd : cmds) {
    auto out = proc_run_checked(cmd, ctx.logger);
    if (!out) {
      StepError err = std::move(out).error();
      Json details = err.details && err.details->is_object() ? std::move(*err.details) : Json::object();
      details["completed"] = std::move(ran);
      err.details = std::move(details);
      return err;
    }
    ran.push_back(proc_display_command(cmd));
  }
  return ran;
}

}  // namespace kest
