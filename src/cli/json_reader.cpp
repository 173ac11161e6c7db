/*
 * Turns parts of a parsed JSON document into typed values and words the errors for those that do
 * not fit. Each reader takes its Json by value, tests the type before touching the content, and
 * returns either the converted value or a JsonReadError, moving strings out of its own copy where
 * it can. The error builders share json_describe, which passes strings through json_quote_text and
 * floating point numbers through json_float_text, so a found value reads the same in all type
 * errors.
 */
#include "cli/json_reader.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "redact/redact.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace {

// Characters that would be invisible or would break the message's line:
// controls and the common format characters (zero-width, direction marks and
// overrides, line and paragraph separators, byte-order mark).
bool needs_escape(char32_t cp) {
  // The second range covers DEL and the C1 controls; 0xa0, the no-break space, is left as it is.
  if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) return true;
  if (cp == 0xad || cp == 0x61c || cp == 0x180e || cp == 0xfeff) return true;
  // The second range starts at the line separator 0x2028 and ends at the last direction override
  // 0x202e.
  if ((cp >= 0x200b && cp <= 0x200f) || (cp >= 0x2028 && cp <= 0x202e)) return true;
  if ((cp >= 0x2060 && cp <= 0x2064) || (cp >= 0x2066 && cp <= 0x206f)) return true;
  if (cp >= 0xfff9 && cp <= 0xfffb) return true;
  return false;
}

}  // namespace

// The loop walks whole characters, not bytes: i moves on by len, so a multi-byte character is
// either copied complete or replaced by one escape. The text a"b followed by a line feed comes out
// as "a\"b\n", outer quotes included.
std::string json_quote_text(std::string_view raw) {
  // Redacted before escaping: an escape leaves a letter ("\\n") glued to
  // whatever follows, which would hide a token behind it from the redactor.
  const std::string text = utf8_lossy(redact(raw));
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    const char32_t cp = utf8_decode_at(text, i, len);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (needs_escape(cp)) {
          // The longest code point, 10ffff, needs 10 characters and the terminator, so 16 bytes
          // are enough.
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
          out += buf;
        } else {
          out.append(text, i, len);
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string json_float_text(double value) {
  // NaN and infinity have to leave here, because their to_chars text has no exponent for the code
  // below to split at.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::string out;
  // signbit also sees the sign of negative zero, which a test for value < 0 would miss; -0.0 is
  // written "-0.0".
  if (std::signbit(value)) {
    out += '-';
    value = -value;
  }
  if (value == 0) return out + "0.0";

  // The shortest digits that read back as the same double, and the decimal
  // exponent of the first of them.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  // to_chars writes no terminator, so the length comes from res.ptr.
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  // The exponent arrives with a sign and at least two digits, such as "+01" or "-07"; atoi accepts
  // both but needs the terminated copy made here.
  const int exp10 = std::atoi(std::string(sci.substr(e + 1)).c_str());
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // 10^(kk-1) <= value < 10^kk
  // k counts the zeros needed after the digits to reach the decimal point; a negative k means that
  // some digits are decimals. For 45.0 the digits are "45", exp10 is 1, kk is 2 and k is 0.
  const int k = kk - length;

  // Whole numbers below 10^16 are written out: 1e15 has kk 16 and gets 15 zeros, while 1e16 has kk
  // 17 and becomes "1e16". The ".0" keeps them apart from integers in messages.
  if (k >= 0 && kk <= 16) {
    out += digits + std::string(static_cast<std::size_t>(k), '0') + ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: 1.5 has digits "15" and kk 1, so it is cut after the
    // first.
    out += digits.substr(0, static_cast<std::size_t>(kk)) + "." + digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Small numbers get -kk zeros after the point: 0.001 has kk -2 and gives "0.001". The smallest
    // power of ten written this way is 0.00001, with kk -4; 0.000001 becomes "1e-6".
    out += "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
  } else if (length == 1) {
    out += digits + "e" + std::to_string(kk - 1);
  } else {
    out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
  }
  return out;
}

std::string json_describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    // Unsigned numbers have their own case because those above the signed 64-bit maximum would
    // come out negative through int64_t.
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + json_float_text(value.get<double>()) + "`";
    case Json::value_t::string: return "string " + json_quote_text(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
  }
  return "null";
}

std::string json_one_of(std::span<const std::string_view> names) {
  auto tick = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (names.empty()) return "nothing";
  if (names.size() == 1) return tick(names[0]);
  if (names.size() == 2) return tick(names[0]) + " or " + tick(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + tick(names[i]);
  return out;
}

JsonReadError json_invalid_type(const Json& found, std::string_view expected) {
  return {"invalid type: " + json_describe(found) + ", expected " + std::string(expected)};
}

// The found text must already be worded as json_describe does it, as in "integer `-3`"; it is
// inserted unchanged.
JsonReadError json_invalid_value(std::string_view found, std::string_view expected) {
  return {"invalid value: " + std::string(found) + ", expected " + std::string(expected)};
}

JsonReadError json_unknown_field(std::string_view key, std::span<const std::string_view> fields) {
  // An empty list gets its own ending, since json_one_of would make it "expected nothing".
  if (fields.empty()) return {"unknown field `" + std::string(key) + "`, there are no fields"};
  return {"unknown field `" + std::string(key) + "`, expected " + json_one_of(fields)};
}

JsonReadError json_unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
  if (variants.empty()) return {"unknown variant `" + std::string(name) + "`, there are no variants"};
  return {"unknown variant `" + std::string(name) + "`, expected " + json_one_of(variants)};
}

JsonResult<std::optional<std::string>> json_read_optional_text(Json value) {
  if (value.is_null()) return std::optional<std::string>{};
  if (!value.is_string()) return json_invalid_type(value, "a string");
  // An empty string is still a present value; null alone gives none.
  return std::optional<std::string>(std::move(value.get_ref<std::string&>()));
}

JsonResult<bool> json_read_flag(Json value) {
  if (!value.is_boolean()) return json_invalid_type(value, "a boolean");
  return value.get<bool>();
}

JsonResult<std::optional<bool>> json_read_optional_bool(Json value) {
  if (value.is_null()) return std::optional<bool>{};
  if (!value.is_boolean()) return json_invalid_type(value, "a boolean");
  return std::optional<bool>(value.get<bool>());
}

JsonResult<std::optional<std::uint64_t>> json_read_optional_u64(Json value) {
  if (value.is_null()) return std::optional<std::uint64_t>{};
  // This test must come before is_number_integer, which is true for unsigned numbers as well. Read
  // as int64_t, 2^64-1 would turn into -1 and be refused as negative.
  if (value.is_number_unsigned()) return std::optional<std::uint64_t>(value.get<std::uint64_t>());
  if (value.is_number_integer()) {
    // Parsed text gives signed integers only for negative numbers (and -0);
    // a document built in code may hold any signed integer.
    const auto n = value.get<std::int64_t>();
    if (n < 0) return json_invalid_value(json_describe(value), kJsonU64Name);
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(n));
  }
  return json_invalid_type(value, kJsonU64Name);
}

