#pragma once
// `kest scan-secrets`: everything a commit would take, scanned for possible
// secrets before anything is committed or made public.

#include <optional>

#include "cli/records.hpp"
#include "output/error.hpp"
#include "plan/plan.hpp"
#include "secrets/secrets.hpp"
#include "steps/step_context.hpp"

namespace kest {

Plan scan_secrets_build_plan();

// The whole step: plan, its own gate (class 0: never refused), the scan.
StepOutcome scan_secrets_step(const ScanSecrets& args, const StepContext& ctx);

// E_SECRETS_FOUND for a report with findings; none for a clean one. The
// commit step and the guard before going public return it unchanged.
std::optional<StepError> scan_findings_error(const ScanReport& report);

}  // namespace kest
