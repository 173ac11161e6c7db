#include "registry/npm/npm_templates.hpp"

#include "registry/npm/npm_names.hpp"
#include "registry/npm/npm_registry.hpp"

namespace kest {

namespace {

bool publishable(const ScaffoldSettings& settings) { return settings.target != Target::Repo; }

// The description inside the script's help, a JavaScript template literal:
// it must neither end the literal nor interpolate.
std::string template_literal_safe(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '`') out.push_back('\'');
    else out.push_back(c);
  }
  std::string defused;
  for (std::size_t i = 0; i < out.size(); ++i) {
    defused.push_back(out[i]);
    if (out[i] == '$' && i + 1 < out.size() && out[i + 1] == '{') defused.push_back(' ');
  }
  return defused;
}

// The project file keeps its own member order, unlike the tool's output.
std::string package_json(const ScaffoldSettings& s) {
  const std::string short_name(npm_unscoped_name(s.name));
  std::string text = "{\n";
  text += "  \"name\": " + npm_json_quote(s.name) + ",\n";
  text += "  \"version\": \"0.1.0\",\n";
  text += "  \"description\": " + npm_json_quote(s.description) + ",\n";
  text += "  \"license\": \"MIT\",\n";
  if (s.author) text += "  \"author\": " + npm_json_quote(*s.author) + ",\n";
  if (s.repo_url) {
    text += "  \"repository\": {\n";
    text += "    \"type\": \"git\",\n";
    text += "    \"url\": " + npm_json_quote("git+" + *s.repo_url + ".git") + "\n";
    text += "  },\n";
  }
  text += "  \"type\": \"module\",\n";
  text += "  \"main\": \"index.js\",\n";
  text += "  \"exports\": \"./index.js\",\n";
  if (s.cli) {
    text += "  \"bin\": {\n";
    text += "    " + npm_json_quote(short_name) + ": " + npm_json_quote("bin/" + short_name + ".js") + "\n";
    text += "  },\n";
    text += "  \"files\": [\"index.js\", \"bin/\"],\n";
  } else {
    text += "  \"files\": [\"index.js\"],\n";
  }
  text += "  \"scripts\": {\n";
  text += "    \"test\": \"node --test\"\n";
  text += "  },\n";
  text += "  \"engines\": {\n";
  text += "    \"node\": \">=18\"\n";
  text += publishable(s) ? "  }\n" : "  },\n  \"private\": true\n";
  text += "}\n";
  return text;
}

constexpr std::string_view kIndexJs =
    "/** Returns a greeting for `name`. */\n"
    "export function greet(name) {\n"
    "  return `Hello, ${name}!`;\n"
    "}\n";

constexpr std::string_view kTestJs =
    "import { test } from 'node:test';\n"
    "import assert from 'node:assert/strict';\n"
    "import { greet } from '../index.js';\n"
    "\n"
    "test('greets by name', () => {\n"
    "  assert.equal(greet('Node'), 'Hello, Node!');\n"
    "});\n";

std::string bin_js(const ScaffoldSettings& s) {
  const std::string short_name(npm_unscoped_name(s.name));
  std::string text;
  text += "#!/usr/bin/env node\n";
  text += "import { readFileSync } from 'node:fs';\n";
  text += "import { greet } from '../index.js';\n";
  text += "\n";
  text += "const pkg = JSON.parse(readFileSync(new URL('../package.json', import.meta.url), 'utf8'));\n";
  text += "const HELP = `" + short_name + " - " + template_literal_safe(s.description) + "\n";
  text += "\n";
  text += "Usage: " + short_name + " [OPTIONS] [NAME]\n";
  text += "\n";
  text += "Arguments:\n";
  text += "  [NAME]  Who to greet [default: world]\n";
  text += "\n";
  text += "Options:\n";
  text += "  -h, --help     Print help\n";
  text += "  -V, --version  Print version\n";
  text += "`;\n";
  text += "\n";
  text += "const [arg] = process.argv.slice(2);\n";
  text += "if (arg === '-h' || arg === '--help') {\n";
  text += "  process.stdout.write(HELP);\n";
  text += "} else if (arg === '-V' || arg === '--version') {\n";
  text += "  console.log(`${pkg.name} ${pkg.version}`);\n";
  text += "} else if (arg && arg.startsWith('-')) {\n";
  text += "  console.error(`error: unexpected argument '${arg}'\\n\\n${HELP}`);\n";
  text += "  process.exit(2);\n";
  text += "} else {\n";
  text += "  console.log(greet(arg ?? 'world'));\n";
  text += "}\n";
  return text;
}

}  // namespace

std::string npm_json_quote(std::string_view text) { return json_dump_compact(Json(std::string(text))); }

std::vector<FileText> NpmRegistry::scaffold_files(const ScaffoldSettings& settings) const {
  std::vector<FileText> files = {
      {"package.json", package_json(settings)},
      {"index.js", std::string(kIndexJs)},
      {"test/index.test.js", std::string(kTestJs)},
  };
  if (settings.cli) files.push_back({"bin/" + std::string(npm_unscoped_name(settings.name)) + ".js", bin_js(settings)});
  return files;
}

std::string_view NpmRegistry::gitignore() const { return "node_modules/\n*.tgz\n"; }

std::string NpmRegistry::readme_install(const ScaffoldSettings& settings) const {
  const std::string short_name(npm_unscoped_name(settings.name));
  const std::string clone = (settings.repo_url ? "git clone " + *settings.repo_url : "# clone the repository, then:") +
                            "\ncd " + short_name + "\n";
  const std::string from_source = "```text\n" + clone + "npm install\n```\n";
  if (!publishable(settings))
    return "This project is not published to npm. Clone it and install its dependencies:\n\n" + from_source;
  const std::string install = settings.cli ? "npm install -g " : "npm install ";
  return "```text\n" + install + settings.name + "\n```\n\n### From source\n\n" + from_source;
}

std::string NpmRegistry::readme_usage(const ScaffoldSettings& settings) const {
  if (settings.cli) {
    const std::string short_name(npm_unscoped_name(settings.name));
    return "```bash\n" + short_name + " --help\n" + short_name + " --version\n" + short_name + " Ferris\n```\n";
  }
  return "```js\nimport { greet } from '" + settings.name + "';\n\nconsole.log(greet('Ferris'));\n```\n";
}

}  // namespace kest
