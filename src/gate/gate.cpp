#include "gate/gate.hpp"

#include <string>

#include "util/invariant.hpp"

namespace kest {

std::string_view gate_risk_name(GateClass cls) {
  switch (cls) {
    case GateClass::ReadOnly: return "low";
    case GateClass::LocalChange: return "medium";
    default: return "high";
  }
}

const std::array<GateRow, 15> STEPS = {{
    {"preflight", GateClass::ReadOnly},
    {"check-names", GateClass::ReadOnly},
    {"scaffold", GateClass::LocalChange},
    {"scan-secrets", GateClass::ReadOnly},
    {"checks", GateClass::ReadOnly},
    {"inspect", GateClass::ReadOnly},
    {"commit", GateClass::LocalChange},
    {"create-repo", GateClass::PublicOrIrreversible},
    {"add-workflows", GateClass::LocalChange},
    {"trusted-publishing", GateClass::LocalChange},
    {"bump", GateClass::LocalChange},
    {"release", GateClass::PublicOrIrreversible},
    {"watch", GateClass::ReadOnly},
    {"verify", GateClass::LocalChange},
    {"publish", GateClass::PublicOrIrreversible},
}};

const std::array<GateRow, 4> HELPERS = {{
    {"login", GateClass::LocalChange},
    {"install-tool", GateClass::PublicOrIrreversible},
    {"hook", GateClass::ReadOnly},
    {"self-test", GateClass::ReadOnly},
}};

std::optional<GateClass> gate_class_of(std::string_view name) {
  for (const auto& row : STEPS)
    if (row.name == name) return row.cls;
  for (const auto& row : HELPERS)
    if (row.name == name) return row.cls;
  return std::nullopt;
}

GateClass gate_class_of_listed(std::string_view name) {
  const auto cls = gate_class_of(name);
  if (!cls) invariant_stop(kInvariantStepListed);
  return *cls;
}

std::string_view gate_risk_phrase(std::string_view step) {
  return step == "install-tool" ? "installs software on this machine" : "is public or irreversible";
}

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
