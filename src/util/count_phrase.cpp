/*
 * Joins the number, a space and the noun form; only exactly 1 takes the singular.
 */
#include "util/count_phrase.hpp"

namespace kest {

std::string count_phrase(std::uint64_t count, std::string_view singular, std::string_view plural) {
  std::string phrase = std::to_string(count);
  phrase += ' ';
  phrase += count == 1 ? singular : plural;
  return phrase;
}

}  // namespace kest
