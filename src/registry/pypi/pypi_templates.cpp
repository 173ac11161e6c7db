// A new Python project's own files (pyproject.toml built with hatchling, a
// package with a greeting, a unittest test, an optional command-line entry
// point), its README parts, and its CI and release workflows. A text the user
// typed (description, author) is the last pair of its fill, so nothing in it
// is ever taken for a placeholder.

#include "registry/pypi/pypi_templates.hpp"

#include <algorithm>

#include "registry/common_templates.hpp"
#include "registry/pypi/pypi_names.hpp"
#include "registry/pypi/pypi_registry.hpp"
#include "registry/quote_escape.hpp"
#include "text/template_fill.hpp"

namespace kest {

namespace {

// Filled apart from the tail and joined to it afterwards, so a description that happens to hold
// one of the tail's placeholders is never seen by the tail's fill.
constexpr std::string_view kPyprojectHead = R"([project]
name = "@@NAME@@"
version = "0.1.0"
description = "@@DESC@@"
readme = "README.md"
license = "MIT"
license-files = ["LICENSE"]
)";

// The plain keys must stay above URLS and SCRIPTS: those open tables of their own, and a key after
// them would no longer belong to [project]. A placeholder filled with nothing leaves a blank line,
// which TOML accepts.
constexpr std::string_view kPyprojectTail = R"(@@AUTHORS@@
requires-python = ">=3.9"
@@REPO_ONLY@@
classifiers = ["Programming Language :: Python :: 3"@@PRIVATE@@]
dependencies = []
@@URLS@@
@@SCRIPTS@@

[build-system]
requires = ["hatchling>=1.27"]
build-backend = "hatchling.build"
)";

// "Name <mail>" gives both keys, anything else the name only.
constexpr std::string_view kAuthorName = R"(authors = [{ name = "@@AUTHOR@@")";
// Optional middle part between kAuthorName and kAuthorEnd; its leading comma continues the inline
// table after the name.
constexpr std::string_view kAuthorEmail = R"(, email = "@@EMAIL@@")";
constexpr std::string_view kAuthorEnd = " }]";

constexpr std::string_view kRepoOnly = "# Repository-only project: PyPI rejects uploads with this classifier.";
// Starts with a comma because it follows the first classifier inside the same array.
constexpr std::string_view kPrivateClassifier = R"(, "Private :: Do Not Upload")";

// The text opens with a line break, which leaves a blank line before the table, and has none at
// its end because the tail's own line supplies it.
constexpr std::string_view kUrls = R"(
[project.urls]
Repository = "@@URL@@")";

// KEY stands without quotes because toml_key adds them when the name needs them. The target must
// keep matching the main function in kCliPy.
constexpr std::string_view kScripts = R"(
[project.scripts]
@@KEY@@ = "@@MODULE@@.cli:main")";

