// The texts every registry's project shares: the frame of the CI and release
// workflows, the GitHub release job, the README frame, LICENSE, the CHANGELOG
// frame and the editor files. Each is a fixed fragment filled by
// `template_fill`; the registries supply the parts that differ.

#include "registry/common_templates.hpp"

#include "text/template_fill.hpp"

namespace kest {

// Holds the texts that registries share and the functions that fill them: workflow frames, a
// GitHub release job, README parts, license, changelog and ignore rules. Fragments nest: a value
// may carry placeholders of its own, which pairs further down the same list fill, so the order of
// pairs matters. Line feeds matter too, since a value that ends with one leaves an empty line
// where the template adds its own. The functions return new strings and share no changing state.
extern const std::string_view kCiWorkflow = R"(name: CI

on:
  push:
    branches: [main]
  pull_request:

permissions:
  contents: read

jobs:
  test:
    name: test (${{ matrix.os }})
    runs-on: ${{ matrix.os }}
    strategy:
      fail-fast: false
      matrix:
        os: [@@OS@@]
    steps:
      - uses: actions/checkout@v7
@@STEPS@@
)";

// The jobs that follow the test job start with an empty line each and end
// with a line feed; the GitHub release job comes last.
extern const std::string_view kReleaseWorkflow = R"(# kest:creates-github-release
@@ABOUT@@
name: Release

on:
  push:
    tags: ['v*']

permissions:
  contents: read

jobs:
  test:
    runs-on: ubuntu-latest
    steps:
      - uses: actions/checkout@v7
@@SETUP@@
      - name: Tag must match @@MANIFEST@@
        shell: bash
        run: |
          version=$(@@VERSION@@)
          if [ "v$version" != "$GITHUB_REF_NAME" ]; then
            echo "::error::tag $GITHUB_REF_NAME does not match @@MANIFEST@@ version $version"
            exit 1
          fi
@@CHECKS@@
@@JOBS@@@@GITHUB_RELEASE@@)";

// Trusted publishing: the job asks for an identity token; no stored secret
// is used.
extern const std::string_view kPublishJob = R"(
  publish:
    needs: @@NEEDS@@
    runs-on: ubuntu-latest
    permissions:
      contents: read
      id-token: write
    steps:
@@STEPS@@
)";

// Sets the step output `published`, which the publishing steps read. FOUND
// is a shell condition that holds when the version is on the registry.
extern const std::string_view kSkipPublishedStep = R"(      - name: Skip if this version is already on @@WHERE@@
        id: exists
        shell: bash
        run: |
          version=$(@@VERSION@@)
@@LOOKUP@@
          if @@FOUND@@; then
            echo "@@NAME@@ $version is already on @@WHERE@@; skipping publish."
            echo "published=true" >> "$GITHUB_OUTPUT"
          else
            echo "published=false" >> "$GITHUB_OUTPUT"
          fi)";

// Goes into a program template as a value and brings @@NAME@@ and @@DESC@@ with it, so its pair
// must stand before theirs. The options listed have to agree with the arguments the generated
// program handles.
extern const std::string_view kProgramHelp = R"(@@NAME@@ - @@DESC@@

Usage: @@NAME@@ [OPTIONS] [NAME]

Arguments:
  [NAME]  Who to greet [default: world]

Options:
  -h, --help     Print help
  -V, --version  Print version
)";

