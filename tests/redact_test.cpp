#include "redact/redact.hpp"

#include <gtest/gtest.h>

#include "support/tokens.hpp"

namespace kest {
namespace {

using test::fake_token;

const std::string R = "[REDACTED]";

std::string upper_filler(std::size_t n) { return fake_token("", n, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"); }

TEST(Redact, EveryRowMatchesAtItsBoundsAndNotBeyond) {
  for (const auto& rule : TOKEN_RULES) {
    const std::string_view alphabet = rule.cls == redact_is_upper_alnum ? "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                                                       : "aB3dE5gH7jK9mN1pQ";
    const auto min_tok = fake_token(rule.prefix, rule.min_chars, alphabet);
    const auto max_tok = fake_token(rule.prefix, rule.max_chars, alphabet);
    const auto short_tok = fake_token(rule.prefix, rule.min_chars - 1, alphabet);
    const auto long_tok = fake_token(rule.prefix, rule.max_chars + 1, alphabet);
    EXPECT_EQ(redact("x " + min_tok + " y"), "x " + R + " y") << rule.prefix;
    EXPECT_EQ(redact("x " + max_tok + " y"), "x " + R + " y") << rule.prefix;
    // Outside the bounds this row does not match (a shorter row may: the
    // short Anthropic-prefixed key is still an OpenAI-style key); a run that
    // is too long is never cut down, not even in part.
    for (const auto& tok : {short_tok, long_tok}) {
      for (const auto& span : redact_find_spans("x " + tok + " y"))
        EXPECT_FALSE(span.start == 2 && span.kind == rule.kind) << rule.prefix << " " << tok.size();
    }
    if (rule.prefix != "sk-ant-") {
      EXPECT_TRUE(redact("x " + short_tok + " y") == "x " + short_tok + " y") << rule.prefix;
      EXPECT_TRUE(redact("x " + long_tok + " y") == "x " + long_tok + " y") << rule.prefix;
    }
  }
}

TEST(Redact, KindsAndSpansAreReported) {
  const auto gh = test::fake_github_token();
  const auto spans = redact_find_spans("t=" + gh + ";");
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0], (SecretSpan{"github_token", 2, 2 + gh.size()}));

  // The Anthropic prefix wins over the shorter OpenAI-style prefix.
  const auto ant = fake_token("sk-ant-", 40);
  const auto s2 = redact_find_spans(ant);
  ASSERT_EQ(s2.size(), 1u);
  EXPECT_EQ(s2[0].kind, "anthropic_key");
}

TEST(Redact, WordBoundaryBeforeThePrefix) {
  const auto tok = test::fake_github_token();
  struct Case {
    std::string before;
    bool redacted;
  };
  const Case cases[] = {
      {"", true}, {" ", true}, {"=", true}, {"\"", true}, {"(", true}, {":", true},
      {"\xC3\xA9", true},  // a non-ASCII letter is not a word character here
      {"a", false}, {"Z", false}, {"7", false}, {"_", false},
  };
  for (const auto& c : cases) {
    const std::string text = c.before + tok;
    EXPECT_EQ(redact(text) == c.before + R, c.redacted) << testing::PrintToString(c.before);
  }
}

TEST(Redact, RunStopsAtFirstCharacterOutsideTheClass) {
  const auto tok = fake_token("npm_", 36);
  EXPECT_EQ(redact(tok + "-rest of line"), R + "-rest of line");
  // An alnum row's run ends at an underscore; the rest stays visible.
  const auto gh = test::fake_github_token();
  EXPECT_EQ(redact(gh + "_tail"), R + "_tail");
  // Fixed-length rows match exactly that length only.
  EXPECT_EQ(redact(fake_token("npm_", 37)), fake_token("npm_", 37));
  const auto aws = "AKIA" + upper_filler(16);
  EXPECT_EQ(redact(aws), R);
  EXPECT_EQ(redact(aws + "Q"), aws + "Q");
  EXPECT_EQ(redact("AKIA" + upper_filler(15) + "a"), "AKIA" + upper_filler(15) + "a");
}

TEST(Redact, BearerCredentials) {
  const auto value = fake_token("", 24, "abcXYZ019-._~+/=");
  EXPECT_EQ(redact("Authorization: Bearer " + value), "Authorization: " + R);
  // A bearer value that is itself a known token keeps the scheme word visible.
  const auto gh = test::fake_github_token();
  EXPECT_EQ(redact("Authorization: Bearer " + gh), "Authorization: Bearer " + R);
  EXPECT_EQ(redact("Bearer short"), "Bearer short");
}

TEST(Redact, SeveralTokensInOneLineEachReplacedInOrder) {
  const auto a = test::fake_github_token();
  const auto b = fake_token("xoxb-", 20);
  const auto c = fake_token("AIza", 35);
  EXPECT_EQ(redact(a + " and " + b + ", then " + c + "."), R + " and " + R + ", then " + R + ".");
  const auto spans = redact_find_spans(a + " " + b);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_LT(spans[0].start, spans[1].start);
}

TEST(Redact, TextWithoutSecretsIsUnchanged) {
  for (std::string text : {"", "ghp_", "sk-", "plain text with sk-short and ghp_ and Bearer x",
                           "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----"}) {
    EXPECT_EQ(redact(text), text);
    EXPECT_TRUE(redact_find_spans(text).empty()) << text;
  }
}

TEST(Redact, PrivateKeyHeaderSpan) {
  const std::string key = "-----BEGIN RSA PRIVATE KEY-----";
  const std::string text = "pre\n" + key + "\nMIIEabc\n-----END RSA PRIVATE KEY-----\n";
  const auto spans = redact_find_spans(text);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0], (SecretSpan{"private_key", 4, 4 + key.size()}));

