#include "secrets/secrets.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/read_file.hpp"
#include "redact/redact.hpp"
#include "secrets/line_rules.hpp"
#include "secrets/line_scan.hpp"
#include "secrets/stream_scan.hpp"
#include "util/parallel.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace {

constexpr std::string_view kGenericKind = "generic_secret_assignment";
constexpr std::string_view kNpmrcKind = "npmrc_credential";

// Tested in this order on the lower-cased last path component.
constexpr std::array<std::string_view, 4> kEnvExamples = {".env.dist", ".env.sample", ".env.example", ".env.template"};
constexpr std::array<std::string_view, 4> kSshKeys = {"id_rsa", "id_dsa", "id_ecdsa", "id_ed25519"};
constexpr std::array<std::string_view, 4> kKeyStoreEndings = {".p12", ".pfx", ".jks", ".keystore"};
constexpr std::array<std::string_view, 5> kCredentialFiles = {".netrc", "_netrc", ".pypirc", "credentials.toml",
                                                              ".git-credentials"};

// Whether `s` is one of the (lower-case) names in any letter case.
template <std::size_t N>
bool is_one_of(std::string_view s, const std::array<std::string_view, N>& list) {
  return std::any_of(list.begin(), list.end(), [s](std::string_view name) { return ascii_lower_equals(s, name); });
}

// The redactor's openings: each token rule's prefix (a scheme word, which
// ends in a space, in any letter case and without it) and the private-key
// begin line's, by their first two bytes.
class SpanOpenings {
 public:
  SpanOpenings() {
    for (const TokenRule& rule : TOKEN_RULES) {
      const bool scheme = rule.prefix.size() > 1 && rule.prefix.back() == ' ';
      add(scheme ? rule.prefix.substr(0, rule.prefix.size() - 1) : rule.prefix, scheme);
    }
    add("-----BEGIN ", false);
  }

  // Whether one of them occurs in the text: a span can begin nowhere else.
  bool any_in(std::string_view text) const {
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
      const unsigned pair = static_cast<unsigned char>(text[i]) | (static_cast<unsigned char>(text[i + 1]) << 8);
      if (!((pairs_[pair >> 6] >> (pair & 63)) & 1)) [[likely]]
        continue;
      for (const Opening& o : openings_) {
        if (text.size() - i < o.word.size()) continue;
        const std::string_view here = text.substr(i, o.word.size());
        if (o.any_case ? ascii_lower_equals(here, o.word) : here == o.word) return true;
      }
    }
    return false;
  }

 private:
  struct Opening {
    std::string word;  // lower-cased when any case matches
    bool any_case;
  };

  void add(std::string_view word, bool any_case) {
    openings_.push_back(Opening{any_case ? ascii_lower(word) : std::string(word), any_case});
    const auto mark = [this](char a, char b) {
      const unsigned pair = static_cast<unsigned char>(a) | (static_cast<unsigned char>(b) << 8);
      pairs_[pair >> 6] |= std::uint64_t{1} << (pair & 63);
    };
    if (!any_case) return mark(word[0], word[1]);
    const std::string lower = ascii_lower(word.substr(0, 2));
    const std::string upper = ascii_upper(word.substr(0, 2));
    for (const char a : {lower[0], upper[0]})
      for (const char b : {lower[1], upper[1]}) mark(a, b);
  }

  std::vector<Opening> openings_;
  std::array<std::uint64_t, 1024> pairs_{};
};

}  // namespace

bool secrets_has_lower(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}
bool secrets_has_upper(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}
bool secrets_has_digit(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}
bool secrets_has_symbol(std::string_view text) {
  // Every byte of a character outside ASCII is at least 0x80, so it counts.
  return std::any_of(text.begin(), text.end(), [](char c) {
    return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
  });
}

