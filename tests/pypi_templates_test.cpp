/*
 * Pins down what the PyPI registry generates: project scaffolds, README sections, and CI and
 * release workflows. Most tests fill in a settings object, ask the shared registry for text and
 * compare it whole or line by line. Others write the files into a sandbox and hand them to real
 * tools, so that Python, a TOML reader, a YAML check and bash judge them as well. Several tests
 * change one settings object step by step, so a later case inherits what earlier lines set, and
 * the order of the statements matters.
 */
#include <gtest/gtest.h>

#include "util/shell_words.hpp"
#include "proc/proc.hpp"
#include "registry/pypi/pypi_registry.hpp"
#include "registry/pypi/pypi_templates.hpp"
#include "registry/common_templates.hpp"
#include "support/sandbox.hpp"
#include "support/template_files.hpp"
#include "support/wine.hpp"
#include "support/text_lines.hpp"
#include "support/workflow_check.hpp"
#include "util/json.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;

// Bound during static initialisation, so the tests below all query the same object and pass
// whatever varies as arguments.
const PypiRegistry& pypi = pypi_registry();

// Debian's interpreter: it has tomllib and PyYAML.
constexpr const char* kPython = "/usr/bin/python3";

// The description is fixed to "A demo.", which is the text the expected project file, module
// docstring and argument parser below contain. Tests that need an author, an address or another
// description set it on the returned object.
ScaffoldSettings settings(std::string name, bool cli, Target target = Target::Both) {
  return test::scaffold_settings(std::move(name), cli, target, "A demo.");
}

// The lines of a generated file, which ends with a line feed.
std::vector<std::string> lines_of(const std::string& text) {
  // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void. A
  // missing final line feed marks the test as failed, and the split still goes ahead. Empty text
  // passes.
  EXPECT_TRUE(text.empty() || text.back() == '\n') << "the text must end with a line feed";
  return test::lines_of(text);
}

// Compares whole lines, indentation included, so a match inside a longer line does not count. Each
// call splits the text again and thereby repeats the check for the final line feed.
bool has_line(const std::string& text, const std::string& line) {
  for (const auto& l : lines_of(text))
    if (l == line) return true;
  return false;
}

using test::content_of;

// Fails the test when the command gives no output object, then returns a default one so the caller
// can go on reading its fields. A non-zero exit code is not a failure here: callers compare the
// code themselves.
CmdOutput run(const Cmd& cmd) {
  auto out = proc_run(cmd, logger_new("scaffold"));
  EXPECT_TRUE(out.ok());
  return out.ok() ? *out : CmdOutput{};
}

// ---- scaffold files ----------------------------------------------------------

TEST(PypiTemplates, ScaffoldFileList) {
  // The vectors are compared in order, so the sequence of files is fixed as well as their names.
  // The import directory is the lowercased name with "-" and "." turned into "_": "My-Tool.x"
  // gives "my_tool_x".
  std::vector<std::string> paths;
  for (const auto& f : pypi.scaffold_files(settings("My-Tool.x", false))) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"pyproject.toml", "my_tool_x/__init__.py", "tests/__init__.py",
                                              "tests/test_basic.py"}));
  paths.clear();
  // With a command line, the same four files come first and the two extra ones follow them.
  const auto with_cli = pypi.scaffold_files(settings("My-Tool.x", true));
  for (const auto& f : with_cli) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"pyproject.toml", "my_tool_x/__init__.py", "tests/__init__.py",
                                              "tests/test_basic.py", "my_tool_x/cli.py", "my_tool_x/__main__.py"}));
  // The list above already showed that this path exists, so the empty string means an empty file.
  // Its presence makes the tests directory an importable package.
  EXPECT_EQ(content_of(with_cli, "tests/__init__.py"), "");
  EXPECT_EQ(content_of(with_cli, "my_tool_x/__main__.py"), "from .cli import main\n\nraise SystemExit(main())\n");
  // The name itself stays as written where the package is named.
  EXPECT_TRUE(has_line(content_of(with_cli, "pyproject.toml"), "name = \"My-Tool.x\""));
  // The left side keeps the spelling of the name as the command to install, while the right side
  // must use the import form, since "My-Tool.x" is not a valid Python module name.
  EXPECT_TRUE(has_line(content_of(with_cli, "pyproject.toml"), "\"My-Tool.x\" = \"my_tool_x.cli:main\""));
  EXPECT_TRUE(has_line(content_of(with_cli, "my_tool_x/__init__.py"), "    __version__ = version(\"My-Tool.x\")"));
  EXPECT_TRUE(has_line(content_of(with_cli, "my_tool_x/cli.py"),
                       "    parser = argparse.ArgumentParser(prog=\"My-Tool.x\", description=\"A demo.\")"));
  EXPECT_TRUE(has_line(content_of(with_cli, "tests/test_basic.py"), "from my_tool_x import greet"));
}