JsonResult<std::vector<std::string>> json_read_text_list(Json value) {
  if (!value.is_array()) return json_invalid_type(value, "a sequence");
  std::vector<std::string> items;
  items.reserve(value.size());
  for (auto& item : value.get_ref<Json::array_t&>()) {
    // The first item that is not a string ends the reading, and the error describes that item, not
    // the list.
    if (!item.is_string()) return json_invalid_type(item, "a string");
    items.push_back(std::move(item.get_ref<std::string&>()));
  }
  return items;
}

JsonResult<std::optional<std::size_t>> json_read_variant(Json value, std::span<const std::string_view> names) {
  // Names are compared exactly, case included, and the position of the first match is the result.
  auto lookup = [&](const std::string& name) -> JsonResult<std::optional<std::size_t>> {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return std::optional<std::size_t>(i);
    return json_unknown_variant(name, names);
  };
  if (value.is_null()) return std::optional<std::size_t>{};
  if (value.is_string()) return lookup(value.get_ref<const std::string&>());
  if (value.is_object()) {
    auto& object = value.get_ref<Json::object_t&>();
    // The size test also guards the begin() below, which an empty object could not supply.
    if (object.size() != 1) return json_invalid_value("map", "map with a single key");
    auto& [name, inner] = *object.begin();
    // The key is checked before its value, so an unknown name with a non-null value is reported as
    // an unknown variant and not as a wrong type.
    auto found = lookup(name);
    if (!found) return found;
    if (!inner.is_null()) return json_invalid_type(inner, "unit");
    return found;
  }
  return json_invalid_type(value, "string or map");
}

}  // namespace kest
