// npm: the files and README parts of a new package, and its CI and release
// workflows. A text the user typed (description, author) is the last pair of
// its fill, so nothing in it is ever taken for a placeholder.

#include "registry/npm/npm_templates.hpp"

#include "registry/common_templates.hpp"
#include "registry/npm/npm_names.hpp"
#include "registry/npm/npm_registry.hpp"
#include "settings.hpp"
#include "text/template_fill.hpp"

namespace kest {

namespace {

// The project file keeps its own member order, unlike the tool's output.
// Values arrive as JSON string literals.
constexpr std::string_view kPackageJsonHead = R"({
  "name": @@NAME@@,
  "version": "0.1.0",
  "description": @@DESC@@,
  "license": "MIT",
)";

// AUTHORS, REPOSITORY and BIN stand for whole members that bring their own indent and trailing
// comma, so an empty fill still leaves valid JSON. The test script relies on Node's built-in test
// runner, which the engines floor of 18 provides.
constexpr std::string_view kPackageJsonTail = R"(@@AUTHORS@@
@@REPOSITORY@@
  "type": "module",
  "main": "index.js",
  "exports": "./index.js",
@@BIN@@
  "files": ["index.js"@@BIN_FILES@@],
  "scripts": {
    "test": "node --test"
  },
  "engines": {
    "node": ">=18"
  }@@PRIVATE@@
}
)";

// The trailing comma is right because "type" always follows in the tail, whichever of the optional
// members are present.
constexpr std::string_view kAuthor = R"(  "author": @@AUTHOR@@,)";
constexpr std::string_view kRepository = R"(  "repository": {
    "type": "git",
    "url": @@URL@@
  },)";
constexpr std::string_view kBin = R"(  "bin": {
    @@COMMAND@@: @@PATH@@
  },)";
// This one starts with a comma instead of ending with one: it follows "engines" as the last
// member, where a trailing comma would be a JSON syntax error. npm refuses to publish a package
// marked private.
constexpr std::string_view kPrivate = R"(,
  "private": true)";

// The test, the command-line script and the README usage all import `greet` from here, so a new
// name or greeting text must be carried over to them.
constexpr std::string_view kIndexJs = R"(/** Returns a greeting for `name`. */
export function greet(name) {
  return `Hello, ${name}!`;
}
)";

// The path `../index.js` holds because scaffold_files puts this text at test/index.test.js, one
// folder below the module.
constexpr std::string_view kTestJs = R"(import { test } from 'node:test';
import assert from 'node:assert/strict';
import { greet } from '../index.js';

test('greets by name', () => {
  assert.equal(greet('Node'), 'Hello, Node!');
});
)";

// DESC arrives safe for the template literal it stands in.
constexpr std::string_view kBinJs = R"(#!/usr/bin/env node
import { readFileSync } from 'node:fs';
import { greet } from '../index.js';

const pkg = JSON.parse(readFileSync(new URL('../package.json', import.meta.url), 'utf8'));
const HELP = `@@HELP@@`;

const [arg] = process.argv.slice(2);
if (arg === '-h' || arg === '--help') {
  process.stdout.write(HELP);
} else if (arg === '-V' || arg === '--version') {
  console.log(`${pkg.name} ${pkg.version}`);
} else if (arg && arg.startsWith('-')) {
  console.error(`error: unexpected argument '${arg}'\n\n${HELP}`);
  process.exit(2);
} else {
  console.log(greet(arg ?? 'world'));
}
)";

// NAME is the full package name with any scope, since that is what an import must spell out.
constexpr std::string_view kUsageLib = R"(```js
import { greet } from '@@NAME@@';

