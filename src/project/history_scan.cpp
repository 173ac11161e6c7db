#include "project/history_scan.hpp"

#include <algorithm>
#include <cstring>
#include <set>
#include <string_view>

#include "proc/proc.hpp"
#include "project/git_query.hpp"
#include "secrets/secrets.hpp"

namespace kest {

namespace fs = std::filesystem;

namespace {

// Marks the start of each commit in the log listing; it cannot occur in a
// NUL-separated path list as the first byte of a path git prints after ":".
constexpr char kCommitMark = '\x01';

struct BlobAt {
  std::string commit;
  std::string path;
  std::string blob;
};

bool is_file_mode(std::string_view mode) { return mode == "100644" || mode == "100755"; }

// Each file version a commit of the range adds or changes, in log order:
// ":srcmode dstmode srcid dstid status" followed by the path. Against its
// parent (each parent of a merge), so every version the range holds and its
// parents do not is listed; the root commit is compared with the empty tree.
std::vector<BlobAt> parse_raw_log(std::string_view listing) {
  std::vector<BlobAt> out;
  const auto fields = git_nul_fields(listing);
  std::string commit;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::string_view field = fields[i];
    while (!field.empty() && field.front() == '\n') field.remove_prefix(1);
    if (field.empty()) continue;
    if (field.front() == kCommitMark) {
      commit = std::string(field.substr(1));
      continue;
    }
    if (field.front() != ':' || i + 1 >= fields.size()) continue;
    const std::string_view path = fields[++i];
    // ":100644 100644 <src> <dst> M"
    std::vector<std::string_view> words;
    std::size_t start = 1;
    while (start <= field.size()) {
      auto space = field.find(' ', start);
      if (space == std::string_view::npos) space = field.size();
      words.push_back(field.substr(start, space - start));
      start = space + 1;
    }
    if (words.size() < 5 || words[4].empty() || words[4].front() == 'D') continue;
    if (!is_file_mode(words[1])) continue;
    out.push_back(BlobAt{commit, std::string(path), std::string(words[3])});
  }
  return out;
}

}  // namespace

Result<std::vector<std::string>> git_origin_ref_ids(const fs::path& folder, const Logger& logger) {
  auto out = proc_run_checked(git_command(folder, {"ls-remote", "origin"}), logger);
  if (!out) return git_error_without_userinfo(std::move(out).error());
  std::set<std::string> ids;
  std::string_view text = out->stdout_text;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    const auto tab = line.find('\t');
    if (tab != std::string_view::npos && tab > 0) ids.emplace(line.substr(0, tab));
  }
  return std::vector<std::string>(ids.begin(), ids.end());
}

Result<std::vector<HistoryFinding>> scan_unpublished_history(const fs::path& folder,
                                                             const std::vector<std::string>& published,
                                                             const Logger& logger) {
  std::vector<std::string> args = {"log",     "--reverse", "--no-renames",   "--raw",          "-m",
                                   "--root",  "--no-abbrev", "-z",           "--format=%x01%H", "--ignore-missing",
                                   "HEAD"};
  if (!published.empty()) {
    args.emplace_back("--not");
    args.insert(args.end(), published.begin(), published.end());
  }
  // Never read as a pathspec: every word above is a revision.
  args.emplace_back("--");
  KEST_TRY_LET(listing, proc_run_checked(git_command(folder, std::move(args)), logger));

  std::vector<HistoryFinding> findings;
  std::set<std::string> seen_blobs;
  std::set<std::string> seen_names;
  std::vector<Finding> found;
  for (const BlobAt& at : parse_raw_log(listing->stdout_text)) {
    if (auto kind = secrets_sensitive_file_kind(at.path); kind && seen_names.insert(at.path).second)
      findings.push_back(HistoryFinding{at.commit, at.path, 0, std::string(*kind)});
    if (!seen_blobs.insert(at.blob).second) continue;
    KEST_TRY_LET(blob, proc_run_checked(git_command(folder, {"cat-file", "blob", at.blob}), logger));
    const std::string& content = blob->stdout_text;
    if (content.size() > kSecretsMaxFileBytes) continue;
    if (std::memchr(content.data(), 0, std::min(content.size(), kSecretsBinaryProbeBytes))) continue;
    found.clear();
    secrets_scan_text(content, at.path, found);
    for (const Finding& f : found) findings.push_back(HistoryFinding{at.commit, at.path, f.line, f.kind});
  }
  return findings;
}

}  // namespace kest
