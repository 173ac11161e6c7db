#include "project/project.hpp"

#include "util/utf8.hpp"

namespace kest {

namespace fs = std::filesystem;

namespace {

bool plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

Result<Project> project_load(const std::optional<std::string>& keyword, const fs::path& folder) {
  KEST_TRY_LET(registry, registry_select(keyword, folder));
  const Registry& reg = **registry;
  // Links are followed; a folder of that name or a link that leads nowhere
  // counts as missing.
  std::error_code ec;
  if (!fs::is_regular_file(folder / reg.manifest_file(), ec)) {
    return StepError(ErrorCode::E_NOT_FOUND, "no " + std::string(reg.manifest_file()) + " in " +
                                                 utf8_lossy(folder.string()) + "; run `kest scaffold` first");
  }
  KEST_TRY_LET(manifest, reg.read_manifest(folder));
  // The executable's name becomes part of paths that verify runs: it must
  // name a file in its folder, not reach out of it.
  if (const auto& bin = manifest->bin; bin && !plain_file_name(*bin)) {
    return StepError(ErrorCode::E_PRECONDITION, "the manifest names the executable `" + *bin +
                                                    "`, which is not a plain file name");
  }
  return Project{&reg, std::move(*manifest)};
}

Result<VerifySubject> project_verify_source(const Verify& args, const fs::path& folder) {
  KEST_TRY_LET(project, project_load(args.registry, folder));
  VerifySource source;
  if (project->manifest.publishable) {
    source = args.from.value_or(VerifySource::Registry);
  } else if (args.from == VerifySource::Registry) {
    return StepError(ErrorCode::E_PRECONDITION, "the manifest blocks publishing; use --from repo");
  } else {
    source = VerifySource::Repo;
  }
  std::string version = args.version ? *args.version : project->manifest.version;
  return VerifySubject{std::move(*project), source, std::move(version)};
}

}  // namespace kest
