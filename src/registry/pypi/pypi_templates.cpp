// A new Python project's own files (pyproject.toml built with hatchling, a
// package with a greeting, a unittest test, an optional command-line entry
// point), its README pieces, and its CI and release workflows.

#include "registry/pypi/pypi_templates.hpp"

#include <algorithm>

#include "registry/pypi/pypi_names.hpp"
#include "registry/pypi/pypi_registry.hpp"
#include "registry/quote_escape.hpp"
#include "registry/release_job.hpp"

namespace kest {

namespace {

// A text built line by line; every line ends with a line feed.
class Lines {
 public:
  Lines& operator()(std::string_view line) {
    text_ += line;
    text_ += '\n';
    return *this;
  }
  Lines& operator()(std::initializer_list<std::string_view> parts) {
    for (const auto part : parts) text_ += part;
    text_ += '\n';
    return *this;
  }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

bool publishable(const ScaffoldSettings& s) { return s.target != Target::Repo; }

// A key as TOML reads it back whole: a name holding "." would otherwise be a
// dotted key, a table inside the table.
std::string toml_key(std::string_view name) {
  const bool bare = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
  return bare ? std::string(name) : "\"" + pypi_escape(name) + "\"";
}

// The authors line: "Name <mail>" gives both keys, anything else the name only.
std::string authors_line(std::string_view author) {
  const std::size_t split = author.find(" <");
  if (split == std::string_view::npos) return "authors = [{ name = \"" + pypi_escape(author) + "\" }]";
  const std::string name = pypi_escape(author.substr(0, split));
  std::string_view email = author.substr(split + 2);
  while (!email.empty() && email.back() == '>') email.remove_suffix(1);
  if (email.empty()) return "authors = [{ name = \"" + name + "\" }]";
  return "authors = [{ name = \"" + name + "\", email = \"" + pypi_escape(email) + "\" }]";
}

std::string pyproject(const ScaffoldSettings& s, const std::string& module) {
  Lines out;
  out("[project]")({"name = \"", s.name, "\""})("version = \"0.1.0\"");
  out({"description = \"", pypi_escape(s.description), "\""});
  out("readme = \"README.md\"")("license = \"MIT\"")("license-files = [\"LICENSE\"]");
  if (s.author) out(authors_line(*s.author));
  out("requires-python = \">=3.9\"");
  if (publishable(s)) {
    out("classifiers = [\"Programming Language :: Python :: 3\"]");
  } else {
    out("# Repository-only project: PyPI rejects uploads with this classifier.");
    out("classifiers = [\"Programming Language :: Python :: 3\", \"Private :: Do Not Upload\"]");
  }
  out("dependencies = []");
  if (s.repo_url) out("")("[project.urls]")({"Repository = \"", pypi_escape(*s.repo_url), "\""});
  if (s.cli) out("")("[project.scripts]")({toml_key(s.name), " = \"", module, ".cli:main\""});
  out("")("[build-system]")("requires = [\"hatchling>=1.27\"]")("build-backend = \"hatchling.build\"");
  return out.take();
}

std::string package_init(const ScaffoldSettings& s) {
  Lines out;
  out({"\"\"\"", pypi_escape(s.description), "\"\"\""})("");
  out("from importlib.metadata import PackageNotFoundError, version")("");
  out("try:")({"    __version__ = version(\"", s.name, "\")"});
  out("except PackageNotFoundError:  # running from a source checkout")("    __version__ = \"0.0.0\"")("")("");
  out("def greet(name: str) -> str:")("    \"\"\"Return a greeting for `name`.\"\"\"");
  out("    return f\"Hello, {name}!\"");
  return out.take();
}

std::string basic_test(const std::string& module) {
  Lines out;
  out("import unittest")("")({"from ", module, " import greet"})("")("");
  out("class GreetTest(unittest.TestCase):")("    def test_greets_by_name(self):");
  out("        self.assertEqual(greet(\"Python\"), \"Hello, Python!\")")("")("");
  out("if __name__ == \"__main__\":")("    unittest.main()");
  return out.take();
}

std::string cli_module(const ScaffoldSettings& s) {
  Lines out;
  out("\"\"\"Command-line entry point.\"\"\"")("")("import argparse")("")("from . import __version__, greet")("")("");
  out("def main(argv=None) -> int:");
  out({"    parser = argparse.ArgumentParser(prog=\"", s.name, "\", description=\"", pypi_escape(s.description),
       "\")"});
  out("    parser.add_argument(\"name\", nargs=\"?\", default=\"world\", help=\"who to greet (default: world)\")");
  out("    parser.add_argument(\"-V\", \"--version\", action=\"version\", version=f\"%(prog)s {__version__}\")");
  out("    args = parser.parse_args(argv)")("    print(greet(args.name))")("    return 0");
  return out.take();
}

std::string main_module() { return Lines()("from .cli import main")("")("raise SystemExit(main())").take(); }

// The two lines that get the sources, before `pip install .`.
void clone_lines(Lines& out, const ScaffoldSettings& s) {
  if (s.repo_url) out({"git clone ", *s.repo_url});
  else out("# clone the repository, then:");
  out({"cd ", s.name});
}

}  // namespace

std::string pypi_escape(std::string_view text) { return registry_toml_escape(text); }

std::vector<FileText> PypiRegistry::scaffold_files(const ScaffoldSettings& settings) const {
  const std::string module = pypi_module_name(settings.name);
  std::vector<FileText> files = {
      {"pyproject.toml", pyproject(settings, module)},
      {module + "/__init__.py", package_init(settings)},
      {"tests/__init__.py", ""},
      {"tests/test_basic.py", basic_test(module)},
  };
  if (settings.cli) {
    files.push_back({module + "/cli.py", cli_module(settings)});
    files.push_back({module + "/__main__.py", main_module()});
  }
  return files;
}

std::string_view PypiRegistry::gitignore() const {
  return "__pycache__/\n*.py[cod]\n.venv/\ndist/\nbuild/\n*.egg-info/\n";
}

std::string PypiRegistry::readme_install(const ScaffoldSettings& settings) const {
  Lines out;
  if (publishable(settings)) {
    out("```text")({settings.cli ? "pipx install " : "pip install ", settings.name})("```")("");
    out("### From source")("")("```text");
  } else {
    out("This project is not published to PyPI. Clone it and install it:")("")("```text");
  }
  clone_lines(out, settings);
  out("pip install .")("```");
  return out.take();
}

std::string PypiRegistry::readme_usage(const ScaffoldSettings& settings) const {
  Lines out;
  if (settings.cli) {
    out("```bash")({settings.name, " --help"})({settings.name, " --version"})({settings.name, " Ferris"})("```");
  } else {
    out("```python")({"from ", pypi_module_name(settings.name), " import greet"})("");
    out("print(greet(\"Ferris\"))")("```");
  }
  return out.take();
}

Result<std::string> PypiRegistry::ci_workflow(const WorkflowSettings& settings) const {
  Lines out;
  out("name: CI")("")("on:")("  push:")("    branches: [main]")("  pull_request:")("");
  out("permissions:")("  contents: read")("");
  out("jobs:")("  test:")("    name: test (${{ matrix.os }})")("    runs-on: ${{ matrix.os }}");
  out("    strategy:")("      fail-fast: false")("      matrix:");
  out({"        os: [", settings.private_ ? "ubuntu-latest" : "ubuntu-latest, windows-latest", "]"});
  out("    steps:")("      - uses: actions/checkout@v7")("      - uses: astral-sh/setup-uv@v10");
  out("      - name: Lint")("        run: uv run python -m compileall -q -x \"(\\.venv|build|dist)\" .");
  out("      - name: Build")("        run: uv build");
  out("      - name: Test")("        run: uv run python -m unittest discover -s tests -t .");
  return out.take();
}

Result<std::string> PypiRegistry::release_workflow(const WorkflowSettings& settings) const {
  Lines out;
  out("# kest:creates-github-release");
  out("# On a v* tag: test, build, publish to PyPI via trusted publishing (no stored token),");
  out("# then create the GitHub release from CHANGELOG.md with the distributions attached.");
  out("name: Release")("")("on:")("  push:")("    tags: ['v*']")("")("permissions:")("  contents: read")("");
  out("jobs:");

  out("  test:")("    runs-on: ubuntu-latest")("    steps:");
  out("      - uses: actions/checkout@v7")("      - uses: astral-sh/setup-uv@v10");
  out("      - name: Tag must match pyproject.toml")("        shell: bash")("        run: |");
  out("          version=$(uv run --no-project python -c \"import tomllib; "
      "print(tomllib.load(open('pyproject.toml', 'rb'))['project']['version'])\")");
  out("          if [ \"v$version\" != \"$GITHUB_REF_NAME\" ]; then");
  out("            echo \"::error::tag $GITHUB_REF_NAME does not match pyproject.toml version $version\"");
  out("            exit 1")("          fi");
  out("      - run: uv run python -m unittest discover -s tests -t .")("");

  out("  build:")("    needs: test")("    runs-on: ubuntu-latest")("    steps:");
  out("      - uses: actions/checkout@v7")("      - uses: astral-sh/setup-uv@v10")("      - run: uv build");
  out("      - uses: actions/upload-artifact@v7")("        with:")("          name: python-dist");
  out("          path: dist/*");

  std::vector<std::string> needs = {"test", "build"};
  if (settings.publish) {
    // Trusted publishing: the job asks for an identity token; no stored
    // secret is used, and files already on the index are passed over.
    out("")("  publish:")("    needs: build")("    runs-on: ubuntu-latest");
    out("    permissions:")("      contents: read")("      id-token: write");
    out("    steps:")("      - uses: actions/download-artifact@v8")("        with:");
    out("          name: python-dist")("          path: dist");
    out("      - name: Publish to PyPI (trusted publishing; skips files already uploaded)");
    out("        uses: pypa/gh-action-pypi-publish@release/v1")("        with:")("          skip-existing: true");
    needs.push_back("publish");
  }
  return out.take() + registry_release_job(needs, "python-dist");
}

}  // namespace kest
