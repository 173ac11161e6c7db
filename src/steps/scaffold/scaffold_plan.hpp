#pragma once
// What a new project is called, how it is described, who holds its licence,
// and every file `kest scaffold` offers to create. Only reads.

#include <string>
#include <string_view>
#include <vector>

#include "cli/records.hpp"
#include "output/error.hpp"
#include "registry/registry.hpp"
#include "steps/step_context.hpp"
#include "util/json.hpp"

namespace kest {

struct ScaffoldPrepared {
  std::vector<FileText> files;  // in the order they are planned and written
  // {"author", "cli", "name", "private", "registry", "repo_url", "target"}
  Json decisions;
};

// The same folder, arguments and day give the same files.
Result<ScaffoldPrepared> scaffold_prepare(const Scaffold& args, const StepContext& ctx);

// Every file of a new project made with these settings, in the order they
// are planned and written: the registry's own, README.md, LICENSE (held by
// `holder`), CHANGELOG.md, .gitignore, .gitattributes and, with a repository
// address, the workflows. Reads nothing.
Result<std::vector<FileText>> scaffold_project_files(const Registry& registry, const ScaffoldSettings& settings,
                                                     std::string_view holder);

// One line: every C0 control character and DEL becomes one blank, so that
// the text stays valid in every quoted form a project file gives it.
std::string scaffold_clean_description(std::string_view text);

// The address without any number of trailing ".git".
std::string scaffold_trim_repo_url(std::string_view url);

// The address trimmed as above when it is https://github.com/OWNER/NAME
// with a GitHub login as owner and a valid repository name, else E_INPUT
// "`{}` is not a GitHub repository URL: {}" (the address as given, the rule).
// It is written as it stands into the README's clone command, the manifest
// and the workflows, so nothing else (a line break, quotes, shell text, a
// query) may travel with it.
Result<std::string> scaffold_checked_repo_url(std::string_view url);

}  // namespace kest
