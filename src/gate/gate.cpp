/*
 * Looks up the risk class of a subcommand and words the refusal for a step that still needs
 * confirming.
 */
#include "gate/gate.hpp"

#include <string>

#include "util/invariant.hpp"

namespace kest {

std::optional<GateClass> gate_class_of(std::string_view name) {
  const auto row = subcommand_row(name);
  if (!row) return std::nullopt;
  return row->cls;
}

// For names the program itself supplies; a name that may be unknown belongs in gate_class_of,
// which returns none instead of stopping.
GateClass gate_class_of_listed(std::string_view name) {
  const auto cls = gate_class_of(name);
  if (!cls) invariant_stop(kInvariantStepListed);
  return *cls;
}

std::string_view gate_risk_phrase(std::string_view step) {
  return step == "install-tool" ? "installs software on this machine" : "is public or irreversible";
}

// The message names the step and its risk, while the plan travels as JSON under "plan" in the
// details, so a caller can show it without parsing the message.
StepError gate_refusal(std::string_view step, const Plan& plan) {
  std::string message = "`";
  message += step;
  message += "` ";
  message += gate_risk_phrase(step);
  message += ". Review the plan, then re-run with --confirm (or --dry-run to preview).";
  Json details = Json::object();
  details["plan"] = plan_to_json(plan);
  return StepError(ErrorCode::E_CONFIRM_REQUIRED, std::move(message), std::move(details));
}

}  // namespace kest
