#include "project/history_scan.hpp"

#include <charconv>
#include <chrono>
#include <deque>
#include <optional>
#include <set>
#include <unordered_set>

#include "proc/proc.hpp"
#include "proc/stream_child.hpp"
#include "project/git_query.hpp"
#include "secrets/secrets.hpp"
#include "secrets/stream_scan.hpp"

namespace kest {

namespace fs = std::filesystem;

namespace {

// Marks the start of each commit in the log listing; it cannot occur in a
// NUL-separated path list as the first byte of a path git prints after ":".
constexpr char kCommitMark = '\x01';

// A long history takes a while even at git's own speed.
constexpr std::chrono::seconds kHistoryTimeout{1800};

// How many objects are asked for ahead of the one being read: enough to keep
// git busy while one is scanned, few enough that the names waiting in its
// input stay small.
constexpr std::size_t kAskedAhead = 256;
// How many listed entries may wait for their turn, asked for or not.
constexpr std::size_t kWaitingLimit = 4096;

// A field of the listing or an answer's header line longer than these is not
// git's output.
constexpr std::size_t kFieldLimit = 1 << 20;
constexpr std::size_t kHeaderLimit = 4096;

bool is_file_mode(std::string_view mode) { return mode == "100644" || mode == "100755"; }

enum class Kind { commit, file, tag };

// One entry of the listing (or a tag) in the order the findings follow.
struct Entry {
  Kind kind = Kind::file;
  std::string commit;  // the commit listed; a tag's ref name
  std::string path;    // a file's path
  bool asked = false;  // its object was asked for: its answer comes next
};

// The listing: each commit of the range, and each file version it adds or
// changes (":srcmode dstmode srcid dstid status" followed by the path),
// against its parent (each parent of a merge), so every version the range
// holds and its parents do not is listed; the root commit is compared with
// the empty tree.
class Listing {
 public:
  explicit Listing(StreamChild& log) : log_(log) {}

  // The next commit, or file version (with its blob id in `blob`); none at
  // the end.
  Result<std::optional<Entry>> next(std::string& blob) {
    for (;;) {
      KEST_TRY_LET(read, log_.read_until('\0', kFieldLimit));
      if (!*read) return std::optional<Entry>();
      std::string_view field = **read;
      while (!field.empty() && field.front() == '\n') field.remove_prefix(1);
      if (field.empty()) continue;
      if (field.front() == kCommitMark) {
        commit_ = std::string(field.substr(1));
        return std::optional<Entry>(Entry{Kind::commit, commit_, {}, false});
      }
      if (field.front() != ':') continue;
      const std::string meta(field);
      KEST_TRY_LET(path, log_.read_until('\0', kFieldLimit));
      if (!*path) return std::optional<Entry>();
      // ":100644 100644 <src> <dst> M"
      std::vector<std::string_view> words;
      std::size_t start = 1;
      while (start <= meta.size()) {
        auto space = meta.find(' ', start);
        if (space == std::string::npos) space = meta.size();
        words.push_back(std::string_view(meta).substr(start, space - start));
        start = space + 1;
      }
      if (words.size() < 5 || words[4].empty() || words[4].front() == 'D') continue;
      if (!is_file_mode(words[1])) continue;
      blob = std::string(words[3]);
      return std::optional<Entry>(Entry{Kind::file, commit_, std::move(**path), false});
    }
  }

 private:
  StreamChild& log_;
  std::string commit_;
};

// A message's text: what follows the headers of a commit or tag object.
std::string_view message_of(std::string_view object) {
  const std::size_t blank = object.find("\n\n");
  return blank == std::string_view::npos ? std::string_view() : object.substr(blank + 2);
}

class Scanner {
 public:
  explicit Scanner(StreamChild& cat) : cat_(cat) {}

  // Takes the answer to the entry's question and scans what it holds.
  Result<void> take_answer(const Entry& entry) {
    KEST_TRY_LET(header, cat_.read_until('\n', kHeaderLimit));
    if (!*header) return cat_.unexpected("its output ended early");
    // "<id> <type> <size>", or "<name> missing".
    const std::string& line = **header;
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
    if (second == std::string::npos) {
      // A tag removed since the plan was made publishes nothing.
      if (entry.kind == Kind::tag && line.ends_with(" missing")) return {};
      return cat_.unexpected("`" + line + "`");
    }
    const std::string id = line.substr(0, first);
    const std::string_view type = std::string_view(line).substr(first + 1, second - first - 1);
    std::size_t size = 0;
    const char* digits = line.data() + second + 1;
    const auto parsed = std::from_chars(digits, line.data() + line.size(), size);
    if (parsed.ec != std::errc() || parsed.ptr != line.data() + line.size())
      return cat_.unexpected("`" + line + "`");

    const std::string_view wanted = entry.kind == Kind::file ? "blob" : entry.kind == Kind::commit ? "commit" : "tag";
    // A lightweight tag names its commit, which has no message of its own.
    const bool scanned = type == wanted;
    if (!scanned && entry.kind != Kind::tag) return cat_.unexpected("`" + line + "`");
    const std::string path = entry.kind == Kind::file     ? entry.path
                             : entry.kind == Kind::commit ? std::string(kCommitMessagePath)
                                                          : std::string(kTagMessagePath);
    const std::string& where = entry.kind == Kind::file ? entry.commit : id;
    if (!scanned || size > kSecretsMaxFileBytes) {
      KEST_TRY(cat_.skip(size + 1));
      if (scanned) skip(where, path, kSkipTooLarge);
      return {};
    }
    content_.clear();
    KEST_TRY(cat_.read_exact(size + 1, content_));
    if (content_.back() != '\n') return cat_.unexpected("an object without its closing line feed");
    content_.pop_back();

    const std::string_view bytes = entry.kind == Kind::file ? std::string_view(content_) : message_of(content_);
    // Binary data is passed over: the scanner reads text only.
    found_.clear();
    secrets_scan_content(bytes, path, found_);
    take_found(where, path);
    return {};
  }

