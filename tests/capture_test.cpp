// What a captured run keeps of a stream: all of it up to the limit, past it
// the beginning and the end with a marker between, whatever pieces the
// stream arrives in, and never a part of a token or of a key's body that the
// redactor would no longer recognise.

#include "proc/capture.hpp"
#include "proc/cmd.hpp"

#include <gtest/gtest.h>

#include "redact/redact.hpp"
#include "support/tokens.hpp"

namespace kest {
namespace {

// Small enough to cut in a test: 1500 bytes of beginning, 100 of end.
constexpr std::size_t kLimit = 1600;
constexpr std::size_t kHead = 1500;
constexpr std::size_t kEnd = 100;

const std::string kKeyBody = "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7";

// Feeds `stream` in pieces of `piece` bytes (the last may be shorter).
CapturedStream capture(std::string_view stream, std::size_t piece, std::size_t limit = kLimit) {
  OutputCapture out(limit);
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    const auto part = stream.substr(at, piece);
    out.append(part.data(), part.size());
  }
  return out.take();
}

std::string lines(int from, int to, std::string_view word = "line") {
  std::string text;
  for (int i = from; i <= to; ++i) text += std::string(word) + " " + std::to_string(i) + "\n";
  return text;
}

// What a cut stream without key blocks keeps: the beginning up to its last
// line end, the marker, the end from its first line start.
std::string expected_cut(std::string_view stream) {
  const std::string_view head = stream.substr(0, kHead);
  const std::string_view kept_head = head.substr(0, head.rfind('\n') + 1);
  std::string_view end = stream.substr(stream.size() - kEnd);
  end.remove_prefix(end.find('\n') + 1);
  return std::string(kept_head) + "[… " + std::to_string(stream.size() - kept_head.size() - end.size()) +
         " bytes cut]\n" + std::string(end);
}

TEST(OutputCapture, KeepsAStreamWholeUpToTheLimit) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kHead, kLimit}) {
    const std::string stream(size, 'x');
    const auto kept = capture(stream, 7);
    EXPECT_FALSE(kept.cut) << size;
    EXPECT_EQ(kept.bytes, stream) << size;
  }
  const auto over = capture(std::string(kLimit + 1, 'x'), kLimit + 1);
  EXPECT_TRUE(over.cut);
}

TEST(OutputCapture, PastTheLimitKeepsTheBeginningAndTheEndInWhateverPieces) {
  const std::string stream = lines(1, 3000);
  const std::string expected = expected_cut(stream);
  EXPECT_TRUE(expected.starts_with("line 1\nline 2\n"));
  EXPECT_TRUE(expected.ends_with("line 3000\n"));
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, kEnd - 1, kEnd, kEnd + 1, kLimit, stream.size()}) {
    const auto kept = capture(stream, piece);
    EXPECT_TRUE(kept.cut) << piece;
    EXPECT_EQ(kept.bytes, expected) << piece;
  }
  // The usual limit: 16 MiB of which the last MiB is the end.
  const std::string big = lines(1, 3'000'000);
  const auto kept = capture(big, 65536, kOutputKeptBytes);
  EXPECT_TRUE(kept.cut);
  EXPECT_LE(kept.bytes.size(), kOutputKeptBytes + 64);
  EXPECT_TRUE(kept.bytes.starts_with("line 1\n"));
  EXPECT_TRUE(kept.bytes.ends_with("line 3000000\n"));
}

// A token that a cut splits would be shown in part, unrecognised: the lines
// a cut falls into are dropped whole.
TEST(OutputCapture, ACutNeverSplitsAToken) {
  const std::string token = test::fake_github_token();
  // The beginning ends in the middle of one token, the end starts in the
  // middle of another (56 bytes of "tail" lines after it).
  std::string stream(kHead - 20, 'a');
  stream += "\nkey " + token + "\n";
  stream += lines(1, 300);
  stream += "key " + token + " middle\n";
  stream += lines(1, 8, "tail");
  const auto kept = capture(stream, 13);
  ASSERT_TRUE(kept.cut);
  EXPECT_EQ(kept.bytes.find(token.substr(0, 8)), std::string::npos) << kept.bytes;
  EXPECT_EQ(kept.bytes.find(token.substr(token.size() - 8)), std::string::npos) << kept.bytes;
  EXPECT_TRUE(kept.bytes.ends_with("]\ntail 1\n" + lines(2, 8, "tail"))) << kept.bytes;

  // Without a line end in it, a part is dropped whole.
  const auto no_lines = capture(std::string(3 * kLimit, 'z'), 100);
  EXPECT_EQ(no_lines.bytes, "[… 4800 bytes cut]\n");
}

// A private-key block that a cut passes through keeps no line of its body:
// it shows as the redactor shows a whole block.
TEST(OutputCapture, AKeyBlockThatACutPassesThroughShowsRedacted) {
  const std::string begin = "-----BEGIN RSA PRIVATE KEY-----\n";  // kest:allow-secret
  const std::string end_line = "-----END RSA PRIVATE KEY-----\n";
  std::string body;
  for (int i = 0; i < 10; ++i) body += kKeyBody + std::to_string(i) + "\n";
  struct Case {
    const char* name;
    std::string stream;
    std::string kept_end;  // what the end part shows after the marker line
    bool head_redacted;    // the beginning ends with the block's "[REDACTED]"
  };
  const std::string filler = lines(1, 200);
  const Case cases[] = {
      // Begun in the dropped middle, ended in the kept end.
      {"middle to end", filler + begin + body + end_line + "after\n", "[REDACTED]\nafter\n", false},
      // Begun in the middle, never ended.
      {"middle, open", filler + begin + body + body, "[REDACTED]", false},
      // Begun in the beginning, ended in the middle.
      {"beginning to middle", std::string(kHead - 100, '.') + "\n" + begin + body + end_line + filler,
       lines(190, 200), true},
      // Begun in the beginning, through the middle, ended in the end.
      {"beginning to end", std::string(kHead - 100, '.') + "\n" + begin + body + body + body + end_line + "after\n",
       "[REDACTED]\nafter\n", true},
  };
  for (const auto& c : cases) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{64}, c.stream.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      const auto kept = capture(c.stream, piece);
      ASSERT_TRUE(kept.cut);
      EXPECT_EQ(kept.bytes.find(kKeyBody), std::string::npos) << kept.bytes;
      const auto marker_end = kept.bytes.find(" bytes cut]\n");
      ASSERT_NE(marker_end, std::string::npos);
      EXPECT_EQ(kept.bytes.substr(marker_end + 12), c.kept_end);
      const std::string head = kept.bytes.substr(0, kept.bytes.rfind("[… ", marker_end));
      EXPECT_EQ(head.ends_with("[REDACTED]\n"), c.head_redacted) << head;
      // What is printed of it (through the redactor) shows no body either.
      EXPECT_EQ(redact(kept.bytes).find(kKeyBody), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace kest
