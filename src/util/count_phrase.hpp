#pragma once
// A count with its noun, as a sentence shown to people says it: "1 file",
// "2 files", never "1 files".

#include <cstdint>
#include <string>
#include <string_view>

namespace kest {

// "{count} {singular}" for one, "{count} {plural}" for any other count, zero
// included. The plural is given: not every noun adds an "s".
std::string count_phrase(std::uint64_t count, std::string_view singular, std::string_view plural);

}  // namespace kest
