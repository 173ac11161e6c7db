#include "readme/readme_commands.hpp"

#include <array>

#include "util/shell_words.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace {

constexpr std::array<std::string_view, 5> kShellInfo{"sh", "bash", "zsh", "shell", "console"};

constexpr std::array<std::string_view, 8> kShellSyntax{"|", ">", "<", "&", ";", "`", "$(", "${"};

constexpr std::array<std::string_view, 13> kOutwardWords{
    "-y",     "--yes",  "--force", "--confirm", "rm",      "delete",     "remove",
    "uninstall", "push", "publish", "release",   "deploy", "create-repo",
};

constexpr std::string_view kShellSyntaxReason = "uses shell syntax";
constexpr std::string_view kUnbalancedReason = "unbalanced quotes";
constexpr std::string_view kOutwardReason = "looks outward or destructive";
constexpr std::string_view kOutsideReason = "reaches outside the temp folder";

enum class Fence { Outside, Shell, Other };

template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& list) {
  for (const auto entry : list)
    if (word == entry) return true;
  return false;
}

// Absolute in either platform's sense: a README written on one system may be
// run on the other.
bool is_absolute_text(std::string_view text) {
  if (text.empty()) return false;
  if (text.front() == '/' || text.front() == '\\') return true;
  return text.size() >= 2 && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
         text[1] == ':';
}

bool names_outside(std::string_view text) { return is_absolute_text(text) || starts_with(text, "~"); }

// Whether a word of an accepted line could lead a program outside the folder
// it runs in: an absolute path, a home-folder path or a climb to a parent,
// also as the value of an option ("--out=/x", "-o../x", "-o~/x").
bool reaches_outside(std::string_view word) {
  if (contains(word, "..") || names_outside(word)) return true;
  if (!starts_with(word, "-")) return false;
  if (const auto eq = word.find('='); eq != std::string_view::npos && names_outside(word.substr(eq + 1))) return true;
  return !starts_with(word, "--") && word.size() > 2 && names_outside(word.substr(2));
}

}  // namespace

SkippedLine readme_skipped_line(std::string_view line, std::string_view reason) {
  return SkippedLine{std::string(line), std::string(reason)};
}

Json readme_skipped_to_json(const SkippedLine& skipped) {
  return Json{{"line", skipped.line}, {"reason", skipped.reason}};
}

ReadmeCommands readme_commands(std::string_view text, std::string_view executable) {
  ReadmeCommands out;
  Fence fence = Fence::Outside;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view raw = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);

    std::string_view line = trim_view(raw);
    if (starts_with(line, "```")) {
      if (fence != Fence::Outside) {
        fence = Fence::Outside;
      } else {
        const std::string info = ascii_lower(trim_view(line.substr(3)));
        fence = is_one_of(info, kShellInfo) ? Fence::Shell : Fence::Other;
      }
      continue;
    }
    if (fence != Fence::Shell) continue;

    if (starts_with(line, "$ ")) line = trim_view(line.substr(2));
    if (line.empty() || line.front() == '#') continue;

    const auto raw_words = split_white_space(line);
    if (raw_words.empty() || raw_words.front() != executable) {
      out.skipped.push_back(readme_skipped_line(line, "does not start with `" + std::string(executable) + "`"));
      continue;
    }
    bool shell_syntax = false;
    for (const auto token : kShellSyntax) shell_syntax = shell_syntax || contains(line, token);
    if (shell_syntax) {
      out.skipped.push_back(readme_skipped_line(line, kShellSyntaxReason));
      continue;
    }
    auto words = split_shell_words(line);
    if (!words) {
      out.skipped.push_back(readme_skipped_line(line, kUnbalancedReason));
      continue;
    }
    bool outward = false, outside = false;
    for (std::size_t i = 1; i < words->size(); ++i) {
      outward = outward || is_one_of((*words)[i], kOutwardWords);
      outside = outside || reaches_outside((*words)[i]);
    }
    if (outward) {
      out.skipped.push_back(readme_skipped_line(line, kOutwardReason));
    } else if (outside) {
      out.skipped.push_back(readme_skipped_line(line, kOutsideReason));
    } else {
      out.commands.push_back(std::move(*words));
    }
  }
  return out;
}

}  // namespace kest
