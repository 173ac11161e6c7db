#pragma once
// The intake of --input: inline JSON, a file, or standard input, read into
// one JSON object. The step's record reader takes it from there.

#include <cstddef>
#include <cstdio>
#include <string_view>

#include "output/error.hpp"
#include "util/json.hpp"

namespace kest {

// The most --input text read, from a file or standard input: one bad value
// (a device that never ends) must not take the machine's memory.
inline constexpr std::size_t kInputMaxMiB = 64;

// The JSON object that the --input value denotes. `stdin_file` is read when
// the value is exactly "-"; a file or standard input holding more than
// `max_mib` MiB is refused.
Result<Json> input_read_object(std::string_view input, std::FILE* stdin_file = stdin,
                               std::size_t max_mib = kInputMaxMiB);

}  // namespace kest
