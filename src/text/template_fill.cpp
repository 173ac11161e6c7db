#include "text/template_fill.hpp"

namespace kest {

namespace {

// Whether the placeholder at `at` is all of its line: it starts the text or
// follows a line feed, and a line feed follows it.
bool alone_on_line(std::string_view text, std::size_t at, std::size_t size) {
  return (at == 0 || text[at - 1] == '\n') && at + size < text.size() && text[at + size] == '\n';
}

// Every occurrence of `placeholder` replaced by `value`; the search goes on
// after each inserted value. With an empty value, a line holding only the
// placeholder goes with its line feed: that is how an optional line is left
// out, without an empty line in its place.
std::string replace_all(std::string_view text, std::string_view placeholder, std::string_view value) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(placeholder); at != std::string_view::npos; at = text.find(placeholder, from)) {
    out.append(text.substr(from, at - from));
    out.append(value);
    from = at + placeholder.size();
    if (value.empty() && alone_on_line(text, at, placeholder.size())) ++from;
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace

std::string template_fill(std::string_view text, std::span<const TemplatePair> pairs) {
  std::string current(text);
  for (const auto& [key, value] : pairs) {
    const std::string placeholder = "@@" + std::string(key) + "@@";
    current = replace_all(current, placeholder, value);
  }
  return current;
}

std::string template_fill(std::string_view text, std::initializer_list<TemplatePair> pairs) {
  return template_fill(text, std::span<const TemplatePair>(pairs.begin(), pairs.size()));
}

}  // namespace kest
