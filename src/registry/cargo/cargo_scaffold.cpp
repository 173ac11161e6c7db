// Rust crate registry: the files and README pieces of a new crate.

#include "registry/cargo/cargo_names.hpp"
#include "registry/cargo/cargo_registry.hpp"
#include "registry/quote_escape.hpp"
#include "settings.hpp"
#include "text/template_fill.hpp"

namespace kest {

namespace {

// Builds the texts of a new Rust crate in memory: its manifest, a greeting library, a test, an
// optional command-line program, and the install and usage parts of its README. scaffold_files
// derives the crate's Rust identifier once, then pairs relative paths with texts made by
// cargo_toml or by filling the @@ marks of the templates. The settings steer the result: cli adds
// src/main.rs and changes the README commands, and target decides whether the manifest allows
// publishing.
constexpr std::string_view LIB_RS =
    "//! @@DESC@@\n"
    "\n"
    "/// Returns a greeting for `name`.\n"
    "///\n"
    "/// ```\n"
    "/// assert_eq!(@@IDENT@@::greet(\"world\"), \"Hello, world!\");\n"
    "/// ```\n"
    "pub fn greet(name: &str) -> String {\n"
    "    format!(\"Hello, {name}!\")\n"
    "}\n";

// A file under tests/ is compiled as a crate of its own, so it reaches greet through the crate
// path that IDENT supplies.
constexpr std::string_view BASIC_RS =
    "#[test]\n"
    "fn greets_by_name() {\n"
    "    assert_eq!(@@IDENT@@::greet(\"Rust\"), \"Hello, Rust!\");\n"
    "}\n";

// DESC arrives quote-escaped: it stands inside the HELP string literal.
constexpr std::string_view MAIN_RS =
    "use std::process::ExitCode;\n"
    "\n"
    "const HELP: &str = \"\\\n"
    "@@NAME@@ - @@DESC@@\n"
    "\n"
    "Usage: @@NAME@@ [OPTIONS] [NAME]\n"
    "\n"
    "Arguments:\n"
    "  [NAME]  Who to greet [default: world]\n"
    "\n"
    "Options:\n"
    "  -h, --help     Print help\n"
    "  -V, --version  Print version\n"
    "\";\n"
    "\n"
    "fn main() -> ExitCode {\n"
    "    let args: Vec<String> = std::env::args().skip(1).collect();\n"
    "    match args.first().map(String::as_str) {\n"
    "        Some(\"-h\" | \"--help\") => {\n"
    "            print!(\"{HELP}\");\n"
    "            ExitCode::SUCCESS\n"
    "        }\n"
    "        Some(\"-V\" | \"--version\") => {\n"
    "            println!(\"{} {}\", env!(\"CARGO_PKG_NAME\"), env!(\"CARGO_PKG_VERSION\"));\n"
    "            ExitCode::SUCCESS\n"
    "        }\n"
    "        Some(flag) if flag.starts_with('-') => {\n"
    "            eprintln!(\"error: unexpected argument '{flag}'\\n\\n{HELP}\");\n"
    "            ExitCode::from(2)\n"
    "        }\n"
    "        name => {\n"
    "            println!(\"{}\", @@IDENT@@::greet(name.unwrap_or(\"world\")));\n"
    "            ExitCode::SUCCESS\n"
    "        }\n"
    "    }\n"
    "}\n";

// The free texts stand inside TOML basic strings, hence the escaping: a bare quote in a
// description would end the value early.
std::string cargo_toml(const ScaffoldSettings& s) {
  std::string text = "[package]\nname = \"" + s.name + "\"\nversion = \"0.1.0\"\nedition = \"2021\"\ndescription = \"" +
                     registry_toml_escape(s.description) + "\"\nlicense = \"MIT\"\nreadme = \"README.md\"\n";
  if (s.author) text += "authors = [\"" + registry_toml_escape(*s.author) + "\"]\n";
  if (s.repo_url) text += "repository = \"" + registry_toml_escape(*s.repo_url) + "\"\n";
  if (s.target == Target::Repo) {
    text += "# Repository-only project: never published to " + std::string(settings::cargo_registry_host) + ".\n";
    text += "publish = false\n";
  }
  // This header must follow the optional keys, because a TOML key belongs to the last header above
  // it; publish written below it would be read as a dependency.
  text += "\n[dependencies]\n";
  return text;
}

}  // namespace

std::vector<FileText> CargoRegistry::scaffold_files(const ScaffoldSettings& s) const {
  // A Rust path cannot hold a hyphen: Cargo exposes package my-tool as crate my_tool. Code
  // therefore uses ident, while the manifest keeps s.name.
  const std::string ident = cargo_crate_ident(s.name);
  std::vector<FileText> files;
  files.push_back({"Cargo.toml", cargo_toml(s)});
  files.push_back({"src/lib.rs", template_fill(LIB_RS, {{"DESC", s.description}, {"IDENT", ident}})});
  files.push_back({"tests/basic.rs", template_fill(BASIC_RS, {{"IDENT", ident}})});
  if (s.cli) {
    // Only src/main.rs needs the escaped form; in src/lib.rs the description is a doc comment,
    // where escapes would show up in the documentation.
    const std::string desc = registry_quote_escape(s.description);
    files.push_back({"src/main.rs", template_fill(MAIN_RS, {{"NAME", s.name}, {"DESC", desc}, {"IDENT", ident}})});
  }
  return files;
}

std::string_view CargoRegistry::gitignore() const { return "/target\n"; }

std::string CargoRegistry::readme_install(const ScaffoldSettings& s) const {
  // Without a repository URL a shell comment takes the place of git clone. The cd line relies on
  // the clone folder having the crate's name.
  const std::string clone = s.repo_url ? "git clone " + *s.repo_url + "\ncd " + s.name + "\n"
                                       : "# clone the repository, then:\ncd " + s.name + "\n";
  std::string text;
  // A published crate named demo gets cargo install demo with cli and cargo add demo without it.
  if (s.target != Target::Repo) {
    text += "```bash\ncargo " + std::string(s.cli ? "install " : "add ") + s.name + "\n```\n\n";
    text += "### Build from source\n\n";
  } else {
    text += "This project is not published to a package registry. Clone it and build it with Cargo:\n\n";
  }
  text += "```\n" + clone + "cargo build --release\n```\n";
  if (s.cli) text += "\nThe binary is written to `target/release/" + s.name + "` (`.exe` on Windows).\n";
  return text;
}

std::string CargoRegistry::readme_usage(const ScaffoldSettings& s) const {
  if (s.cli) return "```bash\n" + s.name + " --help\n" + s.name + " --version\n" + s.name + " Ferris\n```\n";
  return "```rust\nfn main() {\n    println!(\"{}\", " + cargo_crate_ident(s.name) + "::greet(\"Ferris\"));\n}\n```\n";
}

}  // namespace kest
