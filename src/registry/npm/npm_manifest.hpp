#pragma once
// package.json: reading it as a document, and the manifest the tool takes
// from it.

#include <filesystem>

#include "output/error.hpp"
#include "util/json.hpp"

namespace kest {

// The parsed package.json of `folder`, of any JSON type. E_NOT_FOUND "cannot
// read {}: {}" when it cannot be read as UTF-8 text; E_PRECONDITION
// "package.json is not valid JSON: {}" (line and column, no excerpt).
Result<Json> npm_read_package_json(const std::filesystem::path& folder);

// The top-level "version" string of a parsed package.json, as npm reads it
// (of a repeated key, the last); none when the document has none.
std::optional<std::string> npm_manifest_version(const Json& package);

// A repository address as the tool reports it: every leading "git+" and one
// trailing ".git" removed.
std::string npm_normalize_repository(std::string_view url);

}  // namespace kest
