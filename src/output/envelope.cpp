/*
 * Builds the success and error envelopes and turns JSON into printable text. output_render works
 * on a copy, redacts its strings one by one, serializes it and redacts the result again, so the
 * caller's value stays as it was.
 */
#include "output/envelope.hpp"

#include "redact/redact.hpp"

namespace kest {

Json output_success_envelope(std::string_view step, GateClass cls, bool dry_run, Json data) {
  Json out = Json::object();
  out["v"] = 1;
  out["ok"] = true;
  out["step"] = std::string(step);
  out["risk"] = std::string(gate_risk_name(cls));
  out["dry_run"] = dry_run;
  out["data"] = std::move(data);
  return out;
}

Json output_error_envelope(std::optional<std::string_view> step, const StepError& err) {
  Json out = Json::object();
  out["v"] = 1;
  out["ok"] = false;
  out["step"] = step ? Json(std::string(*step)) : Json(nullptr);
  out["error"] = error_to_json(err);
  return out;
}

namespace {

// Redacts every string in place; object keys are rebuilt when one changes.
void redact_strings(Json& value) {
  if (value.is_string()) {
    auto& s = value.get_ref<std::string&>();
    s = redact(s);
  } else if (value.is_array()) {
    for (auto& item : value) redact_strings(item);
  } else if (value.is_object()) {
    bool key_changed = false;
    for (auto it = value.begin(); it != value.end(); ++it) {
      redact_strings(it.value());
      // Keys cannot be changed through the iterator, so a change is only noted here and the object
      // is rebuilt after the loop, when its values are already redacted.
      if (redact(it.key()) != it.key()) key_changed = true;
    }
    if (key_changed) {
      Json rebuilt = Json::object();
      // Keys that redact to the same text end up as one member holding the last value.
      for (auto it = value.begin(); it != value.end(); ++it) rebuilt[redact(it.key())] = std::move(it.value());
      value = std::move(rebuilt);
    }
  }
}

}  // namespace

std::string output_render(const Json& value) {
  Json copy = value;
  redact_strings(copy);
  return redact(json_dump_compact(copy));
}

}  // namespace kest
