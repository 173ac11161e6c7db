#pragma once
// The intake of --input: inline JSON, a file, or standard input, read into
// one JSON object. The step's record reader takes it from there.

#include <cstdio>
#include <string_view>

#include "output/error.hpp"
#include "util/json.hpp"

namespace kest {

// The JSON object that the --input value denotes. `stdin_file` is read when
// the value is exactly "-".
Result<Json> input_read_object(std::string_view input, std::FILE* stdin_file = stdin);

}  // namespace kest
