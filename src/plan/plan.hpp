#pragma once
// What a step will do: the actions shown to people, the commands its execute
// body runs, and what planning computed for that body.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "proc/cmd.hpp"
#include "util/json.hpp"

namespace kest {

struct RunAction {
  std::string cmd;  // display form, already redacted
  std::string purpose;
};
struct CreateFileAction {
  std::string path;
  std::uint64_t bytes = 0;
};
struct EditFileAction {
  std::string path;
  std::string change;
};
struct OpenUrlAction {
  std::string url;
};
struct SkipAction {
  std::string what;
  std::string reason;
};

using Action = std::variant<RunAction, CreateFileAction, EditFileAction, OpenUrlAction, SkipAction>;

struct Plan {
  std::vector<Action> actions;
  std::vector<Cmd> cmds;  // never serialized
  Json context = nullptr;  // null: none
};

// Appends a run action showing `cmd`, then `cmd` itself to the command list.
void plan_push_run(Plan& plan, Cmd cmd, std::string purpose);

Action action_skip(std::string what, std::string reason);

// {"actions":[...]} plus "context" when the context is not null.
Json plan_to_json(const Plan& plan);

// One action's JSON object, tagged by "kind".
Json action_to_json(const Action& action);

}  // namespace kest
