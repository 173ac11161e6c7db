// Rust crate registry: the CI and release workflow texts.

#include "text/template_fill.hpp"
#include "registry/cargo/cargo_registry.hpp"
#include "registry/release_job.hpp"
#include "settings.hpp"

namespace kest {

namespace {

// Composes the GitHub Actions files of a Rust project: a CI workflow from one template, and a
// release workflow from job fragments appended in order. ci_workflow just picks the runner list.
// release_workflow first checks the names with unsafe_name, then starts with the test job, adds
// the build and publish jobs the settings ask for, and closes with the shared GitHub release job.
// As it adds a job it records the job id in needs, so the release job waits for the jobs that are
// present.
constexpr std::string_view kCiTemplate =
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
    "      matrix:\n"
    "        os: [@@OS@@]\n"
    "    steps:\n"
    "      - uses: actions/checkout@v7\n"
    "      - name: Install Rust\n"
    "        uses: dtolnay/rust-toolchain@stable\n"
    "        with:\n"
    "          components: clippy\n"
    "      - name: Lint\n"
    "        run: cargo clippy --all-targets -- -D warnings\n"
    "      - name: Build\n"
    "        run: cargo build --all-targets\n"
    "      - name: Test\n"
    "        run: cargo test\n";

// Ends right after the jobs key so that indented job texts can be appended directly. The token is
// read-only by default here; a job that needs more declares its own permissions.
constexpr std::string_view kReleaseHeader =
    "# kest:creates-github-release\n"
    "# On a v* tag: test, build, publish via trusted publishing (no stored token),\n"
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

// The gate for the rest: build and publish both need this job. Version 1.2.0 in Cargo.toml passes
// with tag v1.2.0, while tag v1.2.1 ends the step with status 1 and the later jobs do not run.
constexpr std::string_view kTestJob =
    "  test:\n"
    "    runs-on: ubuntu-latest\n"
    "    steps:\n"
    "      - uses: actions/checkout@v7\n"
    "      - name: Install Rust\n"
    "        uses: dtolnay/rust-toolchain@stable\n"
    "        with:\n"
    "          components: clippy\n"
    "      - name: Tag must match Cargo.toml\n"
    "        shell: bash\n"
    "        run: |\n"
    "          version=$(cargo metadata --no-deps --format-version 1 | "
    "jq -r '.packages[] | select(.name == \"@@NAME@@\") | .version')\n"
    "          if [ \"v$version\" != \"$GITHUB_REF_NAME\" ]; then\n"
    "            echo \"::error::tag $GITHUB_REF_NAME does not match Cargo.toml version $version\"\n"
    "            exit 1\n"
    "          fi\n"
    "      - run: cargo clippy --all-targets -- -D warnings\n"
    "      - run: cargo test\n";

// Runs once per matrix row. The binary is copied to the working folder first, so the archive holds
// it at its top level; with BIN demo and tag v1.2.0 the Linux row gives
// demo-v1.2.0-x86_64-unknown-linux-musl.tar.gz. The artifact name must keep its dist- prefix,
// because release_workflow passes dist-* as the download pattern.
constexpr std::string_view kBuildJob =
    "\n"
    "  build:\n"
    "    needs: test\n"
    "    name: build (${{ matrix.target }})\n"
    "    runs-on: ${{ matrix.os }}\n"
    "    strategy:\n"
    "      matrix:\n"
    "        include:\n"
    "@@MATRIX@@\n"
    "    steps:\n"
    "      - uses: actions/checkout@v7\n"
    "      - name: Install Rust\n"
    "        uses: dtolnay/rust-toolchain@stable\n"
    "        with:\n"
    "          targets: ${{ matrix.target }}\n"
    "      - name: Install musl tools\n"
    "        if: contains(matrix.target, 'musl')\n"
    "        run: sudo apt-get update && sudo apt-get install -y musl-tools\n"
    "      - name: Build\n"
    "        run: cargo build --release --target ${{ matrix.target }}\n"
    "      - name: Package\n"
    "        shell: bash\n"
    "        run: |\n"
    "          mkdir dist\n"
    "          bin=\"@@BIN@@\"\n"
    "          archive=\"$bin-$GITHUB_REF_NAME-${{ matrix.target }}\"\n"
    "          if [[ \"${{ matrix.target }}\" == *windows* ]]; then\n"
    "            cp \"target/${{ matrix.target }}/release/$bin.exe\" .\n"
    "            7z a \"dist/$archive.zip\" \"$bin.exe\" README.md LICENSE\n"
    "          else\n"
    "            cp \"target/${{ matrix.target }}/release/$bin\" .\n"
    "            tar czf \"dist/$archive.tar.gz\" \"$bin\" README.md LICENSE\n"
    "          fi\n"
    "      - uses: actions/upload-artifact@v7\n"
    "        with:\n"
    "          name: dist-${{ matrix.target }}\n"
    "          path: dist/*\n";

// The indentation places the rows under the include key of kBuildJob. There the word windows in a
// target selects the zip branch, and musl the step that installs musl-tools.
constexpr std::string_view kMatrixPublic =
    "          - os: windows-latest\n"
    "            target: x86_64-pc-windows-msvc\n"
    "          - os: ubuntu-latest\n"
    "            target: x86_64-unknown-linux-musl\n";
constexpr std::string_view kMatrixPrivate =
    "          - os: ubuntu-latest\n"
    "            target: x86_64-unknown-linux-musl\n";

// The host names are written in here, but @@NAME@@ stays in the text until release_workflow fills
// it. The job needs test alone, so it does not wait for the build.
std::string publish_job_template() {
  const std::string host(settings::cargo_registry_host);
  std::string t;
  t += "\n";
  t += "  publish:\n";
  t += "    needs: test\n";
  t += "    runs-on: ubuntu-latest\n";
  t += "    permissions:\n";
  // Job permissions replace those of the workflow header, so read access for the checkout has to
  // be repeated.
  t += "      contents: read\n";
  // Lets the job request the identity token that the auth step exchanges for a registry token.
  t += "      id-token: write\n";
  t += "    steps:\n";
  t += "      - uses: actions/checkout@v7\n";
  t += "      - name: Install Rust\n";
  t += "        uses: dtolnay/rust-toolchain@stable\n";
  t += "      - name: Skip if this version is already on " + host + "\n";
  t += "        id: exists\n";
  t += "        shell: bash\n";
  t += "        run: |\n";
  t += "          version=$(cargo metadata --no-deps --format-version 1 | "
       "jq -r '.packages[] | select(.name == \"@@NAME@@\") | .version')\n";
  // curl prints just the status code, and without -f an HTTP error is not a failure: a version
  // answered with 404 goes to the else branch and is published.
  t += "          code=$(curl -s -o /dev/null -w '%{http_code}' -A \"release-workflow (" +
       std::string(settings::github_host) + "/$GITHUB_REPOSITORY)\" \"https://" + host +
       "/api/v1/crates/@@NAME@@/$version\")\n";
  t += "          if [ \"$code\" = \"200\" ]; then\n";
  t += "            echo \"@@NAME@@ $version is already on " + host + "; skipping publish.\"\n";
  // The later steps compare this output with the text false. Skipping them leaves the job
  // successful, so a rerun for a published version still reaches the GitHub release.
  t += "            echo \"published=true\" >> \"$GITHUB_OUTPUT\"\n";
  t += "          else\n";
  t += "            echo \"published=false\" >> \"$GITHUB_OUTPUT\"\n";
  t += "          fi\n";
  t += "      - name: Get a short-lived " + host + " token (trusted publishing)\n";
  t += "        if: steps.exists.outputs.published == 'false'\n";
  t += "        id: auth\n";
  t += "        uses: rust-lang/crates-io-auth-action@v1\n";
  t += "      - name: Publish\n";
  t += "        if: steps.exists.outputs.published == 'false'\n";
  t += "        run: cargo publish\n";
  t += "        env:\n";
  t += "          CARGO_REGISTRY_TOKEN: ${{ steps.auth.outputs.token }}\n";
  return t;
}

// The result is a view into the caller's characters, which must outlive it. Text made of line
// feeds alone becomes empty.
std::string_view without_trailing_line_feeds(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

// The names go verbatim into shell lines, a jq filter and an address; only
// what the registry accepts as a crate name (letters, digits, "-", "_") is
// safe in all three.
std::optional<StepError> unsafe_name(const CargoRegistry& registry, std::string_view what, std::string_view name) {
  const auto broken = registry.validate_name(name);
  if (!broken) return std::nullopt;
  return StepError(ErrorCode::E_PRECONDITION, std::string(what) + " `" + std::string(name) +
                                                  "` cannot be written into the release workflow: " + *broken);
}

}  // namespace

Result<std::string> CargoRegistry::ci_workflow(const WorkflowSettings& settings) const {
  return template_fill(kCiTemplate, {{"OS", settings.private_ ? "ubuntu-latest" : "ubuntu-latest, windows-latest"}});
}

Result<std::string> CargoRegistry::release_workflow(const WorkflowSettings& settings) const {
  if (auto refused = unsafe_name(*this, "package name", settings.name)) return std::move(*refused);
  if (settings.executable) {
    if (auto refused = unsafe_name(*this, "executable name", *settings.executable)) return std::move(*refused);
  }

  // The entries must match the job ids in the fragments. With an executable and publishing on, the
  // release job needs test, build and publish; with neither, just test.
  std::vector<std::string> needs = {"test"};
  std::string jobs = template_fill(kTestJob, {{"NAME", settings.name}});
  if (settings.executable) {
    needs.push_back("build");
    // The template has its own line feed after @@MATRIX@@, so the last one of the rows would leave
    // an empty line before the steps.
    const std::string_view rows = without_trailing_line_feeds(settings.private_ ? kMatrixPrivate : kMatrixPublic);
    jobs += template_fill(kBuildJob, {{"MATRIX", rows}, {"BIN", *settings.executable}});
  }
  if (settings.publish) {
    needs.push_back("publish");
    jobs += template_fill(publish_job_template(), {{"NAME", settings.name}});
  }
  // Without a build job there are no artifacts, so the release job then leaves out downloading and
  // attaching.
  const auto pattern = settings.executable ? std::optional<std::string_view>("dist-*") : std::nullopt;
  return std::string(kReleaseHeader) + jobs + registry_release_job(needs, pattern);
}

}  // namespace kest
