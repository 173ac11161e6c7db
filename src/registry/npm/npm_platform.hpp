#pragma once
// How npm's programs and files are named on this platform: the program that
// starts npm, the launcher npm installs for a package's executable, and how a
// path in npm's pack listing reads with "/" separators.

#include <string>
#include <string_view>

namespace kest {

// The program that starts npm ("npm.cmd" where npm is a batch file).
std::string_view npm_program();

// The file name of the launcher that npm puts into node_modules/.bin for an
// executable of a package.
std::string npm_bin_launcher(std::string_view bin);

// A path of npm's pack listing with "/" separators. Only where "\" is a
// separator is it turned into "/"; elsewhere it is an ordinary file-name
// character and turning it would hide the real file from the secret scan.
std::string npm_pack_listing_path(std::string_view listed);

}  // namespace kest