  // Only the first header is reported by the span finder; a public key or a
  // certificate header is passed over and the search goes on.
  const std::string two = "-----BEGIN PUBLIC KEY-----\n-----BEGIN PRIVATE KEY-----\n-----BEGIN EC PRIVATE KEY-----";
  const auto s2 = redact_find_spans(two);
  ASSERT_EQ(s2.size(), 1u);
  EXPECT_EQ(s2[0].start, two.find("-----BEGIN PRIVATE"));

  for (std::string bad : {"-----BEGIN PRIVATE KEY----", "-----BEGIN PRIVATE KEY-x---", "-----BEGIN PRIVATE KEY -x",
                          "-----BEGIN private KEY-----", "-----BEGIN -----"})
    EXPECT_TRUE(redact_find_spans(bad).empty()) << bad;
}

// The per-line search of a whole text equals one search per line, offsets
// shifted; unlike a whole-text search it reports a key header on every line.
TEST(Redact, LineSpansEqualOneSearchPerLine) {
  const std::string begin = std::string("-----BEGIN") + " ";
  const std::string key = begin + "EC PRIVATE" + " KEY-----";
  const auto gh = test::fake_github_token();
  const auto npm = fake_token("npm_", 36);
  const auto aws = fake_token("AKIA", 16, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");  // letters only: also a key label
  const std::vector<std::string> lines = {
      key,
      "x " + key + " " + key,                        // one header per line
      begin + "PUBLIC KEY----- then " + key,         // the first header that forms one
      begin + aws + " PRIVATE KEY-----",             // a header overlapping a token: none
      gh + gh + "\r",                                 // a carriage return ends the run
      "t=" + npm + ";" + gh + " " + gh,
      "",
      "Bearer " + fake_token("", 30, "abcDEF123-._~+/") + "\r",
      "plain line without anything",
      key + "\r",
  };
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  text += "tail " + key;  // a last line without a line feed
  std::vector<SecretSpan> expected;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    for (auto span : redact_find_spans(std::string_view(text).substr(start, end - start))) {
      span.start += start;
      span.end += start;
      expected.push_back(span);
    }
    start = end + 1;
  }
  const auto got = redact_find_line_spans(text);
  EXPECT_EQ(got, expected);
  std::size_t keys = 0;
  for (const auto& span : got) keys += span.kind == "private_key";
  EXPECT_EQ(keys, 5u);
  EXPECT_EQ(redact_find_spans(text).size(), got.size() - keys + 1);
}

// The search looks at many positions at a time; every rule's prefix must be
// found wherever it falls in such a block, and near the end of the text.
TEST(Redact, EveryPrefixIsFoundAtEveryAlignment) {
  std::string body;
  std::vector<SecretSpan> placed;
  for (const auto& rule : TOKEN_RULES) {
    const std::string_view alphabet = rule.cls == redact_is_upper_alnum ? "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                                                       : "aB3dE5gH7jK9mN1pQ";
    const auto tok = fake_token(rule.prefix, rule.min_chars, alphabet);
    body += " . ";
    placed.push_back(SecretSpan{rule.kind, body.size(), body.size() + tok.size()});
    body += tok;
  }
  const std::string key = std::string("-----BEGIN") + " PRIVATE" + " KEY-----";
  body += "\n";
  placed.push_back(SecretSpan{"private_key", body.size(), body.size() + key.size()});
  body += key;
  for (std::size_t lead = 0; lead < 70; ++lead) {
    for (const std::size_t tail : {std::size_t{0}, std::size_t{1}, std::size_t{17}, std::size_t{40}}) {
      const std::string text = std::string(lead, ' ') + body + std::string(tail, ' ');
      std::vector<SecretSpan> expected;
      for (auto span : placed) {
        span.start += lead;
        span.end += lead;
        expected.push_back(span);
      }
      ASSERT_EQ(redact_find_spans(text), expected) << "lead " << lead << " tail " << tail;
      ASSERT_EQ(redact_find_line_spans(text), expected) << "lead " << lead << " tail " << tail;
    }
  }
}

