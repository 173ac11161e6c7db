#pragma once
// Cutting a text that is shown or logged down to a fixed size: one huge value
// must not fill the screen, the envelope or the log.

#include <cstddef>
#include <string>
#include <string_view>

namespace kest {

// `text` unchanged when it has at most `max_bytes` bytes; otherwise its first
// bytes, at most `max_bytes` and ending on a character boundary, followed by a
// visible marker that says how many bytes were cut. Cut texts that were
// already redacted: a token cut in two is no longer recognised.
std::string text_cut(std::string_view text, std::size_t max_bytes);

// The marker that ends a cut text, for `cut` bytes left out.
std::string text_cut_marker(std::size_t cut);

}  // namespace kest
