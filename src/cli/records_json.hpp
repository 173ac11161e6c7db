#pragma once
// The step-argument records read from the --input JSON object. The keys are
// the records' field names (snake_case, byte for byte); every key is
// optional. Entries are visited in ascending byte order of their keys (the
// order the parsed document keeps them in) and the first fault met is the
// one reported. --confirm and --dry-run have no keys: they come only from the
// command line.

#include <optional>

#include "cli/cli.hpp"
#include "cli/json_reader.hpp"

namespace kest {

// Each takes the parsed object (anything else is a wrong type, "expected
// struct {Record}") and returns the record or the first error met.
JsonResult<Preflight> preflight_from_json(Json object);
JsonResult<CheckNames> check_names_from_json(Json object);
JsonResult<Scaffold> scaffold_from_json(Json object);
JsonResult<ScanSecrets> scan_secrets_from_json(Json object);
JsonResult<Checks> checks_from_json(Json object);
JsonResult<Inspect> inspect_from_json(Json object);
JsonResult<Commit> commit_from_json(Json object);
JsonResult<CreateRepo> create_repo_from_json(Json object);
JsonResult<AddWorkflows> add_workflows_from_json(Json object);
JsonResult<TrustedPublishing> trusted_publishing_from_json(Json object);
JsonResult<Bump> bump_from_json(Json object);
JsonResult<Release> release_from_json(Json object);
JsonResult<Watch> watch_from_json(Json object);
JsonResult<Verify> verify_from_json(Json object);
JsonResult<Publish> publish_from_json(Json object);
JsonResult<Login> login_from_json(Json object);
JsonResult<InstallTool> install_tool_from_json(Json object);

// The value of one value-list key (`target`, `level`, `from`).
JsonResult<std::optional<Target>> target_from_json(Json value);
JsonResult<std::optional<BumpLevel>> bump_level_from_json(Json value);
JsonResult<std::optional<VerifySource>> verify_source_from_json(Json value);

// For the step dispatcher: reads the record of `command`'s step from
// `object` and puts it in place of the record parsed from the options.
// Returns the reader's error instead (the command is then unchanged).
// Hook and self-test have no JSON form; asking for one is a broken
// invariant.
std::optional<JsonReadError> step_args_from_json(CliCommand& command, Json object);

}  // namespace kest
