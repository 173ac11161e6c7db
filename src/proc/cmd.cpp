/*
 * Builds a command by value, each step taking a Cmd and returning the changed one so that calls
 * chain, and renders it as one redacted line.
 */
#include "proc/cmd.hpp"

#include "redact/redact.hpp"
#include "util/utf8.hpp"

namespace kest {

Cmd cmd_new(std::string_view program, std::vector<std::string> args) {
  Cmd cmd;
  cmd.program = std::string(program);
  cmd.args = std::move(args);
  return cmd;
}

Cmd cmd_with_cwd(Cmd cmd, std::filesystem::path cwd) {
  cmd.cwd = std::move(cwd);
  return cmd;
}

Cmd cmd_with_virtual_env(Cmd cmd, std::string_view venv) {
  // Appends without looking for an earlier pair: a second call leaves two VIRTUAL_ENV entries.
  cmd.env.emplace_back("VIRTUAL_ENV", std::string(venv));
  return cmd;
}

Cmd cmd_with_timeout(Cmd cmd, std::chrono::milliseconds timeout) {
  cmd.timeout = timeout;
  return cmd;
}

namespace {

bool needs_quotes(std::string_view arg) {
  if (arg.empty()) return true;
  for (std::size_t i = 0; i < arg.size();) {
    std::size_t len;
    // Decodes whole code points, so that white space of several bytes, such as U+3000, counts too.
    const char32_t cp = utf8_decode_at(arg, i, len);
    if (cp == U'"' || is_unicode_white_space(cp)) return true;
    i += len;
  }
  return false;
}

}  // namespace

std::string proc_display_command(const Cmd& cmd) {
  std::string out = cmd.program;
  for (const auto& arg : cmd.args) {
    out.push_back(' ');
    if (!needs_quotes(arg)) {
      out += arg;
      continue;
    }
    out.push_back('"');
    for (char c : arg) {
      // `a"b` becomes `"a\"b"`; going by bytes works since no multi-byte UTF-8 sequence contains
      // this one.
      if (c == '"') out.push_back('\\');
      out.push_back(c);
    }
    out.push_back('"');
  }
  return redact(out);
}

}  // namespace kest
