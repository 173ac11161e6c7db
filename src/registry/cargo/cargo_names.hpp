#pragma once
// The Rust crate registry's naming: the names it refuses, its API addresses
// and the identifier a crate name takes in Rust source.

#include <array>
#include <string>
#include <string_view>

namespace kest {

// Names the registry never accepts, compared in ASCII lower case.
inline constexpr std::array<std::string_view, 30> CARGO_RESERVED_NAMES = {
    "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5",       "com6",
    "com7", "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6",       "lpt7",
    "lpt8", "lpt9", "std",  "core", "alloc", "proc_macro", "proc-macro", "test", "rustc", "cargo",
};

// The longest crate name, in characters.
inline constexpr std::size_t CARGO_NAME_MAX = 64;

// "https://{cargo_registry_host}/api/v1/crates".
std::string cargo_api_base();

// The address of a crate's document, and of one version's; the values are
// inserted as they are.
std::string cargo_crate_url(std::string_view name);
std::string cargo_crate_version_url(std::string_view name, std::string_view version);

// The crate's identifier in Rust source: every "-" becomes "_".
std::string cargo_crate_ident(std::string_view name);

}  // namespace kest
