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
// `left_out` counts bytes that followed `text` and were dropped before it
// got here: the marker then says so even when `text` itself fits.
std::string text_cut(std::string_view text, std::size_t max_bytes, std::size_t left_out = 0);

// The marker that ends a cut text, for `cut` bytes left out.
std::string text_cut_marker(std::size_t cut);

}  // namespace kest
