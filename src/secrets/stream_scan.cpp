#include "secrets/stream_scan.hpp"

#include <algorithm>
#include <cstring>

#include "redact/redact.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace {

// A token split where a long line's part ends lies whole in the next part,
// which starts this far before that end.
constexpr std::size_t kLongLineOverlap = 64 * 1024;

constexpr std::string_view kGenericKind = "generic_secret_assignment";

}  // namespace

SecretsStreamScan::SecretsStreamScan(std::string file, ScanReport& report, std::size_t window)
    : file_(std::move(file)),
      report_(report),
      window_(std::max<std::size_t>(window, 2)),
      overlap_(std::min(kLongLineOverlap, window_ / 2)) {
  if (auto kind = secrets_sensitive_file_kind(file_)) report_.findings.push_back(Finding{file_, 0, std::string(*kind)});
}

void SecretsStreamScan::feed(std::string_view bytes) {
  if (binary_ || bytes.empty()) return;
  if (form_ == Form::unknown) {
    // The byte-order mark, when there is one, is the first two bytes.
    head_.append(bytes);
    if (head_.size() < 2) return;
    const auto b0 = static_cast<unsigned char>(head_[0]);
    const auto b1 = static_cast<unsigned char>(head_[1]);
    form_ = b0 == 0xFF && b1 == 0xFE ? Form::utf16_le : b0 == 0xFE && b1 == 0xFF ? Form::utf16_be : Form::plain;
    const std::string head = std::move(head_);
    head_.clear();
    if (form_ == Form::plain) {
      take_text(head);
    } else {
      decode_utf16(std::string_view(head).substr(2));
    }
    return;
  }
  if (form_ == Form::plain) {
    take_text(bytes);
  } else {
    decode_utf16(bytes);
  }
}

void SecretsStreamScan::finish() {
  if (form_ == Form::unknown) {
    form_ = Form::plain;
    take_text(head_);
  } else if (form_ != Form::plain && !binary_) {
    // What no unit completes: a high surrogate, then a last odd byte.
    std::string rest;
    if (high_ != 0) utf8_append(rest, 0xFFFD);
    if (odd_) utf8_append(rest, 0xFFFD);
    take_text(rest);
  }
  if (!decided_) decide();
  if (binary_) {
    report_.skipped.push_back(Json{{"file", file_}, {"reason", std::string(kSkipBinary)}});
    return;
  }
  scan(true);
  ++report_.files_scanned;
}

// As secrets_text_of decodes: a surrogate pair is one character, an
// unpaired surrogate U+FFFD.
void SecretsStreamScan::decode_utf16(std::string_view bytes) {
  const bool little = form_ == Form::utf16_le;
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2 + 4);
  const auto put = [&](char32_t c) {
    if (high_ != 0) {
      if (c >= 0xDC00 && c <= 0xDFFF) {
        utf8_append(out, 0x10000 + ((high_ - 0xD800) << 10) + (c - 0xDC00));
        high_ = 0;
        return;
      }
      utf8_append(out, 0xFFFD);
      high_ = 0;
    }
    if (c >= 0xD800 && c <= 0xDBFF) {
      high_ = c;
      return;
    }
    utf8_append(out, c >= 0xDC00 && c <= 0xDFFF ? char32_t{0xFFFD} : c);
  };
  const auto unit = [little](unsigned char a, unsigned char b) -> char32_t {
    return little ? a | (b << 8) : (a << 8) | b;
  };
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  if (odd_ && !bytes.empty()) {
    put(unit(odd_byte_, p[0]));
    odd_ = false;
    i = 1;
  }
  for (; i + 1 < bytes.size(); i += 2) put(unit(p[i], p[i + 1]));
  if (i < bytes.size()) {
    odd_ = true;
    odd_byte_ = p[i];
  }
  take_text(out);
}

