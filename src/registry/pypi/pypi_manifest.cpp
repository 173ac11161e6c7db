// The project's pyproject.toml: what the tool reads from it, and the version
// bump that rewrites one line of it.

#include "registry/pypi/pypi_manifest.hpp"

#include "platform/fs.hpp"
#include "registry/bump_read_back.hpp"
#include "registry/pypi/pypi_paths.hpp"
#include "registry/pypi/pypi_registry.hpp"
#include "text/toml_text.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRepositoryOnlyClassifier = "Private :: Do Not Upload";

// The first of these keys of [project.urls] with a quoted value is the
// repository address.
constexpr std::string_view kRepositoryKeys[] = {"Repository", "Source", "Homepage"};

}  // namespace

Result<std::string> pypi_read_pyproject(const fs::path& dir) {
  const fs::path file = dir / "pyproject.toml";
  std::string text;
  std::error_code ec = read_file(file, text);
  if (!ec && !utf8_valid(text)) ec = std::make_error_code(std::errc::illegal_byte_sequence);
  if (ec) return StepError(ErrorCode::E_NOT_FOUND, "cannot read " + pypi_path_text(file) + ": " + ec.message());
  return text;
}

std::optional<std::string> pypi_first_script(std::string_view text) {
  bool in_scripts = false;
  TomlLineReader reader(text);
  while (const auto line = reader.next()) {
    if (line->header()) {
      in_scripts = toml_section_name(line->code) == "project.scripts";
      continue;
    }
    if (!in_scripts) continue;
    const std::size_t eq = line->code.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim_view(line->code.substr(0, eq));
    if (const auto inner = toml_unquote(key)) return std::string(*inner);
    return std::string(key);
  }
  return std::nullopt;
}

std::optional<std::string> pypi_manifest_version(std::string_view text) {
  return toml_get_string(text, "project", "version");
}

Result<Manifest> PypiRegistry::read_manifest(const fs::path& folder) const {
  KEST_TRY_LET(read, pypi_read_pyproject(folder));
  const std::string& text = *read;

  Manifest m;
  auto name = toml_get_string(text, "project", "name");
  if (!name) return StepError(ErrorCode::E_PRECONDITION, "pyproject.toml has no [project] name");
  m.name = std::move(*name);

  // Only the first line of the value is seen; a list spread over lines that
  // names the version further down is not noticed.
  if (const auto dynamic = toml_get(text, "project", "dynamic"); dynamic && contains(*dynamic, "version")) {
    return StepError(ErrorCode::E_PRECONDITION, "dynamic versions are not supported yet; set [project] version");
  }

  for (const auto key : kRepositoryKeys) {
    if (auto url = toml_get_string(text, "project.urls", key)) {
      m.repository = std::move(url);
      break;
    }
  }

  // A manifest without a plain version cannot be released as it stands: it
  // counts as repository-only, like one that carries the classifier.
  if (auto version = pypi_manifest_version(text)) {
    m.version = std::move(*version);
    m.publishable = !contains(text, kRepositoryOnlyClassifier);
  } else {
    m.version = "0.0.0";
    m.publishable = false;
  }

  m.bin = pypi_first_script(text);
  m.description = toml_get_string(text, "project", "description");
  return m;
}

Result<std::vector<FileText>> PypiRegistry::bump_version(const fs::path& folder, const Manifest&,
                                                         std::string_view new_version) const {
  KEST_TRY_LET(read, pypi_read_pyproject(folder));
  auto bumped = toml_set_version(*read, "project", new_version);
  if (!bumped) {
    return StepError(ErrorCode::E_PRECONDITION, "pyproject.toml has no plain `version = \"...\"` line in [project]");
  }
  if (auto refused = bump_read_back("pyproject.toml", pypi_manifest_version(*bumped), new_version)) return *refused;
  return std::vector<FileText>{{"pyproject.toml", std::move(*bumped)}};
}

}  // namespace kest
