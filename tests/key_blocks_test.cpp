// Following private-key blocks through a text read in pieces: where the
// redactor would replace a block, the follower says a block is open.

#include "redact/key_blocks.hpp"

#include <gtest/gtest.h>

#include "redact/redact.hpp"

namespace kest {
namespace {

struct Followed {
  bool open;
  std::uint64_t open_since;
  std::uint64_t markers;
};

Followed follow(std::string_view text, std::size_t piece) {
  KeyBlockFollower keys;
  for (std::size_t at = 0; at < text.size(); at += piece) keys.feed(text.substr(at, piece));
  return {keys.open(), keys.open_since(), keys.markers_seen()};
}

TEST(KeyBlockFollower, OpensAndClosesAsTheRedactorReadsBlocks) {
  struct Case {
    std::string text;
    bool open;
    std::uint64_t open_since;  // when open
    std::uint64_t markers;
  };
  const Case cases[] = {
      {"plain text\n--- a rule ---\n", false, 0, 0},
      {"x\n-----BEGIN RSA PRIVATE KEY-----\nbody\n", true, 2, 1},  // kest:allow-secret
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nbody\n-----END OPENSSH PRIVATE KEY-----\nafter", false, 0, 2},  // kest:allow-secret
      {"-----BEGIN PGP PRIVATE KEY BLOCK-----\nbody", true, 0, 1},  // kest:allow-secret
      // Not private keys, or not quite the boundary text.
      {"-----BEGIN CERTIFICATE-----\nbody\n", false, 0, 0},
      {"-----BEGIN PRIVATE KEY -----\n----BEGIN PRIVATE KEY-----\n-----BEGIN private KEY-----\n", false, 0, 0},
      // More dashes before or after still count.
      {"--------BEGIN EC PRIVATE KEY--------\n", true, 3, 1},  // kest:allow-secret
      // Colour sequences are gone before the redactor reads the text; an
      // introducer that no letter ends is text and breaks the boundary.
      {"--\x1b[1m---BEGIN PRIV\x1b[0mATE KEY-----\n", true, 0, 1},
      {"^[[31m-----BEGIN PRIVATE KEY-----^[[0m\n", true, 6, 1},  // kest:allow-secret
      {"-----BEGIN PRIV\x1b[12!ATE KEY-----\n", false, 0, 0},
      // The first end line closes; a second begin inside the block is body.
      {"-----BEGIN PRIVATE KEY-----\n-----BEGIN PRIVATE KEY-----\n-----END PRIVATE KEY-----\n", false, 0, 3},  // kest:allow-secret
      // An end line without a block before it opens nothing.
      {"-----END PRIVATE KEY-----\nafter\n", false, 0, 1},
      // The closing dashes of a begin line may start its end line...
      {"-----BEGIN PRIVATE KEY-----END PRIVATE KEY-----", false, 0, 2},  // kest:allow-secret
      // ...but a begin line that starts inside the end line of an open
      // block belongs to that block...
      {"-----BEGIN PRIVATE KEY-----\nb\n-----END PRIVATE KEY-----BEGIN PRIVATE KEY-----\n", false, 0, 3},  // kest:allow-secret
      // ...unlike one after an end line that closed nothing.
      {"-----END PRIVATE KEY-----BEGIN PRIVATE KEY-----\n", true, 20, 2},  // kest:allow-secret
  };
  for (const auto& c : cases) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, c.text.size()}) {
      const auto got = follow(c.text, piece);
      EXPECT_EQ(got.open, c.open) << testing::PrintToString(c.text) << " in pieces of " << piece;
      if (c.open) {
        EXPECT_EQ(got.open_since, c.open_since) << testing::PrintToString(c.text);
      }
      EXPECT_EQ(got.markers, c.markers) << testing::PrintToString(c.text);
    }
    // The redactor agrees: text after an open block's begin is gone. (It
    // reads colour sequences as they are; the tail removes them first.)
    if (c.text.find('\x1b') != std::string::npos || c.text.find("^[[") != std::string::npos) continue;
    const std::string after = redact(c.text + "\nTAIL");
    EXPECT_EQ(after.find("TAIL") == std::string::npos, c.open) << testing::PrintToString(c.text);
  }
}

TEST(KeyBlockFollower, StopsRightAfterTheEndLineThatCloses) {
  const std::string text = "-----BEGIN PRIVATE KEY-----\nbody\n-----END PRIVATE KEY-----\nafter\n";  // kest:allow-secret
  KeyBlockFollower keys;
  const std::size_t read = keys.feed(text, true);
  EXPECT_FALSE(keys.open());
  EXPECT_EQ(text.substr(read), "\nafter\n");
  // Nothing open: the whole piece is read.
  EXPECT_EQ(keys.feed("more text", true), 9u);
}

}  // namespace
}  // namespace kest
