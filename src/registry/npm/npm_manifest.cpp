/*
 * Handles package.json in two ways: parsed, to fill a Manifest, and as raw text, to replace the
 * version in place. Once the document parses, read_manifest treats a missing name as an error and
 * other missing or mistyped members as absent. bump_version edits the text of package.json and,
 * when there is one, package-lock.json, and returns the new contents without writing either file.
 * Both use npm_manifest_version, so an edited version is checked by the same rule that reports it.
 */
#include "registry/npm/npm_manifest.hpp"

#include <system_error>

#include "platform/fs.hpp"
#include "registry/bump_read_back.hpp"
#include "registry/npm/npm_names.hpp"
#include "registry/npm/npm_registry.hpp"
#include "text/json_text.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kVersionKey = {"version"};
const std::vector<std::string> kLockRootVersionKey = {"packages", "", "version"};

std::string cannot_read(const fs::path& path, std::string_view why) {
  return "cannot read " + utf8_lossy(path.string()) + ": " + std::string(why);
}

// The result points into `object`, so it may be used only while that document lives unchanged.
const Json* member(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A member of another type counts as absent: "version": 1 gives none, not "1".
std::optional<std::string> string_member(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value && value->is_string()) return value->get<std::string>();
  return std::nullopt;
}

// The executable a "bin" member installs: a bin object's smallest key (the
// document keeps keys in byte order), or for a bin string the package's own
// name without its scope.
std::optional<std::string> bin_of(const Json& package, const std::string& name) {
  const Json* bin = member(package, "bin");
  if (!bin) return std::nullopt;
  // The keys `b` and `a` give `a`, whichever the file lists first. An empty object falls through
  // to none.
  if (bin->is_object() && !bin->empty()) return bin->begin().key();
  if (bin->is_string()) return std::string(npm_unscoped_name(name));
  return std::nullopt;
}

std::optional<std::string> repository_of(const Json& package) {
  const Json* repository = member(package, "repository");
  if (!repository) return std::nullopt;
  if (repository->is_string()) return npm_normalize_repository(repository->get<std::string>());
  if (repository->is_object()) {
    if (auto url = string_member(*repository, "url")) return npm_normalize_repository(*url);
  }
  return std::nullopt;
}

}  // namespace

Result<Json> npm_read_package_json(const fs::path& folder) {
  const fs::path path = folder / "package.json";
  std::string text;
  if (const std::error_code ec = read_file(path, text))
    return StepError(ErrorCode::E_NOT_FOUND, cannot_read(path, ec.message()));
  if (!utf8_valid(text))
    return StepError(ErrorCode::E_NOT_FOUND, cannot_read(path, "the file is not valid UTF-8 text"));
  JsonParseError error;
  auto value = json_parse(text, &error);
  if (!value) return StepError(ErrorCode::E_PRECONDITION, "package.json is not valid JSON: " + error.message());
  return std::move(*value);
}

std::optional<std::string> npm_manifest_version(const Json& package) {
  return package.is_object() ? string_member(package, "version") : std::nullopt;
}

// Prefixes are stripped in a loop but the suffix once: "git+git+x.git.git" becomes "x.git".
std::string npm_normalize_repository(std::string_view url) {
  while (starts_with(url, "git+")) url.remove_prefix(4);
  if (ends_with(url, ".git")) url.remove_suffix(4);
  return std::string(url);
}

Result<Manifest> NpmRegistry::read_manifest(const fs::path& folder) const {
  KEST_TRY_LET(package, npm_read_package_json(folder));
  const Json& doc = *package;
  // The parsed document may be an array or a plain value; that ends in the same error as an object
  // without a string name.
  const auto name = doc.is_object() ? string_member(doc, "name") : std::nullopt;
  if (!name) return StepError(ErrorCode::E_PRECONDITION, "package.json has no \"name\"");

  Manifest manifest;
  manifest.name = *name;
  const auto version = npm_manifest_version(doc);
  // The fallback only fills the field: without a version string the project also counts as not
  // publishable, so 0.0.0 is not offered as a real version.
  manifest.version = version.value_or("0.0.0");
  // Only the JSON value true makes a package private; npm ignores any other.
  const Json* private_ = member(doc, "private");
  manifest.publishable = version.has_value() && !(private_ && private_->is_boolean() && private_->get<bool>());
  manifest.bin = bin_of(doc, manifest.name);
  manifest.repository = repository_of(doc);
  manifest.description = string_member(doc, "description");
  return manifest;
}

Result<std::vector<FileText>> NpmRegistry::bump_version(const fs::path& folder, const Manifest&,
                                                        std::string_view new_version) const {
  std::string package;
  const fs::path package_path = folder / "package.json";
  if (const std::error_code ec = read_file(package_path, package))
    return StepError(ErrorCode::E_IO, cannot_read(package_path, ec.message()));
  auto edited = json_set_string(package, kVersionKey, new_version);
  if (!edited)
    return StepError(ErrorCode::E_PRECONDITION, "package.json has no top-level \"version\" string");
  // The text edit takes the first top-level "version"; npm reads the last.
  const auto edited_doc = json_parse(*edited);
  // With two top-level "version" keys, both 1.0.0, a bump to 1.1.0 changes the first while this
  // reads 1.0.0 from the last, and the mismatch is refused.
  const auto read_back = edited_doc ? npm_manifest_version(*edited_doc) : std::nullopt;
  if (auto refused = bump_read_back("package.json", read_back, new_version)) return *refused;
  // `edited` is moved from here, so the parse and the check above have to come first.
  std::vector<FileText> files = {{"package.json", std::move(*edited)}};

  // A lock file that exists but cannot be read must stop the bump: it would
  // keep the old version while the bump reports success.
  const fs::path lock_path = folder / "package-lock.json";
  std::string lock;
  if (const std::error_code ec = read_file(lock_path, lock)) {
    // A project without a lock file is normal: the bump then covers package.json alone.
    if (ec == std::errc::no_such_file_or_directory) return files;
    return StepError(ErrorCode::E_IO, cannot_read(lock_path, ec.message()));
  }
  // The lock file holds the version in two places. The second edit works on the result of the
  // first, and a place that cannot be set leaves the text as it was.
  if (auto top = json_set_string(lock, kVersionKey, new_version)) lock = std::move(*top);
  if (auto root = json_set_string(lock, kLockRootVersionKey, new_version)) lock = std::move(*root);
  files.push_back({"package-lock.json", std::move(lock)});
  return files;
}

}  // namespace kest