std::optional<std::string_view> secrets_sensitive_file_kind(std::string_view path) {
  // Compared in place, letter case aside: every file of a scan passes here.
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const bool env_prefix = name.size() >= 5 && ascii_lower_equals(name.substr(0, 5), ".env.");
  if (ascii_lower_equals(name, ".env") || (env_prefix && !is_one_of(name, kEnvExamples))) return "env_file";
  if (is_one_of(name, kSshKeys)) return "ssh_private_key_file";
  for (const auto ending : kKeyStoreEndings) {
    if (name.size() >= ending.size() && ascii_lower_equals(name.substr(name.size() - ending.size()), ending))
      return "key_store_file";
  }
  if (is_one_of(name, kCredentialFiles)) return "credentials_file";
  return std::nullopt;
}

void secrets_name_findings(const std::string& path, FindingList& out) {
  if (auto kind = secrets_sensitive_file_kind(path)) out.push_back(Finding{path, 0, std::string(*kind)});
  // The spans of the path read as one line of text, every folder's name
  // with it: what a file holding that line would report on it. Most names
  // hold none of the openings a span begins with.
  static const SpanOpenings openings;
  if (!openings.any_in(path)) return;
  std::string_view last;
  for (const SecretSpan& span : redact_find_line_spans(path)) {
    if (span.kind == last) continue;
    last = span.kind;
    out.push_back(Finding{path, 0, std::string(span.kind)});
  }
}

std::optional<std::string_view> secrets_generic_assignment(std::string_view line) {
  AssignmentRule rule;
  rule.feed(line);
  return rule.found() ? std::optional<std::string_view>(kGenericKind) : std::nullopt;
}

bool secrets_is_npmrc(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return ascii_lower_equals(slash == std::string_view::npos ? path : path.substr(slash + 1), ".npmrc");
}

std::optional<std::string_view> secrets_npmrc_credential(std::string_view line) {
  NpmrcRule rule;
  rule.feed(line);
  return rule.found() ? std::optional<std::string_view>(kNpmrcKind) : std::nullopt;
}

void secrets_scan_text(std::string_view text, const std::string& file, FindingList& out) {
  LineScan(file, out).feed(text, true);
}

namespace {

// Files are handed out to the threads in slices this long: short enough to
// share a few large files out, long enough that handing out costs nothing.
constexpr std::size_t kFilesPerSlice = 4;
constexpr std::size_t kMaxScanThreads = 8;

// What the scan of one file gave, kept until the report is put together in
// list order.
struct FileScan {
  bool passed_over = false;      // gone or a folder, in a listing taken before
  std::string_view skip_reason;  // empty when scanned
  FindingList findings;          // its name's finding first, then its text's
};

FileScan scan_file(RegularFileReader& reader, const std::string& rel, bool listing, std::size_t keep) {
  FileScan out;
  out.findings = FindingList(keep);
  std::string_view content;
  const ReadStatus status = reader.read(rel, content);
  if (listing && (status == ReadStatus::missing || status == ReadStatus::folder)) {
    out.passed_over = true;
    return out;
  }
  secrets_name_findings(rel, out.findings);
  switch (status) {
    case ReadStatus::ok:
      break;
    case ReadStatus::not_regular:
    case ReadStatus::folder:
      out.skip_reason = kSkipNotRegular;
      break;
    case ReadStatus::too_large:
      out.skip_reason = kSkipTooLarge;
      break;
    case ReadStatus::unreadable:
    case ReadStatus::missing:
      out.skip_reason = kSkipUnreadable;
      break;
    case ReadStatus::foreign_name:
      out.skip_reason = kSkipForeignName;
      break;
  }
  if (out.skip_reason.empty() && !secrets_scan_content(content, rel, out.findings)) out.skip_reason = kSkipBinary;
  return out;
}

// The report, put together in list order while the threads scan: a file's
// scan joins it as soon as every file before it has, and its memory is let
// go. Once the report keeps all the findings it can, a file scanned from then
// on keeps none, only their count; so however many there are, only the
// files scanned ahead of their turn hold findings that wait.
class ReportInOrder {
 public:
  ReportInOrder(const std::vector<std::string>& paths, std::vector<FileScan>& scans)
      : paths_(paths), scans_(scans), done_(paths.size(), false) {}