// The version lookup takes the distribution's name, not the module's, as that is what installed
// metadata is filed under. The description sits in a triple-quoted string; a quote at its end
// arrives as \" and so cannot merge with the closing three.
constexpr std::string_view kInitPy = R"("""@@DESC@@"""

from importlib.metadata import PackageNotFoundError, version

try:
    __version__ = version("@@NAME@@")
except PackageNotFoundError:  # running from a source checkout
    __version__ = "0.0.0"


def greet(name: str) -> str:
    """Return a greeting for `name`."""
    return f"Hello, {name}!"
)";

constexpr std::string_view kTestPy = R"(import unittest

from @@MODULE@@ import greet


class GreetTest(unittest.TestCase):
    def test_greets_by_name(self):
        self.assertEqual(greet("Python"), "Hello, Python!")


if __name__ == "__main__":
    unittest.main()
)";

// The raw string needs the x delimiter because the help text contains a closing parenthesis
// followed by a double quote, which would end a plain one.
constexpr std::string_view kCliPy = R"x("""Command-line entry point."""

import argparse

from . import __version__, greet


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(prog="@@NAME@@", description="@@DESC@@")
    parser.add_argument("name", nargs="?", default="world", help="who to greet (default: world)")
    parser.add_argument("-V", "--version", action="version", version=f"%(prog)s {__version__}")
    args = parser.parse_args(argv)
    print(greet(args.name))
    return 0
)x";

// The relative import works only when the package is run with python -m; main's return value
// becomes the exit status.
constexpr std::string_view kMainPy = R"(from .cli import main

raise SystemExit(main())
)";

constexpr std::string_view kUsageLib = R"(```python
from @@MODULE@@ import greet

print(greet("Ferris"))
```
)";

constexpr std::string_view kSetupUv = "      - uses: astral-sh/setup-uv@v10";
// With -t . the project folder is the top level, so tests is imported as a package and needs its
// empty __init__.py.
constexpr std::string_view kTestCommand = "uv run python -m unittest discover -s tests -t .";

// Holds the SETUP and TEST placeholders itself, so it must go into the workflow before those two
// are filled.
constexpr std::string_view kCiSteps = R"x(@@SETUP@@
      - name: Lint
        run: uv run python -m compileall -q -x "(\.venv|build|dist)" .
      - name: Build
        run: uv build
      - name: Test
        run: @@TEST@@)x";

constexpr std::string_view kAbout =
    R"(# On a v* tag: test, build, publish to PyPI via trusted publishing (no stored token),
# then create the GitHub release from CHANGELOG.md with the distributions attached.)";

// The --no-project flag keeps uv from syncing the project just to read one value. tomllib is in
// Python's standard library from 3.11 on.
constexpr std::string_view kVersion =
    R"x(uv run --no-project python -c "import tomllib; print(tomllib.load(open('pyproject.toml', 'rb'))['project']['version'])")x";

// The artifact name python-dist must stay the same here, in kPublishSteps and in the call to
// registry_release_job, or the later jobs find no files.
constexpr std::string_view kBuildJob = R"(
  build:
    needs: test
    runs-on: ubuntu-latest
    steps:
      - uses: actions/checkout@v7
@@SETUP@@
      - run: uv build
      - uses: actions/upload-artifact@v7
        with:
          name: python-dist
          path: dist/*
)";

// Trusted publishing: the job asks for an identity token; no stored secret
// is used, and files already on the index are passed over.
constexpr std::string_view kPublishSteps = R"(      - uses: actions/download-artifact@v8
        with:
          name: python-dist
          path: dist
      - name: Publish to PyPI (trusted publishing; skips files already uploaded)
        uses: pypa/gh-action-pypi-publish@release/v1
        with:
          skip-existing: true)";

bool publishable(const ScaffoldSettings& s) { return s.target != Target::Repo; }

// A key as TOML reads it back whole: a name holding "." would otherwise be a
// dotted key, a table inside the table.
std::string toml_key(std::string_view name) {
  // The empty check matters because all_of is true for an empty range, and TOML has no empty bare
  // key. For example, my-tool stays bare, while my.tool becomes "my.tool" in quotes.
  const bool bare = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
  return bare ? std::string(name) : "\"" + pypi_escape(name) + "\"";
}

std::string authors_line(std::string_view author) {
  // For "Name <mail>" the split is at 4, so the name is the first 4 characters and the address
  // starts at 6 as "mail>", losing its ">" below. Without " <" the split is npos and the whole
  // text is the name.
  const std::size_t split = author.find(" <");
  std::string_view email = split == std::string_view::npos ? "" : author.substr(split + 2);
  while (!email.empty() && email.back() == '>') email.remove_suffix(1);
  std::string line = template_fill(kAuthorName, {{"AUTHOR", pypi_escape(author.substr(0, split))}});
  // "Name <>" leaves an empty address, and the key is then left out rather than written empty.
  if (!email.empty()) line += template_fill(kAuthorEmail, {{"EMAIL", pypi_escape(email)}});
  return line + std::string(kAuthorEnd);
}

std::string pyproject(const ScaffoldSettings& s, const std::string& module) {
  const std::string head = template_fill(kPyprojectHead, {{"NAME", s.name}, {"DESC", pypi_escape(s.description)}});
  const std::string urls = s.repo_url ? template_fill(kUrls, {{"URL", pypi_escape(*s.repo_url)}}) : "";
  const std::string scripts =
      s.cli ? template_fill(kScripts, {{"KEY", toml_key(s.name)}, {"MODULE", module}}) : "";
  const std::string authors = s.author ? authors_line(*s.author) : "";
  return head + template_fill(kPyprojectTail, {{"REPO_ONLY", publishable(s) ? "" : kRepoOnly},
                                               {"PRIVATE", publishable(s) ? "" : kPrivateClassifier},
                                               {"URLS", urls},
                                               {"SCRIPTS", scripts},
                                               {"AUTHORS", authors}});
}

}  // namespace

std::string pypi_escape(std::string_view text) { return registry_toml_escape(text); }

std::vector<FileText> PypiRegistry::scaffold_files(const ScaffoldSettings& settings) const {
  // The folder, the test's import and the script's target must all use this one module name, which
  // can differ from the package name.
  const std::string module = pypi_module_name(settings.name);
  const std::string desc = pypi_escape(settings.description);
  std::vector<FileText> files = {
      {"pyproject.toml", pyproject(settings, module)},
      {module + "/__init__.py", template_fill(kInitPy, {{"NAME", settings.name}, {"DESC", desc}})},
      {"tests/__init__.py", ""},
      {"tests/test_basic.py", template_fill(kTestPy, {{"MODULE", module}})},
  };
  // The same flag adds [project.scripts] in pyproject, so the entry point and the cli.py it names
  // appear together or not at all.
  if (settings.cli) {
    files.push_back({module + "/cli.py", template_fill(kCliPy, {{"NAME", settings.name}, {"DESC", desc}})});
    files.push_back({module + "/__main__.py", std::string(kMainPy)});
  }
  return files;
}

std::string_view PypiRegistry::gitignore() const {
  return "__pycache__/\n*.py[cod]\n.venv/\ndist/\nbuild/\n*.egg-info/\n";
}

std::string PypiRegistry::readme_install(const ScaffoldSettings& settings) const {
  // The braced texts are matched by position, so their order matters. A command-line project is
  // installed with pipx, a library with pip.
  return common_readme_install(settings, settings.name,
                               {"This project is not published to PyPI. Clone it and install it:", "text",
                                settings.cli ? "pipx install" : "pip install", "From source", "text", "pip install .",
                                ""});
}

std::string PypiRegistry::readme_usage(const ScaffoldSettings& settings) const {
  if (settings.cli) return common_readme_usage_cli(settings.name);
  return template_fill(kUsageLib, {{"MODULE", pypi_module_name(settings.name)}});
}

Result<std::string> PypiRegistry::ci_workflow(const WorkflowSettings& settings) const {
  // STEPS comes before SETUP and TEST because kCiSteps brings those two placeholders into the
  // text. A private repository gets the Ubuntu runner only.
  return template_fill(kCiWorkflow, {{"OS", settings.private_ ? "ubuntu-latest" : "ubuntu-latest, windows-latest"},
                                     {"STEPS", kCiSteps},
                                     {"SETUP", kSetupUv},
                                     {"TEST", kTestCommand}});
}

Result<std::string> PypiRegistry::release_workflow(const WorkflowSettings& settings) const {
  // Lists the jobs the GitHub release waits for: test and build, plus publish when the workflow
  // uploads. Adding the publish job without its name here would let the release run before the
  // upload finished.
  std::vector<std::string> needs = {"test", "build"};
  std::string jobs = template_fill(kBuildJob, {{"SETUP", kSetupUv}});
  if (settings.publish) {
    needs.push_back("publish");
    jobs += template_fill(kPublishJob, {{"NEEDS", "build"}, {"STEPS", kPublishSteps}});
  }
  // CHECKS must precede TEST, since its value contains that placeholder.
  return template_fill(kReleaseWorkflow, {{"ABOUT", kAbout},
                                          {"SETUP", kSetupUv},
                                          {"MANIFEST", "pyproject.toml"},
                                          {"VERSION", kVersion},
                                          {"CHECKS", "      - run: @@TEST@@"},
                                          {"TEST", kTestCommand},
                                          {"JOBS", jobs},
                                          {"GITHUB_RELEASE", registry_release_job(needs, "python-dist")}});
}

}  // namespace kest
