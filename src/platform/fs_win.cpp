#include "platform/fs.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/entry.hpp"
#include "platform/path_text.hpp"
#include "platform/private_acl_win.hpp"
#include "platform/wide_win.hpp"

namespace kest {

namespace fs = std::filesystem;

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::error_code errc(std::errc e) { return std::make_error_code(e); }

std::error_code write_all(HANDLE file, std::string_view content) {
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, p, chunk, &written, nullptr)) return last_win_error();
    if (written == 0) return win_error(ERROR_WRITE_FAULT);
    p += written;
    left -= written;
  }
  return {};
}

// Writes `content` to a file just created, closes it, and removes it again
// when anything failed: a half-written file would pass for a whole one.
std::error_code finish_new_file(HANDLE raw, const fs::path& path, std::string_view content, bool flush) {
  Handle file(raw);
  std::error_code ec = write_all(file.get(), content);
  if (!ec && flush && !::FlushFileBuffers(file.get())) ec = last_win_error();
  file.reset();
  if (ec) ::DeleteFileW(path.c_str());
  return ec;
}

DWORD attributes_of(const fs::path& path) { return ::GetFileAttributesW(path.c_str()); }

// The attributes a program may set on a file; the others (folder, link,
// compression, ...) are the file system's to report.
constexpr DWORD kSettable = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                            FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM |
                            FILE_ATTRIBUTE_TEMPORARY;

bool set_attributes(const fs::path& path, DWORD attributes) {
  attributes &= kSettable;
  return ::SetFileAttributesW(path.c_str(), attributes ? attributes : FILE_ATTRIBUTE_NORMAL) != 0;
}

bool is_link(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

std::error_code create_private_dir(const fs::path& dir) {
  if (!::CreateDirectoryW(dir.c_str(), private_security_attributes())) return last_win_error();
  return {};
}

std::error_code create_private_dirs(const fs::path& dir) {
  if (dir.empty()) return {};
  const DWORD attributes = attributes_of(dir);
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? std::error_code{} : errc(std::errc::not_a_directory);
  }
  const auto parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (auto ec = create_private_dirs(parent)) return ec;
  }
  if (!::CreateDirectoryW(dir.c_str(), private_security_attributes()) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    return last_win_error();
  return {};
}

std::error_code write_file_exclusive(const fs::path& path, std::string_view content) {
  // CREATE_NEW fails on anything at the path, a dangling link included.
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_win_error();
  return finish_new_file(file, path, content, false);
}

namespace {

using Stage = CreateBeneathFailure::Stage;

CreateBeneathFailure failure(Stage stage, std::error_code ec, std::string folder = {}) {
  return CreateBeneathFailure{stage, ec, std::move(folder)};
}

// Opens the folder at `path` itself (a link is not followed but refused) and
// holds it: without FILE_SHARE_DELETE nobody can rename or remove it, and so
// nobody can put a link in its place, until the handle is closed.
std::variant<Handle, std::error_code> hold_folder(const fs::path& path) {
  HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_win_error();
  Handle held(h);
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(held.get(), &info)) return last_win_error();
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return errc(std::errc::too_many_symbolic_link_levels);
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return errc(std::errc::not_a_directory);
  // Asked by name as well: wine opens what a link leads to whatever the
  // flags say, and shows the link only in the name's own attributes. Held
  // open, the folder cannot have been replaced in between.
  if (entry_kind(path) == EntryKind::link) return errc(std::errc::too_many_symbolic_link_levels);
  return held;
}

}  // namespace

std::optional<CreateBeneathFailure> create_file_beneath(const fs::path& root, std::string_view rel,
                                                        std::string_view content) {
  std::vector<std::string> names;
  for (std::size_t from = 0; from <= rel.size();) {
    std::size_t to = rel.find('/', from);
    if (to == std::string_view::npos) to = rel.size();
    if (to > from) names.emplace_back(rel.substr(from, to - from));
    from = to + 1;
  }
  // Only plain names lead beneath the root: no "\" (a separator here), no
  // ":" (a drive or a data stream).
  if (names.empty() || rel.front() == '/') return failure(Stage::Open, errc(std::errc::invalid_argument));
  for (const auto& name : names) {
    if (name == "." || name == ".." || name.find_first_of("\\:") != std::string::npos)
      return failure(Stage::Open, errc(std::errc::invalid_argument));
  }

  std::vector<Handle> held;  // every folder of the walk, kept in place until the file exists
  fs::path dir = root;
  {
    auto first = hold_folder(root);
    // The root itself may be a link: only what lies below it is guarded.
    if (auto* ec = std::get_if<std::error_code>(&first); ec && *ec != std::errc::too_many_symbolic_link_levels)
      return failure(Stage::Folder, *ec, ".");
    if (auto* h = std::get_if<Handle>(&first)) held.push_back(std::move(*h));
  }
  std::string walked;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    walked += walked.empty() ? names[i] : "/" + names[i];
    const fs::path next = dir / path_from_utf8(names[i]);
    if (!::CreateDirectoryW(next.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
      return failure(Stage::Folder, last_win_error(), walked);
    auto entered = hold_folder(next);
    if (auto* ec = std::get_if<std::error_code>(&entered)) return failure(Stage::Folder, *ec, walked);
    held.push_back(std::move(std::get<Handle>(entered)));
    dir = next;
  }
  const fs::path path = dir / path_from_utf8(names.back());
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return failure(Stage::Open, last_win_error());
  if (auto ec = finish_new_file(file, path, content, false)) return CreateBeneathFailure{Stage::Write, ec, {}};
  return std::nullopt;
}

std::error_code replace_file(const fs::path& path, std::string_view content) {
  StagedReplace staged;
  if (auto ec = stage_replace(path, content, staged)) return ec;
  if (auto ec = commit_replace(staged)) {
    discard_replace(staged);
    return ec;
  }
  return {};
}

namespace {

// The file a link leads to, as a plain path; `path` itself when it is no
// link or does not exist yet. A link whose target is missing is refused
// rather than turned into a plain file.
std::variant<fs::path, std::error_code> resolve_target(const fs::path& path) {
  if (!is_link(attributes_of(path))) return path;
  fs::path target;
  if (auto ec = path_resolved(path, target)) return ec;
  return target;
}

}  // namespace

std::error_code stage_replace(const fs::path& path, std::string_view content, StagedReplace& staged) {
  auto resolved = resolve_target(path);
  if (auto* ec = std::get_if<std::error_code>(&resolved)) return *ec;
  fs::path target = std::move(std::get<fs::path>(resolved));
  // The original's attributes are kept, as its permission bits are
  // elsewhere: hidden and the like from the start, read-only by
  // commit_replace (a read-only new file could not be removed again).
  const DWORD original = attributes_of(target);
  const DWORD kept = original == INVALID_FILE_ATTRIBUTES
                         ? FILE_ATTRIBUTE_NORMAL
                         : original & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                       FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  // A sibling left behind by an earlier crash must not block the write.
  static std::atomic<unsigned> counter{0};
  fs::path tmp;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    tmp = target;
    tmp += L".kest-tmp-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
    file = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         (kept ? kept : FILE_ATTRIBUTE_NORMAL) | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS &&
        ::GetLastError() != ERROR_ALREADY_EXISTS)
      return last_win_error();
  }
  if (file == INVALID_HANDLE_VALUE) return errc(std::errc::file_exists);
  if (auto ec = finish_new_file(file, tmp, content, true)) return ec;
  staged = {std::move(target), std::move(tmp)};
  return {};
}

