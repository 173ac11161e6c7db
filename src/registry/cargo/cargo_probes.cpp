// Rust crate registry: whether a crate or one of its versions is on the
// registry, asked by the HTTP status of its API document.

#include "registry/cargo/cargo_names.hpp"
#include "registry/cargo/cargo_registry.hpp"
#include "registry/probe.hpp"

namespace kest {

namespace {

// `yes` and `no` are the statuses that answer true and false; any other
// answer (a server error, an unreadable status) fails rather than guess.
Result<bool> probe(const std::string& url, std::uint16_t yes, std::uint16_t no, const Logger& logger) {
  auto status = registry_probe_status(url, logger);
  if (!status) return std::move(status).error();
  if (*status == yes) return true;
  if (*status == no) return false;
  return StepError(ErrorCode::E_COMMAND_FAILED, url + " returned HTTP " + std::to_string(*status));
}

}  // namespace

std::string CargoRegistry::api_url(std::string_view name) const { return cargo_crate_url(name); }

Result<bool> CargoRegistry::name_available(std::string_view name, const Logger& logger) const {
  return probe(cargo_crate_url(name), 404, 200, logger);
}

Result<bool> CargoRegistry::version_published(std::string_view name, std::string_view version,
                                              const Logger& logger) const {
  return probe(cargo_crate_version_url(name, version), 200, 404, logger);
}

}  // namespace kest