console.log(greet('Ferris'));
```
)";

// The npm checks, in the order the checks step runs them.
constexpr std::string_view kCiSteps = R"(@@SETUP@@
      - run: npm install --no-audit --no-fund
      - run: npm run lint --if-present
      - run: npm run typecheck --if-present
      - run: npm run build --if-present
      - run: npm run test --if-present)";

// The indent matches the step lists this is filled into, and there is no final newline because the
// line holding the placeholder has its own.
constexpr std::string_view kSetupNode = R"(      - uses: actions/setup-node@v7
        with:
          node-version: lts/*)";

constexpr std::string_view kAbout = R"(# On a v* tag: test, publish to npm via trusted publishing (no stored token),
# then create the GitHub release from CHANGELOG.md.)";

// The path is relative to the working directory, so the command must run in the folder that holds
// package.json.
constexpr std::string_view kVersion = R"(node -p "require('./package.json').version")";

// Unlike the CI steps, these leave out lint and typecheck, and the Node setup comes from a SETUP
// pair of its own.
constexpr std::string_view kChecks = R"(      - run: npm install --no-audit --no-fund
      - run: npm run build --if-present
      - run: npm run test --if-present)";

// One line, the rule of npm_dist_tag: a pre-release goes out under its first
// identifier (or "next"), never as `latest`; a release gets no --tag, so npm
// keeps refusing one below the highest version published.
constexpr std::string_view kPublishSteps = R"(      - uses: actions/checkout@v7
      - uses: actions/setup-node@v7
        with:
          node-version: 24
          registry-url: @@REGISTRY@@
      - name: Trusted publishing needs npm 11.5.1 or later
        run: npm install -g npm@latest
@@SKIP@@
      - run: npm install --no-audit --no-fund
        if: steps.exists.outputs.published == 'false'
      - name: Publish (trusted publishing, with provenance; no stored token)
        if: steps.exists.outputs.published == 'false'
        run: tag=$(node -p "const v=require('./package.json').version.split('+')[0], i=v.indexOf('-'), t=i<0?'':v.slice(i+1).split('.')[0], r=t.replace(/^v*/,''); t==='latest'||r==='x'||r==='X'||(r!==''&&!/[^0-9]/.test(r))?'next':t"); npm publish --access public ${tag:+--tag "$tag"})";

// False makes package_json add "private": true. The release workflow does not ask this; it goes by
// its own `publish` setting.
bool publishable(const ScaffoldSettings& settings) { return settings.target != Target::Repo; }

// The description inside the script's help, a JavaScript template literal:
// it must neither end the literal nor interpolate.
std::string template_literal_safe(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // A backslash is doubled so that it prints as typed and, at the end of the text, cannot escape
    // the closing backtick. A backtick becomes an apostrophe.
    if (c == '\\') out += "\\\\";
    else if (c == '`') out.push_back('\'');
    else out.push_back(c);
  }
  std::string defused;
  // Only `$` directly before `{` starts an interpolation, so a space goes between the two: `${x}`
  // becomes `$ {x}`, while `$5` stays as it is.
  for (std::size_t i = 0; i < out.size(); ++i) {
    defused.push_back(out[i]);
    if (out[i] == '$' && i + 1 < out.size() && out[i + 1] == '{') defused.push_back(' ');
  }
  return defused;
}

std::string package_json(const ScaffoldSettings& s) {
  // The short name serves as both the command and the script's file name. scaffold_files writes
  // the script under the same bin/ path, so the two must change together.
  const std::string short_name(npm_unscoped_name(s.name));
  // The head is filled apart from the tail so that the description and the author can each be the
  // last pair of a fill. A description of `@@BIN@@` stays as typed, because the tail's pairs never
  // see it.
  const std::string head =
      template_fill(kPackageJsonHead, {{"NAME", npm_json_quote(s.name)}, {"DESC", npm_json_quote(s.description)}});
  // The URL gets "git+" in front and ".git" behind, so `repo_url` must not already end in ".git".
  const std::string repository =
      s.repo_url ? template_fill(kRepository, {{"URL", npm_json_quote("git+" + *s.repo_url + ".git")}}) : "";
  const std::string bin = s.cli ? template_fill(kBin, {{"COMMAND", npm_json_quote(short_name)},
                                                       {"PATH", npm_json_quote("bin/" + short_name + ".js")}})
                                : "";
  const std::string author = s.author ? template_fill(kAuthor, {{"AUTHOR", npm_json_quote(*s.author)}}) : "";
  // The pairs stand in the order of filling, not of the template: AUTHORS comes last though its
  // placeholder is first, or a later pair could fill in something the author typed. For a program
  // the files list becomes `["index.js", "bin/"]`; without that entry npm would leave the script's
  // folder to its other packing rules.
  return head + template_fill(kPackageJsonTail, {{"REPOSITORY", repository},
                                                 {"BIN", bin},
                                                 {"BIN_FILES", s.cli ? R"(, "bin/")" : ""},
                                                 {"PRIVATE", publishable(s) ? "" : kPrivate},
                                                 {"AUTHORS", author}});
}

