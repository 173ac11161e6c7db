#include "proc/output_tail.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "proc/proc.hpp"
#include "redact/key_blocks.hpp"
#include "redact/redact.hpp"
#include "util/text_cut.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace {

// Removes ANSI control sequences (introducer, digits and semicolons, final
// letter); the introducer is ESC "[" or its caret echo "^[[". An introducer
// not followed by such a sequence stays.
std::string strip_control_sequences(std::string_view text) {
  static constexpr std::string_view kEsc = "\x1b[";
  static constexpr std::string_view kCaret = "^[[";
  std::string out;
  out.reserve(text.size());
  // The next place of each kind is found once and kept until it is passed,
  // so long coloured output is cleaned in one sweep.
  std::size_t pos = 0;
  std::size_t esc = text.find(kEsc);
  std::size_t caret = text.find(kCaret);
  for (;;) {
    if (esc < pos) esc = text.find(kEsc, pos);
    if (caret < pos) caret = text.find(kCaret, pos);
    const auto at = std::min(esc, caret);
    if (at == std::string_view::npos) break;
    const std::size_t intro_len = at == esc ? kEsc.size() : kCaret.size();
    out.append(text.substr(pos, at - pos));
    std::size_t end = at + intro_len;
    while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == ';')) ++end;
    const bool letter = end < text.size() && ((text[end] >= 'A' && text[end] <= 'Z') || (text[end] >= 'a' && text[end] <= 'z'));
    if (letter) {
      pos = end + 1;
    } else {
      out.append(text.substr(at, intro_len));
      pos = at + intro_len;
    }
  }
  out.append(text.substr(pos));
  return out;
}

// The length of the colour sequence that starts at `pos` (introducer,
// digits and semicolons, a letter), or 0 when none does.
std::size_t control_sequence_at(std::string_view text, std::size_t pos) {
  std::size_t end;
  if (text.compare(pos, 2, "\x1b[") == 0) end = pos + 2;
  else if (text.compare(pos, 3, "^[[") == 0) end = pos + 3;
  else return 0;
  while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == ';')) ++end;
  if (end == text.size() || !((text[end] >= 'A' && text[end] <= 'Z') || (text[end] >= 'a' && text[end] <= 'z')))
    return 0;
  return end + 1 - pos;
}

// The length of the colour sequence that ends at `end`, or 0 when none does.
std::size_t control_sequence_before(std::string_view text, std::size_t end) {
  if (end == 0 || !((text[end - 1] >= 'A' && text[end - 1] <= 'Z') || (text[end - 1] >= 'a' && text[end - 1] <= 'z')))
    return 0;
  std::size_t params = end - 1;
  while (params > 0 && ((text[params - 1] >= '0' && text[params - 1] <= '9') || text[params - 1] == ';')) --params;
  if (params >= 2 && text.compare(params - 2, 2, "\x1b[") == 0) return end - (params - 2);
  if (params >= 3 && text.compare(params - 3, 3, "^[[") == 0) return end - (params - 3);
  return 0;
}

// Where the text ends once colour sequences and white space at its end are
// gone.
std::size_t last_shown_in(std::string_view text) {
  std::size_t end = text.size();
  for (;;) {
    end -= trailing_white_space(text.substr(0, end));
    const std::size_t sequence = control_sequence_before(text, end);
    if (sequence == 0) return end;
    end -= sequence;
  }
}

// Where the text starts once colour sequences and white space at its start
// are gone.
std::size_t first_shown_in(std::string_view text) {
  std::size_t pos = 0;
  for (;;) {
    pos += leading_white_space(text.substr(pos));
    const std::size_t sequence = control_sequence_at(text, pos);
    if (sequence == 0) return pos;
    pos += sequence;
  }
}

// The output a tail is taken from: standard output and standard error, each
// without its trailing white space, joined by a line feed. Read where it
// lies, since the tail needs only a little of it; offsets count in the
// joined text. A line never spans the joining line feed.
class JoinedOutput {
 public:
  JoinedOutput(std::string_view out, std::string_view err) : out_(out), err_(err) {}

