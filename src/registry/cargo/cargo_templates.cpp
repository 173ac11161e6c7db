// Rust crate registry: the files and README parts of a new crate, and its CI
// and release workflows. A text the user typed (description, author) is the
// last pair of its fill, so nothing in it is ever taken for a placeholder.

#include "registry/cargo/cargo_names.hpp"
#include "registry/cargo/cargo_registry.hpp"
#include "registry/common_templates.hpp"
#include "registry/quote_escape.hpp"
#include "settings.hpp"
#include "text/template_fill.hpp"

namespace kest {

namespace {

constexpr std::string_view kCargoTomlHead = R"([package]
name = "@@NAME@@"
version = "0.1.0"
edition = "2021"
description = "@@DESC@@"
license = "MIT"
readme = "README.md"
)";

constexpr std::string_view kCargoTomlTail = R"(@@AUTHORS@@
@@REPOSITORY@@
@@REPO_ONLY@@

[dependencies]
)";

constexpr std::string_view kAuthors = R"(authors = ["@@AUTHOR@@"])";
constexpr std::string_view kRepository = R"(repository = "@@URL@@")";
constexpr std::string_view kRepoOnly = R"(# Repository-only project: never published to @@HOST@@.
publish = false)";

constexpr std::string_view kLibRs = R"(//! @@DESC@@

/// Returns a greeting for `name`.
///
/// ```
/// assert_eq!(@@IDENT@@::greet("world"), "Hello, world!");
/// ```
pub fn greet(name: &str) -> String {
    format!("Hello, {name}!")
}
)";

constexpr std::string_view kBasicRs = R"(#[test]
fn greets_by_name() {
    assert_eq!(@@IDENT@@::greet("Rust"), "Hello, Rust!");
}
)";

// DESC arrives quote-escaped: it stands inside the HELP string literal.
constexpr std::string_view kMainRs = R"(use std::process::ExitCode;

const HELP: &str = "\
@@HELP@@";

fn main() -> ExitCode {
    let args: Vec<String> = std::env::args().skip(1).collect();
    match args.first().map(String::as_str) {
        Some("-h" | "--help") => {
            print!("{HELP}");
            ExitCode::SUCCESS
        }
        Some("-V" | "--version") => {
            println!("{} {}", env!("CARGO_PKG_NAME"), env!("CARGO_PKG_VERSION"));
            ExitCode::SUCCESS
        }
        Some(flag) if flag.starts_with('-') => {
            eprintln!("error: unexpected argument '{flag}'\n\n{HELP}");
            ExitCode::from(2)
        }
        name => {
            println!("{}", @@IDENT@@::greet(name.unwrap_or("world")));
            ExitCode::SUCCESS
        }
    }
}
)";

constexpr std::string_view kBinary = R"(
The binary is written to `target/release/@@NAME@@` (`.exe` on Windows).)";