namespace {

// For tag v1.2.0, awk prints what stands between the heading with [1.2.0] and the next version
// heading. index compares literally, and the brackets keep 1.2.0 from matching 11.2.0. An empty
// result falls back to the line "Release v1.2.0". Creating a release needs contents: write.
// @@ASSETS@@ touches notes.md, so a value there must begin with a space.
constexpr std::string_view kGithubReleaseJob = R"(
  github-release:
    needs: [@@NEEDS@@]
    runs-on: ubuntu-latest
    permissions:
      contents: write
    steps:
      - uses: actions/checkout@v7
@@DOWNLOAD@@
      - name: Release notes from CHANGELOG.md
        shell: bash
        run: |
          version="${GITHUB_REF_NAME#v}"
          awk -v v="$version" '
            /^## \[/ { if (found) exit; if (index($0, "[" v "]")) { found = 1; next } }
            found { print }
          ' CHANGELOG.md > notes.md
          [ -s notes.md ] || echo "Release $GITHUB_REF_NAME" > notes.md
      - name: Create the GitHub release (never modifies an existing one)
        shell: bash
        env:
          GH_TOKEN: ${{ github.token }}
        run: |
          if gh release view "$GITHUB_REF_NAME" > /dev/null 2>&1; then
            echo "Release $GITHUB_REF_NAME already exists."
@@ATTACH@@
          else
            gh release create "$GITHUB_REF_NAME" --verify-tag --title "$GITHUB_REF_NAME" --notes-file notes.md@@ASSETS@@
          fi
)";

constexpr std::string_view kDownloadArtifacts = R"(      - uses: actions/download-artifact@v8
        with:
          pattern: @@PATTERN@@
          path: dist
          merge-multiple: true)";

