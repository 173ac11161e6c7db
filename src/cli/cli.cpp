/*
 * Visits the active record to tell whether any of its fields is set, answering false outright for
 * Hook and SelfTest.
 */
#include "cli/cli.hpp"

namespace kest {

bool step_options_given(const CliCommand& command) {
  return std::visit(
      [](const auto& record) {
        using R = std::remove_cvref_t<decltype(record)>;
        if constexpr (std::is_same_v<R, Hook> || std::is_same_v<R, SelfTest>)
          return false;
        else
          return record_any_field_set(record);
      },
      command);
}

}  // namespace kest