TEST(PypiTemplates, ExactTexts) {
  // Author, address and command line are all set, so each optional part of the project file shows
  // up in one exact text. ProjectFileVariants covers what happens when they are absent.
  ScaffoldSettings s = settings("demo-kit", true);
  s.author = "Ann Lee <ann@example.com>";
  s.repo_url = "https://github.com/acme/demo-kit";
  const auto files = pypi.scaffold_files(s);
  EXPECT_EQ(content_of(files, "pyproject.toml"),
            "[project]\n"
            "name = \"demo-kit\"\n"
            "version = \"0.1.0\"\n"
            "description = \"A demo.\"\n"
            "readme = \"README.md\"\n"
            "license = \"MIT\"\n"
            "license-files = [\"LICENSE\"]\n"
            "authors = [{ name = \"Ann Lee\", email = \"ann@example.com\" }]\n"
            "requires-python = \">=3.9\"\n"
            "classifiers = [\"Programming Language :: Python :: 3\"]\n"
            "dependencies = []\n"
            "\n"
            "[project.urls]\n"
            "Repository = \"https://github.com/acme/demo-kit\"\n"
            "\n"
            "[project.scripts]\n"
            "demo-kit = \"demo_kit.cli:main\"\n"
            "\n"
            "[build-system]\n"
            "requires = [\"hatchling>=1.27\"]\n"
            "build-backend = \"hatchling.build\"\n");
  // The version is looked up under the distribution name "demo-kit", not the module name
  // "demo_kit". The fallback keeps the import working when no such distribution is installed.
  EXPECT_EQ(content_of(files, "demo_kit/__init__.py"),
            "\"\"\"A demo.\"\"\"\n"
            "\n"
            "from importlib.metadata import PackageNotFoundError, version\n"
            "\n"
            "try:\n"
            "    __version__ = version(\"demo-kit\")\n"
            "except PackageNotFoundError:  # running from a source checkout\n"
            "    __version__ = \"0.0.0\"\n"
            "\n"
            "\n"
            "def greet(name: str) -> str:\n"
            "    \"\"\"Return a greeting for `name`.\"\"\"\n"
            "    return f\"Hello, {name}!\"\n");
  EXPECT_EQ(content_of(files, "tests/test_basic.py"),
            "import unittest\n"
            "\n"
            "from demo_kit import greet\n"
            "\n"
            "\n"
            "class GreetTest(unittest.TestCase):\n"
            "    def test_greets_by_name(self):\n"
            "        self.assertEqual(greet(\"Python\"), \"Hello, Python!\")\n"
            "\n"
            "\n"
            "if __name__ == \"__main__\":\n"
            "    unittest.main()\n");
  // With argv left at None, argparse reads the process arguments, while a caller can pass its own
  // list. The returned 0 becomes the exit status through SystemExit in the package's main module.
  EXPECT_EQ(content_of(files, "demo_kit/cli.py"),
            "\"\"\"Command-line entry point.\"\"\"\n"
            "\n"
            "import argparse\n"
            "\n"
            "from . import __version__, greet\n"
            "\n"
            "\n"
            "def main(argv=None) -> int:\n"
            "    parser = argparse.ArgumentParser(prog=\"demo-kit\", description=\"A demo.\")\n"
            "    parser.add_argument(\"name\", nargs=\"?\", default=\"world\", "
            "help=\"who to greet (default: world)\")\n"
            "    parser.add_argument(\"-V\", \"--version\", action=\"version\", version=f\"%(prog)s {__version__}\")\n"
            "    args = parser.parse_args(argv)\n"
            "    print(greet(args.name))\n"
            "    return 0\n");
  EXPECT_EQ(pypi.gitignore(), "__pycache__/\n*.py[cod]\n.venv/\ndist/\nbuild/\n*.egg-info/\n");
}

