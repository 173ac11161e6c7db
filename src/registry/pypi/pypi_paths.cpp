// Paths of the Python package index's commands.

#include "registry/pypi/pypi_paths.hpp"

#include "platform/process_info.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace fs = std::filesystem;

namespace {

bool is_safe_name_char(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'.' ||
         c == U'_' || c == U'-';
}

// One "_" per character (or invalid byte) outside the safe set.
std::string safe_name_part(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    const char32_t c = utf8_decode_at(text, i, len);
    out.push_back(is_safe_name_char(c) ? static_cast<char>(c) : '_');
    i += len;
  }
  return out;
}

// The system temporary folder; the tool's own folder when there is none, so
// that the commands and the later clean-up still name the same place.
fs::path temp_base() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (!ec) return base;
  base = fs::current_path(ec);
  return ec ? fs::path() : base;
}

}  // namespace

std::string pypi_path_text(const fs::path& path) { return utf8_lossy(path.string()); }

std::string pypi_folder_name(const fs::path& dir) {
  fs::path last;
  for (const auto& part : dir.relative_path()) {
    if (part.empty() || part == ".") continue;
    last = part;
  }
  if (last.empty() || last == "..") return "";
  return pypi_path_text(last);
}

fs::path pypi_temp_dir(const fs::path& dir, std::string_view label) {
  const std::string name = "kest-uv-" + safe_name_part(pypi_folder_name(dir)) + "-" + safe_name_part(label) + "-" +
                           std::to_string(current_process_id());
  return temp_base() / name;
}

}  // namespace kest
