#include "text/template_fill.hpp"

namespace kest {

namespace {

// Every occurrence of `placeholder` replaced by `value`; the search goes on
// after each inserted value.
std::string replace_all(std::string_view text, std::string_view placeholder, std::string_view value) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(placeholder); at != std::string_view::npos; at = text.find(placeholder, from)) {
    out.append(text.substr(from, at - from));
    out.append(value);
    from = at + placeholder.size();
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