TEST(PypiTemplates, ProjectFileVariants) {
  // Generates the whole scaffold again for each variant and keeps only the project file, so each
  // call reflects the settings as they are at that moment.
  auto project = [](const ScaffoldSettings& s) { return content_of(pypi.scaffold_files(s), "pyproject.toml"); };
  ScaffoldSettings s = settings("demo", false);
  const std::string plain = project(s);
  // Without an author, an address or a command line, their entries are left out altogether rather
  // than written empty.
  EXPECT_EQ(plain.find("authors"), std::string::npos);
  EXPECT_EQ(plain.find("[project.urls]"), std::string::npos);
  EXPECT_EQ(plain.find("[project.scripts]"), std::string::npos);
  EXPECT_TRUE(has_line(plain, "classifiers = [\"Programming Language :: Python :: 3\"]"));
  EXPECT_EQ(plain.find("Private :: Do Not Upload"), std::string::npos);

  // Publishing as a package only gives the same project file as the default target. Only the
  // repository-only target below changes it.
  s.target = Target::Package;
  EXPECT_EQ(project(s), plain);
  s.target = Target::Repo;
  const std::string repo_only = project(s);
  EXPECT_TRUE(has_line(repo_only, "# Repository-only project: PyPI rejects uploads with this classifier."));
  EXPECT_TRUE(has_line(repo_only,
                       "classifiers = [\"Programming Language :: Python :: 3\", \"Private :: Do Not Upload\"]"));
  // Reading it back marks the project repository-only.
  test::Sandbox box;
  // Both versions are written to the same path and read back through the registry, which ties the
  // generated classifier to the reader: with the classifier the project is not publishable,
  // without it it is.
  box.write_file("p/pyproject.toml", repo_only);
  EXPECT_FALSE(pypi.read_manifest(box.root() / "p")->publishable);
  box.write_file("p/pyproject.toml", plain);
  EXPECT_TRUE(pypi.read_manifest(box.root() / "p")->publishable);

  const std::pair<std::string, std::string> authors[] = {
      {"Ann Lee <ann@example.com>", "authors = [{ name = \"Ann Lee\", email = \"ann@example.com\" }]"},
      {"Ann<ann@example.com>", "authors = [{ name = \"Ann<ann@example.com>\" }]"},
      {"Ann Lee <>", "authors = [{ name = \"Ann Lee\" }]"},
      {"Ann Lee <a@b>>>", "authors = [{ name = \"Ann Lee\", email = \"a@b\" }]"},
      {"Ann Lee", "authors = [{ name = \"Ann Lee\" }]"},
      {"A \"Q\" \\ <x\"@y>", "authors = [{ name = \"A \\\"Q\\\" \\\\\", email = \"x\\\"@y\" }]"},
  };
  for (const auto& [author, line] : authors) {
    // The target is still repository-only from the lines above, which does not affect the authors
    // line.
    s.author = author;
    EXPECT_TRUE(has_line(project(s), line)) << author;
  }
}

TEST(PypiTemplates, Escaping) {
  EXPECT_EQ(pypi_escape("plain"), "plain");
  // The four characters a, backslash, quote, b become six. Were the quote handled first, the
  // backslash added for it would then be doubled, and the quote would end the string.
  EXPECT_EQ(pypi_escape("a\\\"b"), "a\\\\\\\"b");  // backslash first, then the quote
  EXPECT_EQ(pypi_escape("\t\x01\x1f\x7f\u00e9"), "\t\\u0001\\u001F\\u007F\u00e9");
}

