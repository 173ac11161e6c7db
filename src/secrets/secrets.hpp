#pragma once
// Looks for secrets in exactly what would leave the machine: files whose name
// marks them as secret stores, well-known token formats (the redactor's own
// token table) in a file's text and in its name, quoted values assigned to
// secret-like keys, and credentials written into an `.npmrc` as they are
// rather than as a variable. A finding names the file, line (0 for its
// name) and kind, never the matched text. A line holding the allow marker
// "kest:allow-secret" is passed over; so is a private-key block whose begin
// line follows a line holding it (a test key stays a valid key).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/counted_list.hpp"
#include "util/json.hpp"
#include "util/parallel.hpp"

namespace kest {

struct Finding {
  std::string file;        // the relative path as it was listed
  std::uint64_t line = 0;  // 1-based; 0 for a finding about the file's name
  std::string kind;
  bool operator==(const Finding&) const = default;
};

// How many findings a scan keeps; the rest are only counted.
inline constexpr std::size_t kSecretsFindingsKept = 1000;

// Findings in list order, then by line and position: the first
// kSecretsFindingsKept of them, and the count of all.
struct FindingList : CountedList<Finding> {
  FindingList() : CountedList<Finding>(kSecretsFindingsKept) {}
  explicit FindingList(std::size_t limit) : CountedList<Finding>(limit) {}
};

struct ScanReport {
  FindingList findings;
  std::vector<Json> skipped;  // {"file", "reason"} for files not scanned
  std::uint64_t files_scanned = 0;
  // Of the files the findings name, those git tracks, in byte order: a
  // tracked file stays in every commit whatever .gitignore says. Filled by
  // the scan of what a commit takes, which has git's listing at hand.
  std::vector<std::string> tracked;
};

inline constexpr std::string_view kAllowSecretMarker = "kest:allow-secret";
inline constexpr std::size_t kSecretsMaxFileBytes = 2097152;  // 2 MiB; a file of exactly this size is scanned
inline constexpr std::size_t kSecretsBinaryProbeBytes = 8192;
inline constexpr std::size_t kSecretsMinValueBytes = 12;

// How many threads a scan gives its files: a thread for every slice of them,
// up to parallel_threads, all started at once. Even a tree of a few hundred
// small files takes many times what starting the threads does, and threads
// held back until the work is seen to be long lose more wall time on such a
// tree than they save in CPU time (bench/scan_sizing_bench keeps it in
// view).
inline constexpr ParallelPace kSecretsScanPace = kParallelEager;

// Reasons in `skipped`.
inline constexpr std::string_view kSkipTooLarge = "larger than 2 MiB";
inline constexpr std::string_view kSkipBinary = "binary";
inline constexpr std::string_view kSkipUnreadable = "unreadable";
inline constexpr std::string_view kSkipNotRegular = "not a regular file";
// A name this platform would read as another path (a drive, a root, a data
// stream): it is not looked at, so another file is never scanned in its
// place.
inline constexpr std::string_view kSkipForeignName = "name read as another path on this platform";

// Scans the files of `paths` (relative to `root`, "/" separators) in order.
// Never fails: a file that is not a regular file, too large, binary or
// unreadable is listed in `skipped` with the reason. The files are read on
// as many threads as the machine has (up to eight) and `pace` gives them;
// the report is the same whatever the threads (tests pass kParallelEager to
// see it so).
ScanReport secrets_scan(const std::filesystem::path& root, const std::vector<std::string>& paths,
                        const ParallelPace& pace = kSecretsScanPace);

// The same for a listing of the tree taken a moment before: a name that no
// longer names anything (a tracked file deleted since), or that names a
// folder (a submodule), is passed over as if it had not been listed. Names
// are opened exactly as listed, so a file that is there never looks gone;
// one that cannot be read is in `skipped` like any other.
ScanReport secrets_scan_listed(const std::filesystem::path& root, const std::vector<std::string>& paths,
                               const ParallelPace& pace = kSecretsScanPace);

// One file of a scan, read by the caller: its name's findings, then the
// findings of its text (stream_scan.hpp reads it); or, when `skip_reason`
// is not empty (the file could not be read) or the bytes are binary, its
// entry in `skipped`.
void secrets_scan_file(const std::string& file, std::string_view content, std::string_view skip_reason,
                       ScanReport& report);

// The findings of one text, as if it were the content of `file`.
void secrets_scan_text(std::string_view text, const std::string& file, FindingList& out);

// The findings a listed path's name gives, with line 0: the kind of secret
// store its last component names (secrets_sensitive_file_kind), then the
// kinds of the tokens the path holds, in a folder's name or the file's, as
// a line of text holding the path would give them. Every scan of listed
// files reports a file's name with this.
void secrets_name_findings(const std::string& path, FindingList& out);

// "env_file", "ssh_private_key_file", "key_store_file" or "credentials_file"
// for a path whose last component names a secret store; none otherwise.
std::optional<std::string_view> secrets_sensitive_file_kind(std::string_view path);

// "npmrc_credential" for a line of an `.npmrc` that sets `_authToken`,
// `_auth` or `_password` (also scoped, "//host/:_authToken") to a value that
// is not only `${VAR}` references; none otherwise.
std::optional<std::string_view> secrets_npmrc_credential(std::string_view line);

// Whether the last component of `path` is ".npmrc" (in any case).
bool secrets_is_npmrc(std::string_view path);

// "generic_secret_assignment" for a line (without token spans) that assigns a
// quoted, secret-looking value to a secret-like key; none otherwise.
std::optional<std::string_view> secrets_generic_assignment(std::string_view line);

// [{"file","kind","line"}, ...] in list order.
Json secrets_findings_to_json(const std::vector<Finding>& findings);

// Puts the findings into an error's details: "findings", the kept ones as
// secrets_findings_to_json renders them; for a cut list also
// "findings_total" and "findings_note", which says that the list is cut.
void secrets_findings_into(Json& details, const FindingList& findings);

// Whether the text holds an ASCII lower-case letter, upper-case letter, digit,
// or any character that is not an ASCII letter or digit.
bool secrets_has_lower(std::string_view text);
bool secrets_has_upper(std::string_view text);
bool secrets_has_digit(std::string_view text);
bool secrets_has_symbol(std::string_view text);

}  // namespace kest