// `name` is written into shell lines of a job that may publish: only a name
// that npm accepts (no quotes, `$`, spaces or line breaks) is safe there.
std::string publish_job(std::string_view name) {
  // Order matters: STEPS brings in the SKIP and REGISTRY placeholders, and FOUND brings in NAME,
  // so each must come before the pairs that fill them. For the name `demo`, FOUND becomes `npm
  // view "demo@$version" version`, where `$version` is left for the shell; its output is thrown
  // away, so just the exit status counts.
  return template_fill(kPublishJob, {{"NEEDS", "test"},
                                     {"STEPS", kPublishSteps},
                                     {"SKIP", kSkipPublishedStep},
                                     {"REGISTRY", settings::npm_registry_base},
                                     {"VERSION", kVersion},
                                     {"LOOKUP", ""},
                                     {"FOUND", R"(npm view "@@NAME@@@$version" version > /dev/null 2>&1)"},
                                     {"WHERE", "npm"},
                                     {"NAME", name}});
}

}  // namespace

// The result includes the surrounding double quotes, which is why the templates put none around
// NAME, DESC or URL. For example, `a "b"` becomes `"a \"b\""`.
std::string npm_json_quote(std::string_view text) { return json_dump_compact(Json(std::string(text))); }

std::vector<FileText> NpmRegistry::scaffold_files(const ScaffoldSettings& settings) const {
  // Paths are relative to the new project's folder. Nothing is written to disk here; the caller
  // gets the texts.
  std::vector<FileText> files = {
      {"package.json", package_json(settings)},
      {"index.js", std::string(kIndexJs)},
      {"test/index.test.js", std::string(kTestJs)},
  };
  if (settings.cli) {
    const std::string short_name(npm_unscoped_name(settings.name));
    // HELP must be the first pair: the script template itself has no NAME or DESC, so these can
    // only be filled once the help text is in place. DESC is user text and therefore last, already
    // made harmless for the template literal.
    files.push_back({"bin/" + short_name + ".js",
                     template_fill(kBinJs, {{"HELP", kProgramHelp},
                                            {"NAME", short_name},
                                            {"DESC", template_literal_safe(settings.description)}})});
  }
  return files;
}

// The view is of a string literal, so it stays valid after the call. The second pattern covers the
// tarballs that `npm pack` leaves behind.
std::string_view NpmRegistry::gitignore() const { return "node_modules/\n*.tgz\n"; }

std::string NpmRegistry::readme_install(const ScaffoldSettings& settings) const {
  // A program is installed with `-g` so that its command can be started from any folder; a library
  // goes into the project that uses it.
  return common_readme_install(settings, npm_unscoped_name(settings.name),
                               {"This project is not published to npm. Clone it and install its dependencies:", "text",
                                settings.cli ? "npm install -g" : "npm install", "From source", "text", "npm install",
                                ""});
}

std::string NpmRegistry::readme_usage(const ScaffoldSettings& settings) const {
  if (settings.cli) return common_readme_usage_cli(npm_unscoped_name(settings.name));
  return template_fill(kUsageLib, {{"NAME", settings.name}});
}

// A private project is tested on Ubuntu alone, others on Windows as well. STEPS must come before
// SETUP, because the SETUP placeholder arrives inside the steps.
Result<std::string> NpmRegistry::ci_workflow(const WorkflowSettings& settings) const {
  return template_fill(kCiWorkflow, {{"OS", settings.private_ ? "ubuntu-latest" : "ubuntu-latest, windows-latest"},
                                     {"STEPS", kCiSteps},
                                     {"SETUP", kSetupNode}});
}

Result<std::string> NpmRegistry::release_workflow(const WorkflowSettings& settings) const {
  std::vector<std::string> needs = {"test"};
  std::string jobs;
  if (settings.publish) {
    // The name is checked only when publishing, as it is otherwise not written into the workflow.
    // npm_validate_name returns the reason for a refusal or nothing, and publish_job must not run
    // before it has passed: it puts the name into shell lines unescaped.
    if (auto broken = npm_validate_name(settings.name))
      return StepError(ErrorCode::E_PRECONDITION, "package name `" + settings.name +
                                                      "` cannot be written into the release workflow: " + *broken);
    // The release job is then given both "test" and "publish", so that no GitHub release appears
    // for a version whose publish failed. Without publishing it is given just "test", and `jobs`
    // stays empty.
    needs.push_back("publish");
    jobs = publish_job(settings.name);
  }
  // `jobs` arrives with its own placeholders already filled by publish_job. Both fills use the
  // same VERSION command, so the publish job and the rest of the workflow read the version in the
  // same way.
  return template_fill(kReleaseWorkflow, {{"ABOUT", kAbout},
                                          {"SETUP", kSetupNode},
                                          {"MANIFEST", "package.json"},
                                          {"VERSION", kVersion},
                                          {"CHECKS", kChecks},
                                          {"JOBS", jobs},
                                          {"GITHUB_RELEASE", registry_release_job(needs, std::nullopt)}});
}

}  // namespace kest
