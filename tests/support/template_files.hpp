#pragma once
// What the tests of generated files share: scaffold settings with a fixed
// day, and finding a file among those generated.

#include <string>
#include <string_view>
#include <vector>

#include "registry/registry.hpp"

namespace kest::test {

// A project named `name` with the given description, dated 2031-05-06; no
// author, no repository address, public.
ScaffoldSettings scaffold_settings(std::string name, bool cli, Target target, std::string description);

// The file at `path`, or none.
const FileText* find_file(const std::vector<FileText>& files, std::string_view path);

// The content of the file at `path`; a missing file fails the test (and
// gives an empty text).
const std::string& content_of(const std::vector<FileText>& files, std::string_view path);

}  // namespace kest::test