  // How many findings a file whose scan starts now should keep.
  std::size_t keep() const { return full_.load(std::memory_order_relaxed) ? 0 : kSecretsFindingsKept; }

  void scanned(std::size_t begin, std::size_t end) {
    const std::lock_guard<std::mutex> hold(lock_);
    for (std::size_t k = begin; k < end; ++k) done_[k] = true;
    for (; next_ < paths_.size() && done_[next_]; ++next_) add(scans_[next_], paths_[next_]);
    if (report_.findings.kept().size() >= kSecretsFindingsKept) full_.store(true, std::memory_order_relaxed);
  }

  ScanReport take() { return std::move(report_); }

 private:
  void add(FileScan& scan, const std::string& path) {
    FileScan done = std::move(scan);
    scan = FileScan{};
    if (done.passed_over) return;
    report_.findings.append(std::move(done.findings));
    if (!done.skip_reason.empty()) {
      report_.skipped.push_back(Json{{"file", path}, {"reason", std::string(done.skip_reason)}});
      return;
    }
    ++report_.files_scanned;
  }

  const std::vector<std::string>& paths_;
  std::vector<FileScan>& scans_;
  std::mutex lock_;
  std::vector<bool> done_;
  std::size_t next_ = 0;  // the files before it are in the report
  std::atomic<bool> full_{false};
  ScanReport report_;
};

// Files are read and scanned on a few threads, all started at once, each
// with its own reader; the report comes out in list order, as one thread
// would have made it.
ScanReport scan_files(const std::filesystem::path& root, const std::vector<std::string>& paths, bool listing,
                      const ParallelPace& pace) {
  std::vector<FileScan> scans(paths.size());
  ReportInOrder report(paths, scans);
  const std::size_t threads = parallel_threads(kMaxScanThreads);
  std::vector<std::unique_ptr<RegularFileReader>> readers(threads);
  const auto scan_slice = [&](std::size_t thread, std::size_t begin, std::size_t end) {
    auto& reader = readers[thread];
    if (!reader) reader = std::make_unique<RegularFileReader>(root, kSecretsMaxFileBytes);
    for (std::size_t k = begin; k < end; ++k) scans[k] = scan_file(*reader, paths[k], listing, report.keep());
    report.scanned(begin, end);
  };
  parallel_slices(paths.size(), kFilesPerSlice, threads, scan_slice, pace);
  return report.take();
}

}  // namespace

ScanReport secrets_scan(const std::filesystem::path& root, const std::vector<std::string>& paths,
                        const ParallelPace& pace) {
  return scan_files(root, paths, false, pace);
}

void secrets_scan_file(const std::string& file, std::string_view content, std::string_view skip_reason,
                       ScanReport& report) {
  secrets_name_findings(file, report.findings);
  if (skip_reason.empty() && !secrets_scan_content(content, file, report.findings)) skip_reason = kSkipBinary;
  if (!skip_reason.empty()) {
    report.skipped.push_back(Json{{"file", file}, {"reason", std::string(skip_reason)}});
    return;
  }
  ++report.files_scanned;
}

ScanReport secrets_scan_listed(const std::filesystem::path& root, const std::vector<std::string>& paths,
                               const ParallelPace& pace) {
  return scan_files(root, paths, true, pace);
}

Json secrets_findings_to_json(const std::vector<Finding>& findings) {
  Json out = Json::array();
  for (const auto& f : findings) out.push_back(Json{{"file", f.file}, {"kind", f.kind}, {"line", f.line}});
  return out;
}

void secrets_findings_into(Json& details, const FindingList& findings) {
  details["findings"] = secrets_findings_to_json(findings.kept());
  if (!findings.cut()) return;
  details["findings_total"] = findings.total();
  details["findings_note"] = "the list is cut: it holds the first " + std::to_string(findings.kept().size()) + " of " +
                             std::to_string(findings.total()) + " findings";
}

}  // namespace kest
