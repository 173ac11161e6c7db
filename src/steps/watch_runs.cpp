/*
 * Turns the JSON text of a run listing into `Run` records, and a record back into the JSON that
 * the step reports. `watch_read_runs` parses the text with a callback that looks for repeated
 * fields, then passes each array element to `read_record`, which fills the fields through
 * `read_field`. Helpers return an error message or nothing, and the first error ends the reading,
 * so a caller gets all runs or one message.
 */
#include "steps/watch_runs.hpp"

#include <optional>
#include <set>

#include "cli/json_reader.hpp"

namespace kest {

namespace {

std::string at_run(std::string message, std::size_t index) {
  return message + " (run " + std::to_string(index) + ")";
}

std::optional<std::string> read_text(const Json& value, std::string& out) {
  if (!value.is_string()) return json_invalid_type(value, "a string").message;
  out = value.get<std::string>();
  return std::nullopt;
}

// `field` is a position in `RUN_FIELDS`, so the cases must follow that array's order; the default
// is position 6, `event`.
std::optional<std::string> read_field(std::size_t field, const Json& value, Run& run) {
  switch (field) {
    case 0: {
      auto id = json_read_optional_u64(value);
      if (!id) return id.error().message;
      // An id that reads as absent is refused too, so `database_id` never silently keeps its 0.
      if (!id.value()) return json_invalid_type(value, kJsonU64Name).message;
      run.database_id = *id.value();
      return std::nullopt;
    }
    case 1: return read_text(value, run.workflow_name);
    case 2: return read_text(value, run.head_branch);
    case 3: return read_text(value, run.status);
    case 4: return read_text(value, run.conclusion);
    case 5: return read_text(value, run.url);
    default: return read_text(value, run.event);
  }
}

// Accepts a record as an object or as an array in `RUN_FIELDS` order. An object's unknown keys are
// ignored, and its fields are checked in that same order, so the first error follows `RUN_FIELDS`,
// not the text.
std::variant<Run, std::string> read_record(const Json& record) {
  Run run;
  if (record.is_array()) {
    if (record.size() != RUN_FIELDS.size())
      return "invalid length " + std::to_string(record.size()) + ", expected " + std::string(kRunExpecting) +
             " with 7 elements";
    for (std::size_t i = 0; i < RUN_FIELDS.size(); ++i)
      if (auto err = read_field(i, record[i], run)) return *err;
    return run;
  }
  if (!record.is_object()) return json_invalid_type(record, kRunExpecting).message;
  for (std::size_t i = 0; i < RUN_FIELDS.size(); ++i) {
    const auto it = record.find(RUN_FIELDS[i]);
    if (it == record.end()) return "missing field `" + std::string(RUN_FIELDS[i]) + "`";
    if (auto err = read_field(i, *it, run)) return *err;
  }
  return run;
}

bool is_run_field(std::string_view key) {
  for (const auto field : RUN_FIELDS)
    if (field == key) return true;
  return false;
}

}  // namespace

std::variant<std::vector<Run>, std::string> watch_read_runs(std::string_view text) {
  // The document model keeps the last of two equal keys; a record that names
  // a field twice is refused instead, so it is caught while parsing.
  std::vector<std::set<std::string>> open;  // one entry per open container; keys only for objects
  std::size_t records = 0;
  std::optional<std::string> duplicate;
  const auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        // With one container open, the one starting now is an entry of the outermost one, that is,
        // a record.
        if (open.size() == 1) ++records;
        open.emplace_back();
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!open.empty()) open.pop_back();
        break;
      case Json::parse_event_t::key:
        // Depth 2 means a key of the record itself; keys of objects nested deeper are not
        // compared. In `[{...}, {"url": "a", "url": "b"}]` the second `url` fails to insert while
        // `records` is 2, giving "(run 1)".
        if (open.size() == 2 && parsed.is_string() && !duplicate) {
          const auto key = parsed.get<std::string>();
          if (is_run_field(key) && !open.back().insert(key).second)
            duplicate = at_run("duplicate field `" + key + "`", records - 1);
        }
        break;
      default: break;
    }
    return true;
  };
  JsonParseError parse_error;
  const auto doc = json_parse(text, &parse_error, watch);
  if (!doc) return parse_error.message();
  // Checked before the records are read, since `doc` no longer shows the repetition.
  if (duplicate) return *duplicate;
  if (!doc->is_array()) return json_invalid_type(*doc, "a sequence").message;
  std::vector<Run> runs;
  for (std::size_t i = 0; i < doc->size(); ++i) {
    auto run = read_record((*doc)[i]);
    if (auto* err = std::get_if<std::string>(&run)) return at_run(std::move(*err), i);
    runs.push_back(std::move(std::get<Run>(run)));
  }
  return runs;
}

Json watch_run_summary(const Run& run) {
  // An unfinished run's empty conclusion is reported as null.
  return {{"id", run.database_id},
          {"workflow", run.workflow_name},
          {"ref", run.head_branch},
          {"status", run.status},
          {"conclusion", run.conclusion.empty() ? Json(nullptr) : Json(run.conclusion)},
          {"url", run.url},
          {"event", run.event}};
}

}  // namespace kest
