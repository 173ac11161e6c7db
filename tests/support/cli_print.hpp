/*
 * GoogleTest finds these PrintTo overloads by argument-dependent lookup when it formats a value
 * for a message. The Cli overload writes the global options, then visits the command variant and
 * hands the active record to the template overload, which walks that record's field table and
 * passes the values to print_value.
 */
#pragma once
// Readable assertion output for the command-line records: each record prints
// its fields by name, so a failed comparison shows which field differs.

#include <ostream>
#include <string>
#include <type_traits>

#include "cli/cli.hpp"

namespace kest {

namespace print_detail {

inline void print_text(std::ostream& os, const std::string& s) {
  os << '"';
  for (unsigned char c : s) {
    // Bytes outside printable ASCII become two hex digits, so a newline shows as \x0a and a
    // two-byte UTF-8 letter as two escapes.
    if (c == '"' || c == '\\') os << '\\' << c;
    else if (c < 0x20 || c >= 0x7f) os << "\\x" << "0123456789abcdef"[c >> 4] << "0123456789abcdef"[c & 15];
    else os << c;
  }
  os << '"';
}

template <class T>
void print_value(std::ostream& os, const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    print_text(os, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    os << (v ? "true" : "false");
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    os << '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) os << ", ";
      print_text(os, v[i]);
    }
    os << ']';
  } else if constexpr (ValueListEnum<T>) {
    os << value_name(v);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    os << v;
  } else {  // std::optional<...>
    // Other types end up here and must test and dereference like an optional; the inner value goes
    // through the same chain again.
    if (!v) os << "none";
    else print_value(os, *v);
  }
}

}  // namespace print_detail

template <class R>
  requires requires { Record<R>::fields; }
void PrintTo(const R& record, std::ostream* os) {
  *os << Record<R>::name << '{';
  bool first = true;
  for (const auto& field : Record<R>::fields) {
    *os << (first ? "" : ", ") << field.name << '=';
    first = false;
    // The pointers to members differ in type, so the visit instantiates one print_value call for
    // each alternative.
    std::visit([&](auto ptr) { print_detail::print_value(*os, record.*ptr); }, field.ptr);
  }
  *os << '}';
}

inline void PrintTo(const Cli& cli, std::ostream* os) {
  *os << "Cli{dir=";
  if (cli.dir) print_detail::print_text(*os, cli.dir->string());
  else *os << "none";
  *os << ", confirm=" << cli.confirm << ", dry_run=" << cli.dry_run << ", input=";
  print_detail::print_value(*os, cli.input);
  *os << ", command=";
  std::visit([&](const auto& record) { PrintTo(record, os); }, cli.command);
  *os << '}';
}

}  // namespace kest
