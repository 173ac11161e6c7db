#pragma once
// Fixed addresses of outside services, one name each. The version and the
// npm registry's base come from the build (the registry's is read from npm's
// own default at configure time): they are defined in the generated
// build_settings.cpp (cmake/build_settings.cpp.in).

#include <string_view>

namespace kest::settings {

extern const std::string_view kest_version;

// The Rust crate registry's host name; also its keyword, its JSON "registry"
// value and its cooldown file key.
inline constexpr std::string_view cargo_registry_host = "crates.io";

// Base addresses (no trailing slash).
extern const std::string_view npm_registry_base;
inline constexpr std::string_view npm_website_base = "https://www.npmjs.com";

// The Python package index's web host and its upload service's host.
inline constexpr std::string_view pypi_index_host = "pypi.org";
inline constexpr std::string_view pypi_upload_host = "upload.pypi.org";

inline constexpr std::string_view github_host = "github.com";

// Where a person downloads each tool that install-tool knows, for a machine
// without winget.
inline constexpr std::string_view gh_download_page = "https://cli.github.com/";
inline constexpr std::string_view git_download_page = "https://git-scm.com/downloads";
inline constexpr std::string_view node_download_page = "https://nodejs.org/";
inline constexpr std::string_view uv_download_page = "https://docs.astral.sh/uv/getting-started/installation/";

// This project's own web address, named in the user agent of status probes.
inline constexpr std::string_view project_url = "https://github.com/kest-dev/kest";

}  // namespace kest::settings
