// What the Python package index is asked and where its pages are: the project
// and release documents, the release page, and the trusted-publisher settings.

#include "registry/pypi/pypi_index.hpp"

#include "registry/probe.hpp"
#include "registry/pypi/pypi_registry.hpp"
#include "settings.hpp"

namespace kest {

namespace {

// Shared by name_available and api_url, so the address reported is the one that was probed.
std::string project_document(std::string_view name) { return pypi_index_url("/pypi/" + std::string(name) + "/json"); }

}  // namespace

std::string pypi_index_url(std::string_view path) {
  // The pieces are joined as they are: nothing is escaped and no slash is added, so a path without
  // its leading "/" would run into the host name.
  std::string url = "https://";
  url += settings::pypi_index_host;
  url += path;
  return url;
}

Result<bool> PypiRegistry::name_available(std::string_view name, const Logger& logger) const {
  // A 404 means the name is free and a 200 that it is taken. Any other status has already returned
  // as an error here, so an outage is not read as a free name.
  KEST_TRY_LET(exists, registry_document_exists(project_document(name), logger));
  return !*exists;
}

Result<bool> PypiRegistry::version_published(std::string_view name, std::string_view version,
                                             const Logger& logger) const {
  return registry_document_exists(pypi_index_url("/pypi/" + std::string(name) + "/" + std::string(version) + "/json"), logger);
}

std::string PypiRegistry::api_url(std::string_view name) const { return project_document(name); }

std::string PypiRegistry::version_url(std::string_view name, std::string_view version) const {
  return pypi_index_url("/project/" + std::string(name) + "/" + std::string(version) + "/");
}

TrustedPublisher PypiRegistry::trusted_publishing(std::string_view package, std::string_view owner,
                                                  std::string_view repository, std::string_view workflow_file,
                                                  bool package_exists) const {
  TrustedPublisher out;
  if (package_exists) {
    // An existing project has its own publishing page, so the project name is part of the address
    // and is not listed among the values.
    out.settings_url = pypi_index_url("/manage/project/" + std::string(package) + "/settings/publishing/");
    out.instructions =
        "Sign in to PyPI, open the project's Publishing settings, add a GitHub publisher with the values exactly, "
        "then click Add.";
  } else {
    // A pending publisher: the index accepts it before the first release.
    out.settings_url = pypi_index_url("/manage/account/publishing/");
    // The account page belongs to no project, so the name has to be typed in; it is added first
    // and heads the list.
    out.values.emplace_back("PyPI Project Name", std::string(package));
    out.instructions =
        "Sign in to PyPI, open Publishing in your account settings, add a pending GitHub publisher with the values "
        "exactly, then click Add. The first tagged release then creates the project.";
  }
  out.values.emplace_back("Owner", std::string(owner));
  out.values.emplace_back("Repository name", std::string(repository));
  out.values.emplace_back("Workflow name", std::string(workflow_file));
  // A hint to the reader in place of a value, not text to type in.
  out.values.emplace_back("Environment name", "(leave empty)");
  // False in both cases, because a pending publisher covers a project that does not exist yet.
  out.needs_existing_package = false;
  return out;
}

}  // namespace kest