  std::size_t size() const { return out_.size() + 1 + err_.size(); }

  std::size_t first_shown() const {
    const std::size_t in_out = first_shown_in(out_);
    if (in_out < out_.size()) return in_out;
    return out_.size() + 1 + first_shown_in(err_);
  }

  // The last line feed before `end`, or npos.
  std::size_t line_feed_before(std::size_t end) const {
    const std::size_t join = out_.size();
    if (end > join + 1) {
      const std::size_t at = err_.substr(0, end - join - 1).rfind('\n');
      return at == std::string_view::npos ? join : join + 1 + at;
    }
    if (end == join + 1) return join;
    return out_.substr(0, end).rfind('\n');
  }

  // The text from `from` to `to`, both within one line.
  std::string_view line(std::size_t from, std::size_t to) const {
    if (from > out_.size()) return err_.substr(from - out_.size() - 1, to - from);
    return out_.substr(from, to - from);
  }

  void append_to(std::string& text, std::size_t from) const {
    if (from <= out_.size()) {
      text.append(out_.substr(from));
      text.push_back('\n');
      text.append(err_);
    } else {
      text.append(err_.substr(from - out_.size() - 1));
    }
  }

  void feed(KeyBlockFollower& keys, std::size_t from, std::size_t to) const {
    const std::size_t join = out_.size();
    if (from < join) keys.feed(out_.substr(from, std::min(to, join) - from));
    if (from <= join && to > join) keys.feed("\n");
    if (to > join + 1) {
      const std::size_t err_from = from > join + 1 ? from - join - 1 : 0;
      keys.feed(err_.substr(err_from, to - join - 1 - err_from));
    }
  }

 private:
  std::string_view out_;
  std::string_view err_;
};

// Of a very long line only its beginning is cleaned and redacted, as long
// as what comes of it still fills a shown line with room to spare: a token
// that the cut splits then lies beyond what is shown (no token is longer
// than the spare room). The bytes left unread count as cut as they are.
constexpr std::size_t kLongLineBytes = std::size_t{1} << 20;
constexpr std::size_t kLongLineReadBytes = 65536;
constexpr std::size_t kShownLineSpare = 8192;

// The cleaned, redacted line and the bytes of it left unread.
std::string shown_line(std::string_view raw, std::size_t& left_out) {
  left_out = 0;
  std::string shown;
  if (raw.size() > kLongLineBytes) {
    shown = redact(strip_control_sequences(raw.substr(0, kLongLineReadBytes)));
    if (shown.size() >= kOutputTailLineBytes + kShownLineSpare) {
      left_out = raw.size() - kLongLineReadBytes;
      return shown;
    }
  }
  shown = redact(strip_control_sequences(raw));
  return shown;
}

struct TailLines {
  std::vector<std::string> kept;  // last line first, each cut to its limit
  bool earlier = false;           // lines left out for the whole limit
  std::size_t from = 0;           // where the earliest line read starts
};

// Adds one shown line, unless the whole limit is reached (false).
bool keep_line(TailLines& tail, std::size_t& bytes, std::string_view line, std::size_t left_out) {
  std::string cut = text_cut(line, kOutputTailLineBytes, left_out);
  if (bytes + cut.size() + 1 > kOutputTailBytes) {
    tail.earlier = true;
    return false;
  }
  bytes += cut.size() + 1;
  tail.kept.push_back(std::move(cut));
  return true;
}

