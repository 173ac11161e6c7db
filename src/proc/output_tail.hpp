#pragma once
// The tail of a child's output that an error shows: its last lines, cleaned
// of colour sequences, redacted, and cut to a fixed size.

#include <cstddef>
#include <string>

namespace kest {

struct CmdOutput;

// What an output tail keeps at most: one line of output, and the whole tail
// (cut texts end with a marker).
inline constexpr std::size_t kOutputTailLineBytes = 4096;
inline constexpr std::size_t kOutputTailBytes = 65536;

// The last `lines` lines of the cleaned, redacted output, each line cut to
// kOutputTailLineBytes and the earliest of them left out where the tail would
// pass kOutputTailBytes. The same as cleaning and redacting the whole output
// first, though only the lines shown are read (and, where a private-key
// block reaches into them, enough before them).
std::string proc_output_tail(const CmdOutput& output, std::size_t lines);

}  // namespace kest
