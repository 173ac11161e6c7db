#pragma once
// npm's package-name rules, the name suggested for a folder, and the
// registry and website addresses of a package.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kest {

// Names no package may take: Node.js built-in modules and special files,
// compared with the whole name, byte for byte.
inline constexpr std::array<std::string_view, 30> NPM_RESERVED_NAMES = {
    "node_modules", "favicon.ico", "assert",  "buffer",      "child_process", "cluster",        "crypto",
    "dns",          "events",      "fs",      "http",        "http2",         "https",          "net",
    "os",           "path",        "process", "querystring", "readline",      "stream",         "string_decoder",
    "timers",       "tls",         "tty",     "url",         "util",          "v8",             "vm",
    "worker_threads", "zlib",
};

// The part of a package name after its last "/" (@acme/tool gives tool).
std::string_view npm_unscoped_name(std::string_view name);

// None when npm accepts the name, else the first rule it breaks.
std::optional<std::string> npm_validate_name(std::string_view name);

// A name that npm_validate_name accepts, made from a folder name.
std::string npm_suggest_name(std::string_view folder_name);

}  // namespace kest
