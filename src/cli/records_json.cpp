/*
 * Replaces the record held by a command with one read from JSON, the alternative already active in
 * the variant deciding which record type is read.
 */
#include "cli/records_json.hpp"

#include <array>
#include <string>
#include <type_traits>

#include "util/invariant.hpp"

namespace kest {

std::optional<JsonReadError> step_args_from_json(CliCommand& command, Json object) {
  return std::visit(
      [&](auto& record) -> std::optional<JsonReadError> {
        using R = std::remove_cvref_t<decltype(record)>;
        // Tested at compile time, so record_from_json is not instantiated for these two.
        if constexpr (std::is_same_v<R, Hook> || std::is_same_v<R, SelfTest>) {
          invariant_stop("only step subcommands take --input");
        } else {
          auto read = record_from_json<R>(std::move(object));
          if (!read) return read.error();
          record = std::move(read).value();
          return std::nullopt;
        }
      },
      command);
}

}  // namespace kest