constexpr std::string_view kUsageLib = R"(```rust
fn main() {
    println!("{}", @@IDENT@@::greet("Ferris"));
}
```
)";

constexpr std::string_view kInstallRust = R"(      - name: Install Rust
        uses: dtolnay/rust-toolchain@stable
        with:
          components: clippy)";

constexpr std::string_view kCiSteps = R"(@@SETUP@@
      - name: Lint
        run: cargo clippy --all-targets -- -D warnings
      - name: Build
        run: cargo build --all-targets
      - name: Test
        run: cargo test)";

constexpr std::string_view kAbout = R"(# On a v* tag: test, build, publish via trusted publishing (no stored token),
# then create the GitHub release from CHANGELOG.md.)";

constexpr std::string_view kVersion =
    R"(cargo metadata --no-deps --format-version 1 | jq -r '.packages[] | select(.name == "@@NAME@@") | .version')";

constexpr std::string_view kChecks = R"(      - run: cargo clippy --all-targets -- -D warnings
      - run: cargo test)";

constexpr std::string_view kBuildJob = R"(
  build:
    needs: test
    name: build (${{ matrix.target }})
    runs-on: ${{ matrix.os }}
    strategy:
      matrix:
        include:
@@WINDOWS@@
          - os: ubuntu-latest
            target: x86_64-unknown-linux-musl
    steps:
      - uses: actions/checkout@v7
      - name: Install Rust
        uses: dtolnay/rust-toolchain@stable
        with:
          targets: ${{ matrix.target }}
      - name: Install musl tools
        if: contains(matrix.target, 'musl')
        run: sudo apt-get update && sudo apt-get install -y musl-tools
      - name: Build
        run: cargo build --release --target ${{ matrix.target }}
      - name: Package
        shell: bash
        run: |
          mkdir dist
          bin="@@BIN@@"
          archive="$bin-$GITHUB_REF_NAME-${{ matrix.target }}"
          if [[ "${{ matrix.target }}" == *windows* ]]; then
            cp "target/${{ matrix.target }}/release/$bin.exe" .
            7z a "dist/$archive.zip" "$bin.exe" README.md LICENSE
          else
            cp "target/${{ matrix.target }}/release/$bin" .
            tar czf "dist/$archive.tar.gz" "$bin" README.md LICENSE
          fi
      - uses: actions/upload-artifact@v7
        with:
          name: dist-${{ matrix.target }}
          path: dist/*
)";

// A private repository builds on Linux only.
constexpr std::string_view kWindowsRow = R"(          - os: windows-latest
            target: x86_64-pc-windows-msvc)";

constexpr std::string_view kPublishSteps = R"(      - uses: actions/checkout@v7
      - name: Install Rust
        uses: dtolnay/rust-toolchain@stable
@@SKIP@@
      - name: Get a short-lived @@HOST@@ token (trusted publishing)
        if: steps.exists.outputs.published == 'false'
        id: auth
        uses: rust-lang/crates-io-auth-action@v1
      - name: Publish
        if: steps.exists.outputs.published == 'false'
        run: cargo publish
        env:
          CARGO_REGISTRY_TOKEN: ${{ steps.auth.outputs.token }})";

// Only a status of 200 counts as published; a failed curl lets the publish run.
constexpr std::string_view kLookup =
    R"x(          code=$(curl -s -o /dev/null -w '%{http_code}' -A "release-workflow (@@GITHUB@@/$GITHUB_REPOSITORY)" "https://@@HOST@@/api/v1/crates/@@NAME@@/$version"))x";

std::string cargo_toml(const ScaffoldSettings& s) {
  const std::string head =
      template_fill(kCargoTomlHead, {{"NAME", s.name}, {"DESC", registry_toml_escape(s.description)}});
  const std::string repository =
      s.repo_url ? template_fill(kRepository, {{"URL", registry_toml_escape(*s.repo_url)}}) : "";
  const std::string repo_only = s.target == Target::Repo ? std::string(kRepoOnly) : "";
  const std::string authors = s.author ? template_fill(kAuthors, {{"AUTHOR", registry_toml_escape(*s.author)}}) : "";
  return head + template_fill(kCargoTomlTail, {{"REPOSITORY", repository},
                                               {"REPO_ONLY", repo_only},
                                               {"HOST", settings::cargo_registry_host},
                                               {"AUTHORS", authors}});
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

std::string build_job(const WorkflowSettings& settings) {
  return template_fill(kBuildJob, {{"WINDOWS", settings.private_ ? "" : kWindowsRow}, {"BIN", *settings.executable}});
}

std::string publish_job(const WorkflowSettings& settings) {
  return template_fill(kPublishJob, {{"NEEDS", "test"},
                                     {"STEPS", kPublishSteps},
                                     {"SKIP", kSkipPublishedStep},
                                     {"VERSION", kVersion},
                                     {"LOOKUP", kLookup},
                                     {"FOUND", R"([ "$code" = "200" ])"},
                                     {"WHERE", settings::cargo_registry_host},
                                     {"HOST", settings::cargo_registry_host},
                                     {"GITHUB", settings::github_host},
                                     {"NAME", settings.name}});
}

}  // namespace

std::vector<FileText> CargoRegistry::scaffold_files(const ScaffoldSettings& s) const {
  const std::string ident = cargo_crate_ident(s.name);
  std::vector<FileText> files;
  files.push_back({"Cargo.toml", cargo_toml(s)});
  files.push_back({"src/lib.rs", template_fill(kLibRs, {{"DESC", s.description}, {"IDENT", ident}})});
  files.push_back({"tests/basic.rs", template_fill(kBasicRs, {{"IDENT", ident}})});
  if (s.cli) {
    const std::string desc = registry_quote_escape(s.description);
    files.push_back({"src/main.rs", template_fill(kMainRs, {{"HELP", kProgramHelp},
                                                            {"NAME", s.name},
                                                            {"DESC", desc},
                                                            {"IDENT", ident}})});
  }
  return files;
}

std::string_view CargoRegistry::gitignore() const { return "/target\n"; }

std::string CargoRegistry::readme_install(const ScaffoldSettings& s) const {
  const std::string binary = s.cli ? template_fill(kBinary, {{"NAME", s.name}}) : "";
  return common_readme_install(
      s, s.name,
      {"This project is not published to a package registry. Clone it and build it with Cargo:", "bash",
       s.cli ? "cargo install" : "cargo add", "Build from source", "", "cargo build --release", binary});
}

std::string CargoRegistry::readme_usage(const ScaffoldSettings& s) const {
  if (s.cli) return common_readme_usage_cli(s.name);
  return template_fill(kUsageLib, {{"IDENT", cargo_crate_ident(s.name)}});
}

Result<std::string> CargoRegistry::ci_workflow(const WorkflowSettings& settings) const {
  return template_fill(kCiWorkflow, {{"OS", settings.private_ ? "ubuntu-latest" : "ubuntu-latest, windows-latest"},
                                     {"STEPS", kCiSteps},
                                     {"SETUP", kInstallRust}});
}

Result<std::string> CargoRegistry::release_workflow(const WorkflowSettings& settings) const {
  if (auto refused = unsafe_name(*this, "package name", settings.name)) return std::move(*refused);
  if (settings.executable) {
    if (auto refused = unsafe_name(*this, "executable name", *settings.executable)) return std::move(*refused);
  }

  std::vector<std::string> needs = {"test"};
  std::string jobs;
  if (settings.executable) {
    needs.push_back("build");
    jobs += build_job(settings);
  }
  if (settings.publish) {
    needs.push_back("publish");
    jobs += publish_job(settings);
  }
  const auto pattern = settings.executable ? std::optional<std::string_view>("dist-*") : std::nullopt;
  return template_fill(kReleaseWorkflow, {{"ABOUT", kAbout},
                                          {"SETUP", kInstallRust},
                                          {"MANIFEST", "Cargo.toml"},
                                          {"VERSION", kVersion},
                                          {"CHECKS", kChecks},
                                          {"JOBS", jobs},
                                          {"GITHUB_RELEASE", registry_release_job(needs, pattern)},
                                          {"NAME", settings.name}});
}

}  // namespace kest
