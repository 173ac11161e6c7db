// The GitHub Actions workflows of an npm project: CI on every push and pull
// request, and the release on a version tag.

#include "registry/npm/npm_names.hpp"
#include "registry/npm/npm_registry.hpp"
#include "registry/release_job.hpp"
#include "settings.hpp"

namespace kest {

namespace {

// Ends with `matrix:` still open: ci_workflow adds the `os` line under it at eight spaces, then
// kCiSteps. `fail-fast: false` lets the other system finish its checks when one fails.
constexpr std::string_view kCiHead =
    "name: CI\n"
    "\n"
    "on:\n"
    "  push:\n"
    "    branches: [main]\n"
    "  pull_request:\n"
    "\n"
    "permissions:\n"
    "  contents: read\n"
    "\n"
    "jobs:\n"
    "  test:\n"
    "    name: test (${{ matrix.os }})\n"
    "    runs-on: ${{ matrix.os }}\n"
    "    strategy:\n"
    "      fail-fast: false\n"
    "      matrix:\n";

// The npm checks, in the order the checks step runs them.
constexpr std::string_view kCiSteps =
    "    steps:\n"
    "      - uses: actions/checkout@v7\n"
    "      - uses: actions/setup-node@v7\n"
    "        with:\n"
    "          node-version: lts/*\n"
    "      - run: npm install --no-audit --no-fund\n"
    "      - run: npm run lint --if-present\n"
    "      - run: npm run typecheck --if-present\n"
    "      - run: npm run build --if-present\n"
    "      - run: npm run test --if-present\n";

// Ends with a bare `jobs:`, so what follows has to be jobs indented by two spaces. The token is
// read-only for the whole workflow; publish_job asks for more in its own `permissions` block.
constexpr std::string_view kReleaseHead =
    "# kest:creates-github-release\n"
    "# On a v* tag: test, publish to npm via trusted publishing (no stored token),\n"
    "# then create the GitHub release from CHANGELOG.md.\n"
    "name: Release\n"
    "\n"
    "on:\n"
    "  push:\n"
    "    tags: ['v*']\n"
    "\n"
    "permissions:\n"
    "  contents: read\n"
    "\n"
    "jobs:\n";

// The tag check comes before the install and fails the job on a mismatch: tag `v1.2.3` needs
// version `1.2.3` in package.json. The publish job needs this one, so a wrong tag stops it too.
constexpr std::string_view kTestJob =
    "  test:\n"
    "    runs-on: ubuntu-latest\n"
    "    steps:\n"
    "      - uses: actions/checkout@v7\n"
    "      - uses: actions/setup-node@v7\n"
    "        with:\n"
    "          node-version: lts/*\n"
    "      - name: Tag must match package.json\n"
    "        shell: bash\n"
    "        run: |\n"
    "          version=$(node -p \"require('./package.json').version\")\n"
    "          if [ \"v$version\" != \"$GITHUB_REF_NAME\" ]; then\n"
    "            echo \"::error::tag $GITHUB_REF_NAME does not match package.json version $version\"\n"
    "            exit 1\n"
    "          fi\n"
    "      - run: npm install --no-audit --no-fund\n"
    "      - run: npm run build --if-present\n"
    "      - run: npm run test --if-present\n";

// `name` is written into shell lines of a job that may publish: only a name
// that npm accepts (no quotes, `$`, spaces or line breaks) is safe there.
std::string publish_job(std::string_view name) {
  const std::string n(name);
  std::string text;
  text += "\n";
  text += "  publish:\n";
  text += "    needs: test\n";
  text += "    runs-on: ubuntu-latest\n";
  text += "    permissions:\n";
  // A job's `permissions` block replaces the workflow's, so `contents: read` is repeated for the
  // checkout. `id-token: write` lets the job request the OIDC token that trusted publishing uses.
  text += "      contents: read\n";
  text += "      id-token: write\n";
  text += "    steps:\n";
  text += "      - uses: actions/checkout@v7\n";
  text += "      - uses: actions/setup-node@v7\n";
  text += "        with:\n";
  text += "          node-version: 24\n";
  text += "          registry-url: " + std::string(settings::npm_registry_base) + "\n";
  text += "      - name: Trusted publishing needs npm 11.5.1 or later\n";
  text += "        run: npm install -g npm@latest\n";
  text += "      - name: Skip if this version is already on npm\n";
  text += "        id: exists\n";
  text += "        shell: bash\n";
  text += "        run: |\n";
  text += "          version=$(node -p \"require('./package.json').version\")\n";
  // The exit status of `npm view` picks the branch; its output is discarded. Later steps read the
  // answer through the id `exists`, so a rerun after a successful publish skips them.
  text += "          if npm view \"" + n + "@$version\" version > /dev/null 2>&1; then\n";
  text += "            echo \"" + n + " $version is already on npm; skipping publish.\"\n";
  text += "            echo \"published=true\" >> \"$GITHUB_OUTPUT\"\n";
  text += "          else\n";
  text += "            echo \"published=false\" >> \"$GITHUB_OUTPUT\"\n";
  text += "          fi\n";
  text += "      - run: npm install --no-audit --no-fund\n";
  text += "        if: steps.exists.outputs.published == 'false'\n";
  text += "      - name: Publish (trusted publishing, with provenance; no stored token)\n";
  // The command below takes the tag from the version: `1.2.0-beta.3+b7` loses `+b7`, its `-` is at
  // index 5, and the tag is `beta`. `1.2.0-1` gives `1`, which becomes `next` because npm refuses
  // a tag that reads as a version range. `1.2.0` gives an empty tag, and `${tag:+...}` then
  // expands to nothing.
  text += "        if: steps.exists.outputs.published == 'false'\n";
  // One line, the rule of npm_dist_tag: a pre-release goes out under its
  // first identifier (or "next"), never as `latest`; a release gets no
  // --tag, so npm keeps refusing one below the highest version published.
  text += "        run: tag=$(node -p \"const v=require('./package.json').version.split('+')[0], i=v.indexOf('-'), "
          "t=i<0?'':v.slice(i+1).split('.')[0], r=t.replace(/^v*/,''); "
          "t==='latest'||r==='x'||r==='X'||(r!==''&&!/[^0-9]/.test(r))?'next':t\"); "
          "npm publish --access public ${tag:+--tag \"$tag\"}\n";
  return text;
}

}  // namespace

Result<std::string> NpmRegistry::ci_workflow(const WorkflowSettings& settings) const {
  std::string text(kCiHead);
  text += "        os: [";
  text += settings.private_ ? "ubuntu-latest" : "ubuntu-latest, windows-latest";
  text += "]\n";
  text += kCiSteps;
  return text;
}

Result<std::string> NpmRegistry::release_workflow(const WorkflowSettings& settings) const {
  std::string text = std::string(kReleaseHead) + std::string(kTestJob);
  if (settings.publish) {
    // Checked just when publishing, since this function passes the name to publish_job alone. A
    // refused name returns the reason and no workflow text.
    if (auto broken = npm_validate_name(settings.name))
      return StepError(ErrorCode::E_PRECONDITION, "package name `" + settings.name +
                                                      "` cannot be written into the release workflow: " + *broken);
    text += publish_job(settings.name);
  }
  // These are the job keys that kTestJob and publish_job write, so a job renamed there has to be
  // renamed here. `publish` is added under the same condition as its job, because GitHub rejects a
  // `needs` entry that names no job.
  std::vector<std::string> needs = {"test"};
  if (settings.publish) needs.push_back("publish");
  return text + registry_release_job(needs, std::nullopt);
}

}  // namespace kest
