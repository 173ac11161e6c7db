/*
 * Finds out whether a registry document exists by running curl and reading the HTTP status it
 * prints. The existence check calls the status probe, which builds the command, runs it and parses
 * its stdout. The body goes to the null device, so stdout carries just the status. Output that is
 * no status becomes 0, which ends as an error, not as a missing document.
 */
#include "registry/probe.hpp"

#include <chrono>

#include "platform/null_device.hpp"
#include "proc/proc.hpp"
#include "settings.hpp"
#include "util/utf8.hpp"

namespace kest {

const std::string USER_AGENT =
    "kestlab/" + std::string(settings::kest_version) + " (+" + std::string(settings::project_url) + ")";

Cmd registry_probe_cmd(std::string_view url) {
  // -L follows redirects, so a moved document answers with its final status.
  Cmd cmd = cmd_new("curl", {"-sL", "-o", std::string(null_device_path()), "-w", "%{http_code}", "--max-time", "20",
                             "-A", USER_AGENT, std::string(url)});
  // Longer than curl's own 20 seconds, so curl normally gives up first and reports the failure
  // itself.
  return cmd_with_timeout(std::move(cmd), std::chrono::seconds(30));
}

std::uint16_t registry_parse_status(std::string_view output) {
  std::string_view text = trim_view(output);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Tested after each digit, so the value never passes 655359 and cannot wrap, however long the
    // input.
    if (value > 65535) return 0;
  }
  return static_cast<std::uint16_t>(value);
}

Result<std::uint16_t> registry_probe_status(std::string_view url, const Logger& logger) {
  KEST_TRY_LET(run, proc_run_checked(registry_probe_cmd(url), logger));
  const std::uint16_t status = registry_parse_status(run->stdout_text);
  if (status == 429) {
    return StepError(ErrorCode::E_RATE_LIMITED, std::string(url) + " answered 429 (rate limited); try again later");
  }
  return status;
}

Result<bool> registry_document_exists(std::string_view url, const Logger& logger) {
  KEST_TRY_LET(status, registry_probe_status(url, logger));
  if (*status == 200) return true;
  if (*status == 404) return false;
  return StepError(ErrorCode::E_COMMAND_FAILED, std::string(url) + " returned HTTP " + std::to_string(*status));
}

}  // namespace kest