TEST(Redact, WholePrivateKeyBlocksAreRemoved) {
  const std::string block1 = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXkt\nAAAA\n-----END OPENSSH PRIVATE KEY-----";
  const std::string block2 = "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBg\n-----END PRIVATE KEY-----";
  EXPECT_EQ(redact("a\n" + block1 + "\nb\n" + block2 + "\nc"), "a\n" + R + "\nb\n" + R + "\nc");
  // No end line: everything after the begin line goes.
  EXPECT_EQ(redact("x -----BEGIN EC PRIVATE KEY-----\nsecretbody\nmore"), "x " + R);
  // A certificate's end line does not close a key block.
  EXPECT_EQ(redact("-----BEGIN PRIVATE KEY-----\nbody\n-----END CERTIFICATE-----\nrest"), R);
  // A token inside a block is covered by the block's one replacement.
  const auto gh = test::fake_github_token();
  EXPECT_EQ(redact("-----BEGIN PRIVATE KEY-----\n" + gh + "\n-----END PRIVATE KEY-----!"), R + "!");
}

TEST(Redact, LongRunsOfPrefixesStayLinearAndUnmatched) {
  // Every "sk-" but the last few starts a run far too long to match; the
  // last ones, whose runs fit the bounds, are found.
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "sk-";
  const auto out = redact(text);
  EXPECT_TRUE(out.compare(0, 3000, text, 0, 3000) == 0);
  EXPECT_TRUE(out.ends_with("[REDACTED]"));
  std::string begins;
  for (int i = 0; i < 10000; ++i) begins += "-----BEGIN ";
  EXPECT_TRUE(redact(begins) == begins);
}


// Text that was escaped once already shows a line feed as a backslash and a
// letter; an escape right before a prefix is a word boundary, in the span
// finder and so in the scanner.
TEST(Redact, EscapesBeforeAPrefixAreWordBoundaries) {
  const auto gh = test::fake_github_token();
  const std::string bounded[] = {"\\n", "\\t", "\\r", "\\0", "\\b", "\\f", "\\\"", "\\\\", "\\/",
                                 "\\x4F", "\\xa0", "\\u00e9", "\\u0041", "%3A", "%22", "%20", "%2f"};
  for (const auto& escape : bounded) {
    EXPECT_EQ(redact("user" + escape + gh), "user" + escape + R) << escape;
    EXPECT_EQ(redact_find_line_spans("a\n{\"auth\":\"user" + escape + gh + "\"}").size(), 1u) << escape;
  }
  // A letter or digit that ends no escape still glues the token to a word.
  const std::string glued[] = {"n", "\\q", "\\x4", "\\xG1", "\\u041", "\\v00A1", "%3", "%G0", "1"};
  for (const auto& before : glued) EXPECT_EQ(redact("user" + before + gh), "user" + before + gh) << before;
  // The AWS row, whose run is upper-case, behind a percent escape of a capital.
  const auto aws = "AKIA" + upper_filler(16);
  EXPECT_EQ(redact("id%3D" + aws), "id%3D" + R);
}

TEST(Redact, BearerSchemeInAnyCaseAndBehindAnyBlanks) {
  const auto value = fake_token("", 24, "abcXYZ019-._~+/=");
  for (const std::string scheme : {"Bearer ", "bearer ", "BEARER ", "bEaReR ", "Bearer  ", "Bearer\t", "bearer \t "})
    EXPECT_EQ(redact("Authorization: " + scheme + value + " end"), "Authorization: " + R + " end") << scheme;
  const auto gh = test::fake_github_token();
  EXPECT_EQ(redact("authorization: BEARER\t" + gh), "authorization: BEARER\t" + R);
  // A blank is needed, the value keeps its bounds, and a glued word is no scheme.
  for (const std::string& text : {"Bearer" + value, "bearer\n" + value, std::string("BEARER short"), "xbearer " + value,
                                 "Bearer " + value + std::string(4096, 'a')})
    EXPECT_EQ(redact(text), text) << text.substr(0, 40);
  const auto spans = redact_find_spans("h: BeArEr  " + value);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0], (SecretSpan{"bearer_token", 3, 11 + value.size()}));
}

TEST(Redact, PgpPrivateKeyBlocks) {
  const std::string armour = std::string("PGP PRIVATE") + " KEY BLOCK-----";
  const std::string begin = "-----BEGIN " + armour;
  const std::string block = begin + "\nVersion: x\n\nlQdGBGVzdGtleQ\n=AbCd\n-----END " + armour;
  EXPECT_EQ(redact("key:\n" + block + "\nafter"), "key:\n" + R + "\nafter");
  const auto spans = redact_find_spans("x " + block);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0], (SecretSpan{"private_key", 2, 2 + begin.size()}));
  // A public key block stays.
  const std::string pub = std::string("-----BEGIN PGP PUBLIC") + " KEY BLOCK-----\nmQINBF\n-----END PGP PUBLIC KEY BLOCK-----";
  EXPECT_EQ(redact(pub), pub);
}

}  // namespace
}  // namespace kest
