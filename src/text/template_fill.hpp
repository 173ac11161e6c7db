#pragma once
// Filling fixed file templates: a placeholder is a key between doubled
// at-signs ("@@NAME@@"). Used for generated project files and workflows.

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace kest {

using TemplatePair = std::pair<std::string_view, std::string_view>;

// For each pair in order, every "@@{key}@@" of the current text is replaced by
// the value, inserted unchanged (no escaping). A placeholder without a pair
// stays as it is; a value holding the placeholder of a later pair is filled by
// that later pair (but never by its own, so filling always ends). A line
// that holds only a placeholder whose value is empty is removed with its line
// feed: optional lines are empty values on lines of their own.
std::string template_fill(std::string_view text, std::span<const TemplatePair> pairs);
std::string template_fill(std::string_view text, std::initializer_list<TemplatePair> pairs);

}  // namespace kest