  // The findings of a file's name, once per path: only the paths that have
  // some are remembered.
  void judge_name(const Entry& entry) {
    found_.clear();
    secrets_name_findings(entry.path, found_);
    if (found_.empty() || !names_.insert(entry.path).second) return;
    take_found(entry.commit, entry.path);
  }

  HistoryScan take() { return std::move(scan_); }

 private:
  void take_found(const std::string& commit, const std::string& path) {
    for (const Finding& f : found_) scan_.findings.push_back(HistoryFinding{commit, path, f.line, f.kind});
    scan_.findings.count_more(found_.total() - found_.kept().size());
  }

  void skip(const std::string& commit, const std::string& path, std::string_view reason) {
    if (skipped_paths_.insert(path).second) scan_.skipped.push_back(HistorySkip{commit, path, std::string(reason)});
  }

  StreamChild& cat_;
  HistoryScan scan_;
  std::string content_;
  FindingList found_;
  std::set<std::string> names_;
  std::set<std::string> skipped_paths_;
};

Cmd history_git(const fs::path& folder, std::vector<std::string> args) {
  return cmd_with_timeout(git_command(folder, std::move(args)), kHistoryTimeout);
}

// A name that git would read as more than one object name, or none.
bool is_plain_object_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name)
    if (static_cast<unsigned char>(c) <= ' ' || c == '\x7f') return false;
  return true;
}

}  // namespace

Result<std::vector<std::string>> git_origin_ref_ids(const fs::path& folder, const Logger& logger) {
  KEST_TRY_LET(origin, git_origin_refs(folder, logger));
  return origin_ref_ids(*origin);
}

Result<HistoryScan> scan_unpublished_history(const fs::path& folder, const std::vector<std::string>& published,
                                             const Logger& logger, const std::vector<std::string>& tags) {
  for (const auto& tag : tags) {
    if (!is_plain_object_name(tag))
      return StepError(ErrorCode::E_PRECONDITION, "cannot read the tag `" + tag + "`: its name holds white space");
  }
  // What origin has goes in on standard input: a project with many tags
  // would pass the command-line limit (32 KiB on Windows) as arguments.
  KEST_TRY_LET(log, StreamChild::start(history_git(folder, {"log", "--reverse", "--no-renames", "--raw", "-m", "--root",
                                                            "--no-abbrev", "-z", "--format=%x01%H", "--ignore-missing",
                                                            "--stdin", "HEAD", "--"}),
                                       logger));
  for (const auto& id : published) {
    // git reads no option on this input; a line that would be one is not an id.
    if (is_plain_object_name(id) && id.front() != '-') log->write("^" + id + "\n");
  }
  log->close_input();
  KEST_TRY_LET(cat, StreamChild::start(history_git(folder, {"cat-file", "--batch"}), logger));

  // The listing is read only as far as the answers in flight need: entries
  // wait in order, and the objects of at most kAskedAhead of them are asked
  // for before their turn, so git answers while the scanner reads.
  Listing listing(*log);
  Scanner scanner(*cat);
  std::deque<Entry> waiting;
  std::size_t asked = 0;
  std::unordered_set<std::string> seen_commits;
  std::unordered_set<std::string> seen_blobs;
  bool listed_all = false;
  std::size_t tags_asked = 0;
  std::string blob;
  const auto ask = [&](std::string_view name) {
    cat->write(std::string(name) + "\n");
    ++asked;
  };
  for (;;) {
    while (!listed_all && asked < kAskedAhead && waiting.size() < kWaitingLimit) {
      KEST_TRY_LET(entry, listing.next(blob));
      if (!*entry) {
        listed_all = true;
        KEST_TRY(log->finish());
        break;
      }
      if ((*entry)->kind == Kind::commit) {
        // A merge is listed once per parent; its message is read once.
        if (!seen_commits.insert((*entry)->commit).second) continue;
        ask((*entry)->commit);
        (*entry)->asked = true;
      } else if (seen_blobs.insert(blob).second) {
        ask(blob);
        (*entry)->asked = true;
      }
      waiting.push_back(std::move(**entry));
    }
    while (listed_all && tags_asked < tags.size() && asked < kAskedAhead) {
      ask(tags[tags_asked]);
      waiting.push_back(Entry{Kind::tag, tags[tags_asked++], {}, true});
    }
    if (waiting.empty()) break;
    const Entry entry = std::move(waiting.front());
    waiting.pop_front();
    if (entry.kind == Kind::file) scanner.judge_name(entry);
    if (!entry.asked) continue;
    --asked;
    KEST_TRY(scanner.take_answer(entry));
  }
  cat->close_input();
  KEST_TRY(cat->finish());
  return scanner.take();
}

}  // namespace kest