void SecretsStreamScan::take_text(std::string_view text) {
  if (binary_) return;
  text_.append(text);
  if (!decided_) {
    if (text_.size() < kSecretsBinaryProbeBytes) return;
    decide();
    if (binary_) return;
  }
  if (text_.size() >= window_) scan(false);
}

void SecretsStreamScan::decide() {
  decided_ = true;
  binary_ = std::memchr(text_.data(), 0, std::min(text_.size(), kSecretsBinaryProbeBytes)) != nullptr;
  if (binary_) std::string().swap(text_);
}

// Scans what is held once it reaches the window (all of it when `last`):
// the whole lines, then, when one line alone fills the window, that line's
// part.
void SecretsStreamScan::scan(bool last) {
  while (true) {
    if (in_long_line_) {
      const std::size_t nl = text_.find('\n');
      if (nl != std::string::npos || last) {
        scan_part(std::string_view(text_).substr(0, nl), true);
        end_long_line();
        text_.erase(0, nl == std::string::npos ? text_.size() : nl + 1);
        if (nl == std::string::npos) return;
        ++line_;
        continue;
      }
      if (text_.size() >= window_) {
        scan_part(text_, false);
        text_.erase(0, text_.size() - overlap_);
      }
      return;
    }
    if (last) {
      scan_lines(text_);
      text_.clear();
      return;
    }
    if (text_.size() < window_) return;
    std::size_t nl = text_.rfind('\n');
    if (nl != std::string::npos) {
      // A line holding the allow marker goes with the line after it: a
      // marker above a key block's begin line marks the block, and the
      // two must be scanned together.
      const std::size_t before = nl == 0 ? std::string::npos : text_.rfind('\n', nl - 1);
      if (before != std::string::npos &&
          std::string_view(text_).substr(before + 1, nl - before).find(kAllowSecretMarker) != std::string_view::npos)
        nl = before;
      scan_lines(std::string_view(text_).substr(0, nl + 1));
      text_.erase(0, nl + 1);
      continue;
    }
    in_long_line_ = true;
    scan_part(text_, false);
    text_.erase(0, text_.size() - overlap_);
    return;
  }
}

void SecretsStreamScan::scan_lines(std::string_view text) {
  if (text.empty()) return;
  FindingList found;
  secrets_scan_text(text, file_, found);
  for (const Finding& f : found) report_.findings.push_back(Finding{f.file, f.line + line_ - 1, f.kind});
  report_.findings.count_more(found.total() - found.kept().size());
  line_ += static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

// One part of a long line, which overlaps the part before it by `overlap_`
// bytes. A span is taken from the part in which it starts before the
// overlap with the next part (the last part takes all of its own), so that
// each is taken once and whole.
void SecretsStreamScan::scan_part(std::string_view part, bool last_of_line) {
  if (long_allowed_ || part.find(kAllowSecretMarker) != std::string_view::npos) {
    long_allowed_ = true;
    return;
  }
  const std::size_t taken_before = last_of_line ? part.size() : part.size() - overlap_;
  for (const SecretSpan& span : redact_find_line_spans(part)) {
    if (span.start >= taken_before) break;
    // Neighbouring spans of one kind make one finding.
    if (long_kinds_.empty() || long_kinds_.back() != span.kind) long_kinds_.push_back(span.kind);
  }
  if (long_kinds_.empty() && !long_generic_) {
    std::string_view line = part;
    if (last_of_line && line.ends_with('\r')) line.remove_suffix(1);
    long_generic_ = secrets_generic_assignment(line).has_value();
  }
}

void SecretsStreamScan::end_long_line() {
  if (!long_allowed_) {
    if (long_kinds_.empty() && long_generic_) long_kinds_.push_back(kGenericKind);
    for (const auto kind : long_kinds_) report_.findings.push_back(Finding{file_, line_, std::string(kind)});
  }
  long_kinds_.clear();
  long_generic_ = false;
  long_allowed_ = false;
  in_long_line_ = false;
}

}  // namespace kest