// gh refuses to upload over an asset of the same name unless told to clobber it; the || branch
// keeps the loop going to the next file.
constexpr std::string_view kAttachArtifacts = R"(            # Attach any missing files; existing assets are never replaced.
            for f in dist/*; do
              gh release upload "$GITHUB_REF_NAME" "$f" || echo "$f is already attached; left unchanged."
            done)";

// A value placed directly above a heading should end with a line feed; together with the
// template's own it makes the empty line.
constexpr std::string_view kReadme = R"(# @@NAME@@

@@ABOUT@@
## Install

@@INSTALL@@
## Usage

@@USAGE@@
## License

MIT. See [LICENSE](LICENSE).
)";

// COMMAND is the install command here, such as cargo add, whereas kReadmeUsageCli uses the same
// mark for the program name.
constexpr std::string_view kReadmeInstall = R"(```@@FENCE@@
@@COMMAND@@ @@PACKAGE@@
```

### @@SOURCE_TITLE@@

@@FROM_SOURCE@@)";

constexpr std::string_view kReadmeRepoOnly = R"(@@NOT_PUBLISHED@@

@@FROM_SOURCE@@)";

// Both install templates take this in. An empty SOURCE_FENCE gives a plain fence, and an
// AFTER_BUILD text brings its own leading line feed to stand clear of the code block.
constexpr std::string_view kReadmeFromSource = R"(```@@SOURCE_FENCE@@
@@CLONE@@
cd @@FOLDER@@
@@BUILD@@
```
@@AFTER_BUILD@@
)";

constexpr std::string_view kReadmeClone = "git clone @@URL@@";
// A shell comment, so the block can still be pasted into a terminal.
constexpr std::string_view kReadmeCloneYourself = "# clone the repository, then:";

constexpr std::string_view kReadmeUsageCli = R"(```bash
@@COMMAND@@ --help
@@COMMAND@@ --version
@@COMMAND@@ Ferris
```
)";

constexpr std::string_view kMitLicense = R"(MIT License

Copyright (c) @@YEAR@@ @@HOLDER@@

Permission is hereby granted, free of charge, to any person obtaining a copy
of this software and associated documentation files (the "Software"), to deal
in the Software without restriction, including without limitation the rights
to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
copies of the Software, and to permit persons to whom the Software is
furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in all
copies or substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE
SOFTWARE.
)";

// Starts with a line feed to part it from the Unreleased heading. The bracketed version is the
// form the awk script looks for, so a release tagged v0.1.0 takes its notes from this section.
constexpr std::string_view kFirstRelease = R"(
## [0.1.0] - @@DATE@@

### Added

- Initial release.
)";

// In Git the last matching pattern wins, so !.env.example must stay below .env.* to keep that file
// tracked.
constexpr std::string_view kGitignoreCommon = R"(@@REGISTRY@@
# Never commit secrets
.env
.env.*
!.env.example
*.pem
*.key

# Editor and OS files
.DS_Store
Thumbs.db
.idea/
.vscode/
*.log
)";

// The items test and build become "test, build", ready for the brackets of a YAML list; no items
// give an empty string.
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

}  // namespace

extern const std::string_view CHANGELOG_TEMPLATE = R"(# Changelog

All notable changes to this project are documented here.
The format follows [Keep a Changelog](https://keepachangelog.com/en/1.1.0/),
and this project uses [Semantic Versioning](https://semver.org/).

## [Unreleased]
)";

// A later matching line overrides an earlier one, so the Windows script rules must follow the
// general LF rule.
extern const std::string_view kGitattributes = R"(* text=auto eol=lf
*.bat text eol=crlf
*.cmd text eol=crlf
*.ps1 text eol=crlf
)";

std::string registry_release_job(const std::vector<std::string>& needs,
                                 std::optional<std::string_view> artifact_pattern) {
  // No pattern means a release without files: the download, attach and asset texts are then empty
  // together.
  const std::string download =
      artifact_pattern ? template_fill(kDownloadArtifacts, {{"PATTERN", *artifact_pattern}}) : std::string();
  return template_fill(kGithubReleaseJob, {{"NEEDS", joined(needs)},
                                           {"DOWNLOAD", download},
                                           {"ATTACH", artifact_pattern ? kAttachArtifacts : ""},
                                           {"ASSETS", artifact_pattern ? " dist/*" : ""}});
}

// The description is filled last so that its text is never filled again;
// with its line feed it is never an empty value, so an empty description
// keeps its (empty) line.
std::string common_readme(std::string_view name, std::string_view install, std::string_view usage,
                          std::string_view description) {
  const std::string about = std::string(description) + "\n";
  return template_fill(kReadme, {{"NAME", name}, {"INSTALL", install}, {"USAGE", usage}, {"ABOUT", about}});
}

// The pair order follows the nesting: FROM_SOURCE brings in @@CLONE@@, whose value may bring in
// @@URL@@, so URL comes after both. Moved to the front, it would leave its mark unfilled in the
// README. The list serves both templates: NOT_PUBLISHED occurs in one, and FENCE, COMMAND,
// SOURCE_TITLE and PACKAGE in the other.
std::string common_readme_install(const ScaffoldSettings& s, std::string_view folder, const ReadmeInstall& parts) {
  return template_fill(s.target == Target::Repo ? kReadmeRepoOnly : kReadmeInstall,
                       {{"NOT_PUBLISHED", parts.not_published},
                        {"FENCE", parts.fence},
                        {"COMMAND", parts.command},
                        {"SOURCE_TITLE", parts.source_title},
                        {"FROM_SOURCE", kReadmeFromSource},
                        {"SOURCE_FENCE", parts.source_fence},
                        {"CLONE", s.repo_url ? kReadmeClone : kReadmeCloneYourself},
                        {"BUILD", parts.build},
                        {"AFTER_BUILD", parts.after_build},
                        {"URL", s.repo_url.value_or("")},
                        {"FOLDER", folder},
                        {"PACKAGE", s.name}});
}

std::string common_readme_usage_cli(std::string_view command) {
  return template_fill(kReadmeUsageCli, {{"COMMAND", command}});
}

std::string mit_license(std::string_view year, std::string_view holder) {
  return template_fill(kMitLicense, {{"YEAR", year}, {"HOLDER", holder}});
}

// The release section is filled on its own and appended, so it lands below the Unreleased heading.
std::string first_changelog(std::string_view date) {
  return std::string(CHANGELOG_TEMPLATE) + template_fill(kFirstRelease, {{"DATE", date}});
}

// Registry lines that end with a line feed, as Cargo's /target entry does, are followed by an
// empty line before the secrets block.
std::string common_gitignore(std::string_view registry_lines) {
  return template_fill(kGitignoreCommon, {{"REGISTRY", registry_lines}});
}

}  // namespace kest
