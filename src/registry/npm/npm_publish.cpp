// Publishing to npm: the dry run, the publish, the trusted-publisher page,
// and how a failed publish's output is read.

#include <algorithm>

#include "registry/npm/npm_cmd.hpp"
#include "registry/npm/npm_registry.hpp"
#include "registry/rate_limit.hpp"
#include "settings.hpp"
#include "util/utf8.hpp"
#include "version/version.hpp"

namespace kest {

namespace {

// The npm website's domain name, as a person types it.
std::string_view website_domain() {
  std::string_view base = settings::npm_website_base;
  const std::size_t scheme = base.find("://");
  if (scheme != std::string_view::npos) base.remove_prefix(scheme + 3);
  return base;
}

// A tag npm refuses because it reads it as a version range: "x", "X", or
// a number after any run of "v" ("v1" is the range 1.x).
bool npm_reads_as_range(std::string_view tag) {
  while (!tag.empty() && tag.front() == 'v') tag.remove_prefix(1);
  if (tag == "x" || tag == "X") return true;
  return !tag.empty() && std::all_of(tag.begin(), tag.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The publish (or dry-run) arguments with the version's dist-tag, if any:
// npm refuses a pre-release without one.
std::vector<std::string> with_dist_tag(std::vector<std::string> args, std::string_view version) {
  if (auto tag = npm_dist_tag(version)) {
    args.emplace_back("--tag");
    args.push_back(std::move(*tag));
  }
  return args;
}

// The folder that every member of npm's tarball lies in.
constexpr std::string_view kTarballFolder = "package";

// npm's own name for the tarball of a package version: the name without
// its "@", the scope's "/" as "-".
std::string tarball_name(std::string_view package, std::string_view version) {
  std::string name(package);
  if (name.starts_with('@')) name.erase(0, 1);
  if (const auto slash = name.find('/'); slash != std::string::npos) name[slash] = '-';
  return name + "-" + std::string(version) + ".tgz";
}

}  // namespace

std::optional<std::string> npm_dist_tag(std::string_view version) {
  auto parsed = version_parse(version);
  if (!parsed || !parsed->pre) return std::nullopt;
  const std::string& pre = *parsed->pre;
  std::string tag = pre.substr(0, pre.find('.'));
  if (tag == "latest" || npm_reads_as_range(tag)) return "next";
  return tag;
}

std::vector<Cmd> NpmRegistry::dry_run_cmds(const std::filesystem::path& folder) const {
  auto manifest = read_manifest(folder);
  const std::string version = manifest ? manifest->version : std::string();
  // --json: the answer lists the package's files, which the inspection
  // then takes instead of packing the package a second time.
  return {npm_cmd(with_dist_tag({"publish", "--dry-run", "--json", "--ignore-scripts", "--access", "public"}, version),
                  folder)};
}

// The tarball is made once, with the package's own scripts as `npm publish`
// would run them (prepublishOnly, then prepack and prepare), and scanned.
// What is uploaded is that very tarball's content: npm publishes the folder
// it unpacks into, without scripts, so it packs those same files again into
// the same bytes. (Given the tarball itself, npm would send its local path in
// the version's document, `_resolved` and `_from`, and run no publish
// scripts.) The package's `publish` and `postpublish` scripts then run in
// the project folder, as after a publish from the folder; `--ignore-scripts`
// only keeps `npm run` from adding pre- and post-scripts of its own.
std::vector<Cmd> NpmRegistry::publish_cmds(const std::filesystem::path& folder, std::string_view version,
                                           bool) const {
  const auto manifest = read_manifest(folder);
  // Planning has read the manifest just before; a name that cannot be read
  // now names a tarball that does not exist, and the unpacking fails.
  const std::string package = manifest ? manifest->name : "package";
  const std::filesystem::path out = npm_build_dir(folder, version);
  Cmd unpack = cmd_with_timeout(
      cmd_with_cwd(cmd_new("tar", {"-xzf", npm_path_arg(out / tarball_name(package, version)), "-C",
                                   npm_path_arg(out)}),
                   folder),
      kNpmTimeout);
  return {npm_cmd({"run", "prepublishOnly", "--if-present"}, folder),
          npm_cmd({"pack", "--pack-destination", npm_path_arg(out)}, folder),
          std::move(unpack),
          npm_cmd(with_dist_tag({"publish", npm_path_arg(out / kTarballFolder), "--ignore-scripts", "--access",
                                 "public", "--auth-type=web"},
                                version),
                  folder),
          npm_cmd({"run", "publish", "--if-present", "--ignore-scripts"}, folder),
          npm_cmd({"run", "postpublish", "--if-present", "--ignore-scripts"}, folder)};
}

std::optional<UploadBuild> NpmRegistry::upload_build(const std::filesystem::path& folder,
                                                     std::string_view version) const {
  return UploadBuild{2, npm_build_dir(folder, version), std::nullopt, 2};
}

TrustedPublisher NpmRegistry::trusted_publishing(std::string_view package, std::string_view owner,
                                                 std::string_view repository, std::string_view workflow_file,
                                                 bool) const {
  TrustedPublisher publisher;
  publisher.settings_url = settings::npm_website_base;
  publisher.settings_url += "/package/";
  publisher.settings_url += package;
  publisher.settings_url += "/access";
  publisher.values = {
      {"Publisher", "GitHub Actions"},
      {"Organization or user", std::string(owner)},
      {"Repository", std::string(repository)},
      {"Workflow filename", std::string(workflow_file)},
      {"Environment name", "(leave empty)"},
  };
  publisher.instructions = "Sign in to " + std::string(website_domain()) +
                           ", open the package's Settings page, under Trusted Publisher choose GitHub Actions, "
                           "enter the values exactly, then save.";
  // npm adds a trusted publisher only to a package that exists.
  publisher.needs_existing_package = true;
  return publisher;
}

bool NpmRegistry::is_rate_limited(std::string_view output) const {
  return output_reports_rate_limit(output, {.npm_error_code = true});
}

bool NpmRegistry::needs_otp(std::string_view output) const {
  return contains(output, "EOTP") || contains(ascii_lower(output), "one-time pass");
}

std::optional<std::string_view> NpmRegistry::publish_refusal(std::string_view output) const {
  if (!contains(output, "Cannot implicitly apply the \"latest\" tag")) return std::nullopt;
  return "npm refuses a version below the highest one already published (it cannot take the `latest` tag); kest "
         "does not publish npm releases below the latest version";
}

std::optional<std::string_view> NpmRegistry::otp_hint() const {
  return "if your npm account uses 2FA, the publish re-runs in a window: press Enter there and approve it in the "
         "browser";
}

}  // namespace kest
