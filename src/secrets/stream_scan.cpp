#include "secrets/stream_scan.hpp"

#include <algorithm>

#include "util/utf8.hpp"

namespace kest {

SecretsContentScan::SecretsContentScan(const std::string& file, FindingList& out, std::size_t window)
    : lines_(file, out, window) {}

void SecretsContentScan::feed(std::string_view bytes, bool last) {
  if (finished_) return;
  finished_ = last;
  if (form_ == Form::unknown) {
    // A byte-order mark, when there is one, is the first two bytes.
    std::string first = std::move(head_);
    head_.clear();
    const std::size_t take = std::min(bytes.size(), 2 - first.size());
    first.append(bytes.substr(0, take));
    if (first.size() < 2 && !last) {
      head_ = std::move(first);
      return;
    }
    if (first == "\xFF\xFE" || first == "\xFE\xFF") {
      form_ = first[0] == '\xFF' ? Form::utf16_le : Form::utf16_be;
      bytes.remove_prefix(take);
    } else {
      form_ = Form::plain;
      // Bytes held from before go first; a file read at once is not copied.
      if (first.size() > take) {
        take_text(first, false);
        bytes.remove_prefix(take);
      }
    }
  }
  if (form_ == Form::plain) {
    take_text(bytes, last);
  } else {
    decode_utf16(bytes, last);
  }
}

bool SecretsContentScan::finish() {
  if (!finished_) feed({}, true);
  return !binary_;
}

// A surrogate pair is one character, an unpaired surrogate U+FFFD; at the
// end, what no unit completes: a high surrogate, then a last odd byte.
void SecretsContentScan::decode_utf16(std::string_view bytes, bool last) {
  if (binary_) return;
  const bool little = form_ == Form::utf16_le;
  std::string& out = decoded_;
  out.clear();
  out.reserve(bytes.size() + bytes.size() / 2 + 8);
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
  if (last) {
    if (high_ != 0) utf8_append(out, 0xFFFD);
    if (odd_) utf8_append(out, 0xFFFD);
    high_ = 0;
    odd_ = false;
  }
  take_text(out, last);
}

// Nothing is scanned before the first 8192 bytes of text (or all of a
// shorter one) are known to hold no NUL: a byte-order mark in front of
// binary data does not make it text.
void SecretsContentScan::take_text(std::string_view text, bool last) {
  if (binary_) return;
  if (!decided_) {
    if (head_.empty() && (text.size() >= kSecretsBinaryProbeBytes || last)) {
      decided_ = true;
      binary_ = text.substr(0, kSecretsBinaryProbeBytes).find('\0') != std::string_view::npos;
      if (!binary_) lines_.feed(text, last);
      return;
    }
    head_.append(text);
    if (head_.size() < kSecretsBinaryProbeBytes && !last) return;
    decided_ = true;
    binary_ = std::string_view(head_).substr(0, kSecretsBinaryProbeBytes).find('\0') != std::string_view::npos;
    const std::string head = std::move(head_);
    head_ = std::string();
    if (!binary_) lines_.feed(head, last);
    return;
  }
  lines_.feed(text, last);
}

bool secrets_scan_content(std::string_view bytes, const std::string& file, FindingList& out) {
  SecretsContentScan scan(file, out);
  scan.feed(bytes, true);
  return scan.finish();
}

SecretsStreamScan::SecretsStreamScan(std::string file, ScanReport& report, std::size_t window)
    : file_(std::move(file)), report_(report), content_(file_, report.findings, window) {
  secrets_name_findings(file_, report_.findings);
}

void SecretsStreamScan::finish() {
  if (!content_.finish()) {
    report_.skipped.push_back(Json{{"file", file_}, {"reason", std::string(kSkipBinary)}});
    return;
  }
  ++report_.files_scanned;
}

}  // namespace kest