// The last lines, each cleaned and redacted on its own, from the end back
// to `lead`; blank lines at the end are no lines, as the whole text's
// trimming would drop them.
TailLines tail_by_lines(const JoinedOutput& joined, std::size_t lead, std::size_t lines) {
  TailLines tail;
  std::size_t bytes = 0;
  std::size_t end = joined.size();
  tail.from = end;
  while (tail.kept.size() < lines) {
    const std::size_t nl = joined.line_feed_before(end);
    const std::size_t start = nl == std::string_view::npos ? 0 : std::max(nl + 1, lead);
    tail.from = std::max(start, lead);
    std::string_view raw = joined.line(tail.from, end);
    // The last line shown ends where the whole text's trimming ends it.
    if (tail.kept.empty()) raw = raw.substr(0, last_shown_in(raw));
    std::size_t left_out = 0;
    std::string line = shown_line(raw, left_out);
    if (line.ends_with('\r')) line.pop_back();
    const bool blank = tail.kept.empty() && raw.empty();
    if (!blank && !keep_line(tail, bytes, line, left_out)) break;
    if (tail.from <= lead) break;
    end = nl;
  }
  return tail;
}

// The last lines of the text from `from` to the end, cleaned and redacted
// as one text (with a key block that began earlier opened again at its
// start). Sets `reached_start` when the lines run out before `lines`.
TailLines tail_of_text(std::string_view text, std::size_t lines, bool& reached_start) {
  TailLines tail;
  std::size_t bytes = 0;
  std::size_t end = text.size();
  reached_start = false;
  while (tail.kept.size() < lines) {
    const std::size_t nl = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (start == 0) reached_start = true;
    if (!keep_line(tail, bytes, line, 0)) break;
    if (nl == std::string_view::npos) break;
    end = nl;
  }
  return tail;
}

// The tail where a private-key block reaches into the last lines: the
// window from a few lines further back is redacted as one text, a block
// open at its start opened again there, and widened while its first line
// (which may be only the end of a line) would be shown.
TailLines tail_of_window(const JoinedOutput& joined, std::size_t lead, std::size_t lines) {
  // A boundary line of our own making, not a key. kest:allow-secret
  constexpr std::string_view kReopen = "-----BEGIN PRIVATE KEY-----\n";
  for (std::size_t back = lines + 1;; back *= 2) {
    std::size_t from = joined.size();
    for (std::size_t k = 0, end = joined.size(); k < back && from > lead; ++k) {
      const std::size_t nl = joined.line_feed_before(end);
      from = nl == std::string_view::npos ? lead : std::max(nl + 1, lead);
      end = nl;
    }
    KeyBlockFollower keys;
    joined.feed(keys, 0, from);
    std::string window(keys.open() ? kReopen : std::string_view());
    joined.append_to(window, from);
    const std::string cleaned = redact(strip_control_sequences(window));
    bool reached_start = false;
    TailLines tail = tail_of_text(trim_end_view(cleaned), lines, reached_start);
    if (!reached_start || from <= lead) return tail;
  }
}

}  // namespace

std::string proc_output_tail(const CmdOutput& output, std::size_t lines) {
  const JoinedOutput joined(trim_end_view(output.stdout_text), trim_end_view(output.stderr_text));
  const std::size_t lead = joined.first_shown();
  if (lines == 0 || lead >= joined.size()) return {};
  // Usually only the lines shown are cleaned and redacted, each on its own:
  // no token spans a line. That holds unless a private-key block reaches
  // into them, which the redactor replaces whole across lines.
  TailLines tail = tail_by_lines(joined, lead, lines);
  KeyBlockFollower keys;
  joined.feed(keys, 0, tail.from);
  const bool open_before = keys.open();
  const auto markers_before = keys.markers_seen();
  joined.feed(keys, tail.from, joined.size());
  if (open_before || keys.markers_seen() != markers_before) tail = tail_of_window(joined, lead, lines);
  std::string text;
  if (tail.earlier) text = "[… earlier lines cut]\n";
  for (auto it = tail.kept.rbegin(); it != tail.kept.rend(); ++it) {
    if (it != tail.kept.rbegin()) text.push_back('\n');
    text += *it;
  }
  return redact(text);
}

}  // namespace kest
