/*
 * Turns a risk class into its word, with the highest as fallback.
 */
#include "values/gate_class.hpp"

namespace kest {

std::string_view gate_risk_name(GateClass cls) {
  switch (cls) {
    case GateClass::ReadOnly: return "low";
    case GateClass::LocalChange: return "medium";
    default: return "high";
  }
}

}  // namespace kest