std::error_code commit_replace(const StagedReplace& staged) {
  // A read-only file refuses to be renamed over: the new file takes the
  // flag first, so that the rename itself brings it in, and the original
  // gives it up just before. A failed rename puts both back as they were.
  const DWORD original = attributes_of(staged.target);
  const bool read_only = original != INVALID_FILE_ATTRIBUTES && (original & FILE_ATTRIBUTE_READONLY) != 0;
  const DWORD temp = attributes_of(staged.temp);
  auto restore = [&] {
    set_attributes(staged.target, original);
    set_attributes(staged.temp, temp);
  };
  if (read_only) {
    if (temp == INVALID_FILE_ATTRIBUTES || !set_attributes(staged.temp, temp | FILE_ATTRIBUTE_READONLY))
      return last_win_error();
    if (!set_attributes(staged.target, original & ~FILE_ATTRIBUTE_READONLY)) {
      const std::error_code ec = last_win_error();
      restore();
      return ec;
    }
  }
  if (!::MoveFileExW(staged.temp.c_str(), staged.target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const std::error_code ec = last_win_error();
    if (read_only) restore();
    return ec;
  }
  return {};
}

void discard_replace(const StagedReplace& staged) noexcept {
  if (!staged.temp.empty()) ::DeleteFileW(staged.temp.c_str());
}

std::error_code read_file(const fs::path& path, std::string& out, std::size_t limit) {
  out.clear();
  // Asked before opening: a name such as "nul", "con" or a pipe's opens
  // something that is no file, and opening it can have effects of its own.
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return last_win_error();
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return errc(std::errc::is_a_directory);
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_win_error();
  Handle file(h);
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return file_not_regular_error();
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(file.get(), &size)) return last_win_error();
  if (static_cast<std::uint64_t>(size.QuadPart) > limit) return file_too_large_error(limit);
  // Sized to the file, with one byte more to see it grow past the limit.
  out.resize(static_cast<std::size_t>(size.QuadPart) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      if (got > limit) break;
      out.resize(std::min(limit + 1, std::max<std::size_t>(got * 2, 65536)));
    }
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size() - got, 1u << 30));
    DWORD n = 0;
    if (!::ReadFile(file.get(), out.data() + got, want, &n, nullptr)) {
      const auto ec = last_win_error();
      out.clear();
      return ec;
    }
    if (n == 0) break;
    got += n;
  }
  if (got > limit) {
    out.clear();
    return file_too_large_error(limit);
  }
  out.resize(got);
  return {};
}

std::error_code read_named_file(const fs::path& path, std::string& out, std::size_t limit) {
  out.clear();
  // Backup semantics let a folder be opened, so that it is told apart.
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_win_error();
  Handle file(h);
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileInformationByHandle(file.get(), &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return errc(std::errc::is_a_directory);
  char buf[65536];
  while (out.size() < limit) {
    const DWORD want = static_cast<DWORD>(std::min(sizeof buf, limit - out.size()));
    DWORD got = 0;
    if (!::ReadFile(file.get(), buf, want, &got, nullptr)) {
      // The end of a pipe is the end of the text, not an error.
      if (::GetLastError() == ERROR_BROKEN_PIPE) break;
      return last_win_error();
    }
    if (got == 0) break;
    out.append(buf, got);
  }
  return {};
}

std::error_code append_file(const fs::path& path, std::string_view content) {
  // Append access alone: every write lands at the end, also when several runs
  // append to the same file at once.
  HANDLE h = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, kShareAll, private_security_attributes(), OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_win_error();
  Handle file(h);
  return write_all(file.get(), content);
}

}  // namespace kest
