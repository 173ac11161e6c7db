/*
 * Fills plans and turns them into JSON. A command added through plan_push_run is recorded twice,
 * as a display action for people and as the Cmd to run; plan_to_json writes the actions and
 * context but leaves the commands out.
 */
#include "plan/plan.hpp"

namespace kest {

void plan_push_run(Plan& plan, Cmd cmd, std::string purpose) {
  // The display text has to be taken before `cmd` is moved into the list below.
  plan.actions.emplace_back(RunAction{proc_display_command(cmd), std::move(purpose)});
  plan.cmds.push_back(std::move(cmd));
}

Action action_skip(std::string what, std::string reason) { return SkipAction{std::move(what), std::move(reason)}; }

namespace {

struct ActionJson {
  Json operator()(const RunAction& a) const { return {{"kind", "run"}, {"cmd", a.cmd}, {"purpose", a.purpose}}; }
  Json operator()(const CreateFileAction& a) const {
    return {{"kind", "create_file"}, {"path", a.path}, {"bytes", a.bytes}};
  }
  Json operator()(const EditFileAction& a) const {
    return {{"kind", "edit_file"}, {"path", a.path}, {"change", a.change}};
  }
  Json operator()(const OpenUrlAction& a) const { return {{"kind", "open_url"}, {"url", a.url}}; }
  Json operator()(const SkipAction& a) const {
    return {{"kind", "skip"}, {"what", a.what}, {"reason", a.reason}};
  }
};

}  // namespace

// Each Action alternative needs an overload in ActionJson, or this does not compile.
Json action_to_json(const Action& action) { return std::visit(ActionJson{}, action); }

Json plan_to_json(const Plan& plan) {
  Json actions = Json::array();
  for (const auto& action : plan.actions) actions.push_back(action_to_json(action));
  Json out = Json::object();
  out["actions"] = std::move(actions);
  if (!plan.context.is_null()) out["context"] = plan.context;
  return out;
}

}  // namespace kest
