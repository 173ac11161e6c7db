/*
 * Makes PowerShell quoting the form used for pasted commands here.
 */
#include "util/shell_quote.hpp"

namespace kest {

std::string shell_quote_for_paste(std::string_view word) { return shell_quote_powershell(word); }

}  // namespace kest
