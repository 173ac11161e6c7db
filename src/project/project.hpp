#pragma once
// The project in a folder: which registry it targets and what its manifest
// says. Only reads; runs no child program.

#include <filesystem>
#include <optional>
#include <string>

#include "cli/records.hpp"
#include "output/error.hpp"
#include "registry/registry.hpp"

namespace kest {

struct Project {
  const Registry* registry = nullptr;  // never null in a loaded project
  Manifest manifest;
};

// What verify checks: the project, where to verify from and which version.
struct VerifySubject {
  Project project;
  VerifySource source = VerifySource::Registry;
  std::string version;
};

// The registry chosen by `keyword` (or by the manifest present) and its
// manifest read from `folder`. E_NOT_FOUND when the manifest file is missing.
Result<Project> project_load(const std::optional<std::string>& keyword, const std::filesystem::path& folder);

// The project plus verify's source and version.
Result<VerifySubject> project_verify_source(const Verify& args, const std::filesystem::path& folder);

}  // namespace kest
