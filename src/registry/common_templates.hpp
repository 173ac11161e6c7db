#pragma once
// The texts that the projects of every registry share, as fragments with
// "@@KEY@@" placeholders (`template_fill`) and the few fillings that need
// no registry. Each registry's own fragments are in its `*_templates.cpp`.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registry/registry.hpp"

namespace kest {

// .github/workflows/ci.yml: OS (the runner list) and STEPS (the registry's
// steps after the checkout, without a final line feed).
extern const std::string_view kCiWorkflow;

// .github/workflows/release.yml up to and including the GitHub release job:
// ABOUT (two comment lines), SETUP (the test job's tool set-up), MANIFEST
// (the manifest's file name), VERSION (a command printing the manifest's
// version), CHECKS (the test job's last steps), JOBS (further jobs, each
// beginning with an empty line and ending with a line feed, or empty) and
// GITHUB_RELEASE (`registry_release_job`). Values hold no final line feed.
extern const std::string_view kReleaseWorkflow;

// A publish job: NEEDS (the one job it waits for) and STEPS.
extern const std::string_view kPublishJob;

// The step that skips publishing a version the registry already has: WHERE
// (the registry's name), VERSION (as above), LOOKUP (a line asking the
// registry, or empty), FOUND (a shell condition) and NAME (the package).
extern const std::string_view kSkipPublishedStep;

// The help of a new project's command-line program: NAME (the program) and
// DESC (the description, escaped for the literal the help stands in).
extern const std::string_view kProgramHelp;

// The first lines of a new CHANGELOG.md, ending with an empty Unreleased
// section.
extern const std::string_view CHANGELOG_TEMPLATE;

extern const std::string_view kGitattributes;

// The last job of every release workflow: it creates the GitHub release for
// the pushed tag from the CHANGELOG.md section of that version, never changes
// an existing release, and with build artifacts attaches them. The text
// begins with an empty line so that it follows the caller's last job
// directly. `needs` are the jobs it waits for; with an artifact name pattern
// the job downloads the matching artifacts into dist/ and attaches them to
// the release.
std::string registry_release_job(const std::vector<std::string>& needs,
                                 std::optional<std::string_view> artifact_pattern);

// A new project's README.md around the registry's install and usage parts
// (each ending with a line feed).
std::string common_readme(std::string_view name, std::string_view install, std::string_view usage,
                          std::string_view description);

// How a registry's README installs a package; the rest is common.
struct ReadmeInstall {
  std::string_view not_published;  // the sentence for a repository-only project
  std::string_view fence;          // the language of the install command's block
  std::string_view command;        // before the package name: "npm install -g"
  std::string_view source_title;   // the heading of the from-source part
  std::string_view source_fence;   // the language of the from-source block
  std::string_view build;          // its last command
  std::string_view after_build;    // text after that block (lines, or empty)
};

// The README's install part: the registry's command, then how to get and
// build the sources in `folder`; for a repository-only project the sentence
// and the sources only.
std::string common_readme_install(const ScaffoldSettings& s, std::string_view folder, const ReadmeInstall& parts);

// The README's usage part for a command-line program.
std::string common_readme_usage_cli(std::string_view command);

// The MIT License with its holder line filled in.
std::string mit_license(std::string_view year, std::string_view holder);

// A new project's CHANGELOG.md with its first release dated `date`.
std::string first_changelog(std::string_view date);

// A new project's .gitignore: the registry's lines (ending with a line feed),
// then those every project gets.
std::string common_gitignore(std::string_view registry_lines);

}  // namespace kest
