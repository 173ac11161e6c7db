// The Rust crate registry's CI and release workflows: exact texts, the jobs
// each setting brings, names refused before they reach a shell line, and
// every variant read by real YAML, bash and jq.

#include <gtest/gtest.h>

#include <algorithm>

#include "registry/cargo/cargo_registry.hpp"
#include "registry/common_templates.hpp"
#include "settings.hpp"
#include "support/sandbox.hpp"
#include "support/workflow_check.hpp"

namespace kest {
namespace {

const CargoRegistry& cargo = cargo_registry();
// Held as a std::string so that publish_job can join it to literals with `+`; taken from the
// settings so that the expected text follows the configured host.
const std::string kHost(settings::cargo_registry_host);

// Ends right after `jobs:`, so a job block has to follow directly. The read-only permission
// applies to each job that does not declare its own, as publish_job does.
const std::string kHeader =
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

// The ten spaces keep the line inside the `run: |` block of the step that uses it. The name lands
// in a jq string inside a single-quoted shell word, so a quote in it would end one or the other;
// UnsafeNamesAreRefused covers such names. Both test_job and publish_job include this line, which
// gives the jq filter counts checked further down.
std::string version_line(std::string_view name) {
  return "          version=$(cargo metadata --no-deps --format-version 1 | jq -r '.packages[] | select(.name == \"" +
         std::string(name) + "\") | .version')\n";
}

// The tag check puts a `v` before the manifest version: version 1.2.3 passes only for the tag
// v1.2.3. On a mismatch the step exits with 1, and the build and publish jobs, which need `test`,
// do not start. The name is the package name, since it selects the package in the cargo metadata.
std::string test_job(std::string_view name) {
  return "  test:\n"
         "    runs-on: ubuntu-latest\n"
         "    steps:\n"
         "      - uses: actions/checkout@v7\n"
         "      - name: Install Rust\n"
         "        uses: dtolnay/rust-toolchain@stable\n"
         "        with:\n"
         "          components: clippy\n"
         "      - name: Tag must match Cargo.toml\n"
         "        shell: bash\n"
         "        run: |\n" +
         version_line(name) +
         "          if [ \"v$version\" != \"$GITHUB_REF_NAME\" ]; then\n"
         "            echo \"::error::tag $GITHUB_REF_NAME does not match Cargo.toml version $version\"\n"
         "            exit 1\n"
         "          fi\n"
         "      - run: cargo clippy --all-targets -- -D warnings\n"
         "      - run: cargo test\n";
}

std::string build_job(std::string_view rows, std::string_view bin) {
  return "\n"
         "  build:\n"
         "    needs: test\n"
         "    name: build (${{ matrix.target }})\n"
         "    runs-on: ${{ matrix.os }}\n"
         "    strategy:\n"
         "      matrix:\n"
         "        include:\n" +
         std::string(rows) +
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
         "          bin=\"" +
         std::string(bin) +
         "\"\n"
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
}

// The `exists` step asks the registry for this exact version. A 200 sets `published=true` and both
// later steps are skipped, so running the workflow again for a published version does not fail on
// a second upload; a 404 sets `false` and the token and publish steps run. Job permissions replace
// the workflow's instead of adding to them, so `contents: read` is repeated beside `id-token:
// write`, which trusted publishing needs.
std::string publish_job(std::string_view name) {
  const std::string n(name);
  return "\n"
         "  publish:\n"
         "    needs: test\n"
         "    runs-on: ubuntu-latest\n"
         "    permissions:\n"
         "      contents: read\n"
         "      id-token: write\n"
         "    steps:\n"
         "      - uses: actions/checkout@v7\n"
         "      - name: Install Rust\n"
         "        uses: dtolnay/rust-toolchain@stable\n"
         "      - name: Skip if this version is already on " +
         kHost +
         "\n"
         "        id: exists\n"
         "        shell: bash\n"
         "        run: |\n" +
         version_line(name) +
         "          code=$(curl -s -o /dev/null -w '%{http_code}' "
         "-A \"release-workflow (github.com/$GITHUB_REPOSITORY)\" "
         "\"https://" +
         kHost + "/api/v1/crates/" + n +
         "/$version\")\n"
         "          if [ \"$code\" = \"200\" ]; then\n"
         "            echo \"" +
         n + " $version is already on " + kHost +
         "; skipping publish.\"\n"
         "            echo \"published=true\" >> \"$GITHUB_OUTPUT\"\n"
         "          else\n"
         "            echo \"published=false\" >> \"$GITHUB_OUTPUT\"\n"
         "          fi\n"
         "      - name: Get a short-lived " +
         kHost +
         " token (trusted publishing)\n"
         "        if: steps.exists.outputs.published == 'false'\n"
         "        id: auth\n"
         "        uses: rust-lang/crates-io-auth-action@v1\n"
         "      - name: Publish\n"
         "        if: steps.exists.outputs.published == 'false'\n"
         "        run: cargo publish\n"
         "        env:\n"
         "          CARGO_REGISTRY_TOKEN: ${{ steps.auth.outputs.token }}\n";
}

// Rows for a public repository. Windows comes first, and the order counts because the texts are
// compared whole.
const std::string kTwoRows =
    "          - os: windows-latest\n"
    "            target: x86_64-pc-windows-msvc\n"
    "          - os: ubuntu-latest\n"
    "            target: x86_64-unknown-linux-musl\n";
// Rows for a private repository: the Linux target alone, just as the private CI workflow drops its
// Windows runner.
const std::string kLinuxRow =
    "          - os: ubuntu-latest\n"
    "            target: x86_64-unknown-linux-musl\n";

// The exact texts are golden files (templates_golden_test.cpp).
TEST(CargoWorkflows, CiDependsOnlyOnPrivacy) {
  for (const bool private_ : {false, true}) {
    // The baseline has no executable and no publishing. The inner loops compare it with all four
    // combinations of those two settings, for each privacy value, so a CI text that starts to
    // depend on either one fails here.
    const std::string plain = *cargo.ci_workflow({"demo", std::nullopt, private_, false});
    EXPECT_NE(plain.find(private_ ? "        os: [ubuntu-latest]\n" : "        os: [ubuntu-latest, windows-latest]\n"),
              std::string::npos);
    for (const bool exe : {false, true}) {
      for (const bool publish : {false, true}) {
        WorkflowSettings w{"demo", exe ? std::optional<std::string>("demo") : std::nullopt, private_, publish};
        EXPECT_EQ(*cargo.ci_workflow(w), plain);
      }
    }
  }
}

TEST(CargoWorkflows, ReleaseTexts) {
  struct Case {
    const char* what;
    WorkflowSettings settings;
    std::string expected;
  };
  // Settings are given as name, executable, private, publish. The last case uses different package
  // and executable names, `my_tool` and `mt`, so that swapping them shows: the first belongs in
  // the version filter, the second in the build job. The library that publishes is private, which
  // must change nothing in its text, since only the build matrix depends on privacy.
  const Case cases[] = {
      {"library, no publishing",
       {"demo-lib", std::nullopt, false, false},
       kHeader + test_job("demo-lib") + registry_release_job({"test"}, std::nullopt)},
      {"library, publishing",
       {"demo-lib", std::nullopt, true, true},
       kHeader + test_job("demo-lib") + publish_job("demo-lib") +
           registry_release_job({"test", "publish"}, std::nullopt)},
      {"public executable, publishing",
       {"my-tool", "my-tool", false, true},
       kHeader + test_job("my-tool") + build_job(kTwoRows, "my-tool") + publish_job("my-tool") +
           registry_release_job({"test", "build", "publish"}, "dist-*")},
      {"private executable, repository only",
       {"my_tool", "mt", true, false},
       kHeader + test_job("my_tool") + build_job(kLinuxRow, "mt") + registry_release_job({"test", "build"}, "dist-*")},
  };
  for (const auto& c : cases) {
    const auto text = cargo.release_workflow(c.settings);
    // ASSERT rather than EXPECT, because the next line reads the text, which exists only on
    // success.
    ASSERT_TRUE(text.ok()) << c.what << ": " << text.error().message;
    EXPECT_EQ(*text, c.expected) << c.what;
  }
  // The release job lists its needs and fetches the archives only with an executable.
  const std::string exe = *cargo.release_workflow({"my-tool", "my-tool", false, true});
  // The expected texts above call registry_release_job themselves, so a mistake inside it would
  // appear on both sides and go unnoticed. These searches check its output against literal lines.
  EXPECT_NE(exe.find("    needs: [test, build, publish]\n"), std::string::npos);
  EXPECT_NE(exe.find("          pattern: dist-*\n"), std::string::npos);
  const std::string lib = *cargo.release_workflow({"demo-lib", std::nullopt, false, false});
  EXPECT_NE(lib.find("    needs: [test]\n"), std::string::npos);
  EXPECT_EQ(lib.find("download-artifact"), std::string::npos);
}

TEST(CargoWorkflows, UnsafeNamesAreRefused) {
  const std::string rule = "; only ASCII letters, digits, `-` and `_` are allowed";
  struct Case {
    WorkflowSettings settings;
    std::string message;
  };
  // The message names the first character that is not allowed: `x$(id)` reports `$`, not `(`. It
  // also says whether the package or the executable name was at fault, and repeats the name
  // unchanged, even with a line break in it. The executable name is checked with publishing off as
  // well as on.
  const Case cases[] = {
      {{"x\")|.version,env|(\"", std::nullopt, false, false},
       "package name `x\")|.version,env|(\"` cannot be written into the release workflow: name contains `\"`" + rule},
      {{"x$(id)", std::nullopt, false, true},
       "package name `x$(id)` cannot be written into the release workflow: name contains `$`" + rule},
      {{"demo", "demo\n          run: evil", false, false},
       "executable name `demo\n          run: evil` cannot be written into the release workflow: name contains `\n`" +
           rule},
      {{"demo", "a b", true, true},
       "executable name `a b` cannot be written into the release workflow: name contains ` `" + rule},
  };
  for (const auto& c : cases) {
    const auto got = cargo.release_workflow(c.settings);
    ASSERT_FALSE(got.ok()) << c.message;
    EXPECT_EQ(got.error().code, ErrorCode::E_PRECONDITION);
    EXPECT_EQ(got.error().message, c.message);
    // The message carries all there is to say, so no details are attached.
    EXPECT_FALSE(got.error().details.has_value());
  }
}

TEST(CargoWorkflows, ParseAsYamlShellAndJq) {
  test::Sandbox box;
  struct Case {
    WorkflowSettings settings;
    std::vector<std::string> jobs;
    // One filter comes from the test job's tag check and a second from the publish job, so the
    // count is 2 exactly when publishing is on.
    std::size_t jq_filters;
  };
  const Case cases[] = {
      {{"demo-lib", std::nullopt, false, false}, {"test", "github-release"}, 1},
      {{"demo-lib", std::nullopt, true, true}, {"test", "publish", "github-release"}, 2},
      {{"my-tool", "my-tool", false, true}, {"test", "build", "publish", "github-release"}, 2},
      {{"my-tool", "my-tool", true, false}, {"test", "build", "github-release"}, 1},
  };
  for (const auto& c : cases) {
    const Json shape = test::inspect_workflow(*cargo.release_workflow(c.settings));
    // The job list is compared in order, so this also fixes `github-release` as the last job.
    EXPECT_EQ(shape["jobs"], Json(c.jobs));
    EXPECT_EQ(shape["trigger"], Json::array({"push"}));
    EXPECT_EQ(shape["bash_errors"], Json::array());
    EXPECT_EQ(shape["jq_errors"], Json::array());
    EXPECT_EQ(shape["jq_filters"].size(), c.jq_filters);
    // This is the filter as jq receives it, after the shell has removed its single quotes. An
    // exact match shows that the double quotes around the name survive YAML and bash.
    for (const auto& f : shape["jq_filters"])
      EXPECT_EQ(f, ".packages[] | select(.name == \"" + c.settings.name + "\") | .version");
    // The build job exists only with an executable. Its runner stays an unexpanded matrix
    // expression, because Actions fills it in when the workflow runs.
    if (c.settings.executable) {
      const Json include = shape["detail"]["build"]["runs-on"];
      EXPECT_EQ(include, "${{ matrix.os }}");
    }
  }
  for (const bool private_ : {false, true}) {
    // Publishing is switched on here, yet `test` remains the only job: publishing belongs to the
    // release workflow.
    const Json shape = test::inspect_workflow(*cargo.ci_workflow({"demo", std::nullopt, private_, true}));
    EXPECT_EQ(shape["jobs"], Json::array({"test"}));
    EXPECT_EQ(shape["trigger"], Json::array({"pull_request", "push"}));
    EXPECT_EQ(shape["detail"]["test"]["os"],
              private_ ? Json::array({"ubuntu-latest"}) : Json::array({"ubuntu-latest", "windows-latest"}));
    EXPECT_EQ(shape["bash_errors"], Json::array());
  }
}

}  // namespace
}  // namespace kest
