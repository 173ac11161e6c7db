/*
 * Turns the first control character found in a caller's text into an input error, and lets text
 * without one through.
 */
#include "steps/argument_text.hpp"

#include <string>

#include "util/control_chars.hpp"

namespace kest {

Result<void> argument_text_check(std::string_view field, std::string_view text) {
  const auto control = first_control_char(text);
  if (!control) return {};
  // The message carries the character's label, not the text itself.
  return StepError(ErrorCode::E_INPUT, "`" + std::string(field) + "` holds the control character " +
                                           code_point_label(*control) +
                                           "; only tab and line feed may appear in it");
}

}  // namespace kest