// The generated project works: it compiles, its test passes, its entry point
// runs, and the texts that were escaped read back as they were given.
TEST(PypiTemplates, ScaffoldRunsInPython) {
  KEST_SKIP_UNDER_WINE("runs the real Python, which wine here lacks");
  test::Sandbox box;
  // Gathers what could break a quoted string: quotes, backslashes, a "#", control characters and a
  // tab. The quote at the very end matters for the docstring, where an unescaped one would run
  // into the closing triple quotes.
  const std::string description = "Say \"hi\" \\o/ C:\\path\\ # not a comment 'q' \x01\x7f tab\there caf\u00e9 \"";
  for (const bool cli : {false, true}) {
    SCOPED_TRACE(cli ? "cli" : "library");
    ScaffoldSettings s = settings("My-Tool", cli);
    s.description = description;
    s.author = "O'Neil \"Bob\" \\ Jr <bob\\@example.com>";
    s.repo_url = "https://github.com/acme/my-tool";
    // Each variant gets its own directory, so the library run cannot pick up the command-line
    // files. The script below relies on that: it takes a missing cli.py to mean a library.
    const fs::path dir = box.root() / (cli ? "cli" : "lib");
    // The sandbox is given a path relative to its root, so only the last part of the directory is
    // joined with the file's path.
    for (const auto& f : pypi.scaffold_files(s)) box.write_file(fs::path(dir.filename()) / f.path, f.content);

    auto python = [&](std::vector<std::string> args) {
      return run(cmd_with_cwd(cmd_new(kPython, std::move(args)), dir));
    };
    // Byte-compiles the whole tree, so a syntax error shows up even in a module that no later step
    // imports.
    const auto compiled = python({"-m", "compileall", "-q", "."});
    EXPECT_EQ(compiled.code, 0) << compiled.stdout_text << compiled.stderr_text;
    // The project root is passed as the top-level directory, which lets the test module import the
    // package from there without installing it.
    const auto tested = python({"-m", "unittest", "discover", "-s", "tests", "-t", "."});
    EXPECT_EQ(tested.code, 0) << tested.stderr_text;
    // unittest reports on stderr. The count proves that discovery found the test, since some
    // Pythons also exit with 0 after running none.
    EXPECT_NE(tested.stderr_text.find("Ran 1 test"), std::string::npos) << tested.stderr_text;

    // Read back what was escaped: the project file with tomllib, the
    // docstring and the parser's description from the sources.
    const char* read_back = R"(import ast, json, sys, tomllib
project = tomllib.load(open("pyproject.toml", "rb"))
init = ast.parse(open("my_tool/__init__.py").read())
out = {"toml": project, "doc": ast.get_docstring(init, clean=False)}
try:
    cli = ast.parse(open("my_tool/cli.py").read())
    for node in ast.walk(cli):
        if isinstance(node, ast.Call) and getattr(node.func, "attr", "") == "ArgumentParser":
            out["parser"] = {k.arg: ast.literal_eval(k.value) for k in node.keywords}
except FileNotFoundError:
    pass
print(json.dumps(out))
)";
    // The sources are parsed rather than imported, so the literals are checked as Python itself
    // reads them. The docstring is fetched with clean=False because cleaning would expand the tab
    // in the description and the comparison would fail.
    const auto read = python({"-c", read_back});
    // ASSERT here and on the parse below, because everything after them reads from this JSON.
    ASSERT_EQ(read.code, 0) << read.stderr_text;
    const auto parsed = json_parse(read.stdout_text);
    ASSERT_TRUE(parsed.has_value());
    const Json& project = (*parsed)["toml"]["project"];
    EXPECT_EQ(project["name"], "My-Tool");
    EXPECT_EQ(project["description"], description);
    // In the raw literal the backslashes are JSON escapes, so the expected address holds a single
    // backslash, just as the author string above does.
    EXPECT_EQ(project["authors"], Json::parse(R"([{"name": "O'Neil \"Bob\" \\ Jr", "email": "bob\\@example.com"}])"));
    EXPECT_EQ(project["urls"]["Repository"], "https://github.com/acme/my-tool");
    EXPECT_EQ(project["version"], "0.1.0");
    EXPECT_EQ((*parsed)["toml"]["build-system"]["build-backend"], "hatchling.build");
    EXPECT_EQ((*parsed)["doc"], description);
    // A library has no scripts table, no parser entry in the JSON and nothing to run, so the
    // remaining checks are for the command-line variant.
    if (!cli) {
      EXPECT_FALSE(project.contains("scripts"));
      continue;
    }
    EXPECT_EQ(project["scripts"], Json::parse(R"({"My-Tool": "my_tool.cli:main"})"));
    EXPECT_EQ((*parsed)["parser"]["prog"], "My-Tool");
    EXPECT_EQ((*parsed)["parser"]["description"], description);

    // Running the package by its module name goes through its main module into the command-line
    // code, so this covers the whole chain down to the greeting.
    const auto greeted = python({"-m", "my_tool", "Ferris"});
    EXPECT_EQ(greeted.code, 0) << greeted.stderr_text;
    EXPECT_EQ(greeted.stdout_text, "Hello, Ferris!\n");
    // Without an argument the parser falls back to its default name.
    EXPECT_EQ(python({"-m", "my_tool"}).stdout_text, "Hello, world!\n");
    const auto version = python({"-m", "my_tool", "--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.stdout_text, "My-Tool 0.0.0\n");  // not installed: the source checkout's version
  }
}

// Values that TOML would read differently unless written as strings: a
// script name holding "." (a dotted key) and an address holding a quote.
TEST(PypiTemplates, ScriptKeyAndAddressReadBackWhole) {
  KEST_SKIP_UNDER_WINE("reads the files back with the real Python, which wine here lacks");
  test::Sandbox box;
  ScaffoldSettings s = settings("my.tool", true);
  // The address is not a usable one: it holds a quote and a backslash so that the round trip tests
  // the escaping of the urls table too.
  s.repo_url = "https://github.com/acme/x\"y\\z";
  const std::string text = content_of(pypi.scaffold_files(s), "pyproject.toml");
  EXPECT_TRUE(has_line(text, "\"my.tool\" = \"my_tool.cli:main\"")) << text;
  box.write_file("pyproject.toml", text);
  // Prints both tables as one array, so a single comparison covers the script key and the address.
  // If the dot had split the key, the first table would come back nested as {"my": {"tool": ...}}.
  const auto read = run(cmd_with_cwd(
      cmd_new(kPython, {"-c", "import json, tomllib; p = tomllib.load(open('pyproject.toml', 'rb'))['project']; "
                              "print(json.dumps([p['scripts'], p['urls']]))"}),
      box.root()));
  ASSERT_EQ(read.code, 0) << read.stderr_text;
  EXPECT_EQ(json_parse(read.stdout_text), Json::parse(R"([{"my.tool": "my_tool.cli:main"},
                                                         {"Repository": "https://github.com/acme/x\"y\\z"}])"));
}

// ---- README pieces -------------------------------------------------------------

TEST(PypiTemplates, ReadmeVariants) {
  ScaffoldSettings s = settings("my-tool", true);
  s.repo_url = "https://github.com/acme/my-tool";
  // A published command-line tool is installed with pipx and a library, below, with pip. The
  // section on building from source follows in both cases.
  EXPECT_EQ(pypi.readme_install(s),
            "```text\npipx install my-tool\n```\n\n### From source\n\n```text\n"
            "git clone https://github.com/acme/my-tool\ncd my-tool\npip install .\n```\n");
  s.cli = false;
  // Without an address there is nothing to clone, so a shell comment takes the place of the git
  // line and the remaining steps stay the same.
  s.repo_url.reset();
  EXPECT_EQ(pypi.readme_install(s),
            "```text\npip install my-tool\n```\n\n### From source\n\n```text\n"
            "# clone the repository, then:\ncd my-tool\npip install .\n```\n");
  // A repository-only project loses the install command from PyPI, and the source steps become the
  // main instructions.
  s.target = Target::Repo;
  EXPECT_EQ(pypi.readme_install(s),
            "This project is not published to PyPI. Clone it and install it:\n\n```text\n"
            "# clone the repository, then:\ncd my-tool\npip install .\n```\n");
  s.repo_url = "https://github.com/acme/my-tool";
  // Being a command-line tool does not bring pipx back: the target decides first.
  s.cli = true;
  EXPECT_EQ(pypi.readme_install(s),
            "This project is not published to PyPI. Clone it and install it:\n\n```text\n"
            "git clone https://github.com/acme/my-tool\ncd my-tool\npip install .\n```\n");

  // Usage shows shell commands under the name as written. The library form below switches to
  // Python and the import name, "my_tool".
  EXPECT_EQ(pypi.readme_usage(s), "```bash\nmy-tool --help\nmy-tool --version\nmy-tool Ferris\n```\n");
  s.cli = false;
  EXPECT_EQ(pypi.readme_usage(s), "```python\nfrom my_tool import greet\n\nprint(greet(\"Ferris\"))\n```\n");
}

// ---- workflows -------------------------------------------------------------------

WorkflowSettings workflow(bool private_, bool publish) {
  // Name and executable are both "demo"; tests that want them different or unset change the
  // returned object.
  WorkflowSettings w;
  w.name = "demo";
  w.executable = "demo";
  w.private_ = private_;
  w.publish = publish;
  return w;
}

// The exact texts are golden files (templates_golden_test.cpp).
TEST(PypiTemplates, CiWorkflow) {
  const auto text = pypi.ci_workflow(workflow(true, true));
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find("        os: [ubuntu-latest]\n"), std::string::npos);
  // Public: Windows too; name, executable and publish change nothing.
  std::string expected = *text;
  // 15 is the length of "[ubuntu-latest]". Only that list is swapped and the rest of the text is
  // kept, so the comparison shows that the systems are the sole difference between private and
  // public.
  expected.replace(expected.find("[ubuntu-latest]"), 15, "[ubuntu-latest, windows-latest]");
  WorkflowSettings other = workflow(false, false);
  other.name = "else";
  other.executable.reset();
  EXPECT_EQ(*pypi.ci_workflow(other), expected);
}

TEST(PypiTemplates, ReleaseWorkflow) {
  // The part both variants share. The tag check compares "v" plus the project version with the
  // pushed tag: version 0.1.0 passes for v0.1.0, while v0.1.1 stops with exit 1. Since the build
  // job needs the test job, nothing is built after a mismatch.
  const std::string head =
      "# kest:creates-github-release\n"
      "# On a v* tag: test, build, publish to PyPI via trusted publishing (no stored token),\n"
      "# then create the GitHub release from CHANGELOG.md with the distributions attached.\n"
      "name: Release\n"
      "\n"
      "on:\n"
      "  push:\n"
      "    tags: ['v*']\n"
      "\n"
      "permissions:\n"
      "  contents: read\n"
      "\n"
      "jobs:\n"
      "  test:\n"
      "    runs-on: ubuntu-latest\n"
      "    steps:\n"
      "      - uses: actions/checkout@v7\n"
      "      - uses: astral-sh/setup-uv@v10\n"
      "      - name: Tag must match pyproject.toml\n"
      "        shell: bash\n"
      "        run: |\n"
      "          version=$(uv run --no-project python -c \"import tomllib; "
      "print(tomllib.load(open('pyproject.toml', 'rb'))['project']['version'])\")\n"
      "          if [ \"v$version\" != \"$GITHUB_REF_NAME\" ]; then\n"
      "            echo \"::error::tag $GITHUB_REF_NAME does not match pyproject.toml version $version\"\n"
      "            exit 1\n"
      "          fi\n"
      "      - run: uv run python -m unittest discover -s tests -t .\n"
      "\n"
      "  build:\n"
      "    needs: test\n"
      "    runs-on: ubuntu-latest\n"
      "    steps:\n"
      "      - uses: actions/checkout@v7\n"
      "      - uses: astral-sh/setup-uv@v10\n"
      "      - run: uv build\n"
      "      - uses: actions/upload-artifact@v7\n"
      "        with:\n"
      "          name: python-dist\n"
      "          path: dist/*\n";
  // A job's own permissions replace those of the workflow, so read access is repeated beside the
  // id-token right that trusted publishing needs. The artifact name must match the one the build
  // job uploaded.
  const std::string publish_job =
      "\n"
      "  publish:\n"
      "    needs: build\n"
      "    runs-on: ubuntu-latest\n"
      "    permissions:\n"
      "      contents: read\n"
      "      id-token: write\n"
      "    steps:\n"
      "      - uses: actions/download-artifact@v8\n"
      "        with:\n"
      "          name: python-dist\n"
      "          path: dist\n"
      "      - name: Publish to PyPI (trusted publishing; skips files already uploaded)\n"
      "        uses: pypa/gh-action-pypi-publish@release/v1\n"
      "        with:\n"
      "          skip-existing: true\n";
  // The release job waits for each job before it. The publish job is named only when it exists,
  // because a workflow that needs an undefined job is invalid.
  EXPECT_EQ(*pypi.release_workflow(workflow(false, true)),
            head + publish_job + registry_release_job({"test", "build", "publish"}, "python-dist"));
  EXPECT_EQ(*pypi.release_workflow(workflow(true, false)),
            head + registry_release_job({"test", "build"}, "python-dist"));
}

// Every variant parses as YAML, every `run:` block passes `bash -n`, and the
// CI's checks are the very commands of `checks`.
TEST(PypiTemplates, WorkflowsParseAndTheirScriptsAreBash) {
  KEST_SKIP_UNDER_WINE("checks the workflows with Python and bash, which wine here lacks");
  test::Sandbox box;
  // The CI's one-line run blocks, as argument vectors.
  auto inspect_text = [&](const std::string& text) {
    Json shape = test::inspect_workflow(text);
    // The whole array is compared with an empty one, so a failure prints the reported errors.
    EXPECT_EQ(shape["bash_errors"], Json::array());
    Json runs = Json::array();
    for (const auto& block : shape["runs"]) {
      const std::string run = block;
      // A block counts as one line if it has no line feed or only a final one: "uv build\n" has
      // its first line feed at 8 and a size of 9, and becomes ["uv", "build"]. Longer scripts
      // become null, which keeps their place in the list without splitting them.
      runs.push_back(run.find('\n') == std::string::npos || run.find('\n') + 1 == run.size()
                         ? Json(*split_shell_words(run))
                         : Json(nullptr));
    }
    shape["runs"] = runs;
    for (auto& [job, d] : shape["detail"].items()) d.erase("runs-on");
    return shape;
  };
  std::vector<Json> lint_argvs;
  // Goes through all four combinations, and the trace names the one that failed.
  for (const bool private_ : {false, true}) {
    for (const bool publish : {false, true}) {
      SCOPED_TRACE(std::string(private_ ? "private" : "public") + (publish ? ", publish" : ""));
      const Json ci = inspect_text(*pypi.ci_workflow(workflow(private_, publish)));
      EXPECT_EQ(ci["jobs"], Json::parse(R"(["test"])"));
      EXPECT_EQ(ci["detail"]["test"]["os"],
                private_ ? Json::parse(R"(["ubuntu-latest"])") : Json::parse(R"(["ubuntu-latest", "windows-latest"])"));
      EXPECT_EQ(ci["trigger"], Json::parse(R"(["pull_request", "push"])"));
      // Only program and arguments are compared, not the directory, so any path will do here.
      const auto checks = pypi.checks("/p");
      Json expected_runs = Json::array();
      for (const auto& check : checks) {
        // Joins the program and its arguments into one array, the same shape that splitting a run
        // block gives.
        Json argv = Json::array({check.cmd.program});
        for (const auto& arg : check.cmd.args) argv.push_back(arg);
        expected_runs.push_back(argv);
      }
      // The order and the number of commands count too, so a check added, dropped or moved on one
      // side alone fails here. A multi-line block would appear as null and match no command.
      EXPECT_EQ(ci["runs"], expected_runs);

      const Json release = inspect_text(*pypi.release_workflow(workflow(private_, publish)));
      EXPECT_EQ(release["jobs"], publish ? Json::parse(R"(["test", "build", "publish", "github-release"])")
                                         : Json::parse(R"(["test", "build", "github-release"])"));
      // Checks the dependencies in the parsed YAML, where ReleaseWorkflow above compares only
      // text.
      EXPECT_EQ(release["detail"]["github-release"]["needs"],
                publish ? Json::parse(R"(["test", "build", "publish"])") : Json::parse(R"(["test", "build"])"));
      EXPECT_EQ(release["trigger"], Json::parse(R"(["push"])"));
    }
  }
}

}  // namespace
}  // namespace kest
