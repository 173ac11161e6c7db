#include "redact/redact.hpp"

#include <algorithm>
#include <cctype>
#include <random>

#include <gtest/gtest.h>

#include "support/tokens.hpp"

namespace kest {
namespace {

using test::fake_token;

const std::string R = "[REDACTED]";

std::string upper_filler(std::size_t n) { return fake_token("", n, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"); }

// The span finder as its rules read: every row on its own with a plain
// search, one position after another, then the first private-key header. The
// finder looks at many positions at a time and skips what it knows cannot
// match; it must find exactly this.
bool reference_word_byte(unsigned char c) { return std::isalnum(c) || c == '_'; }
bool reference_hex(unsigned char c) { return std::isxdigit(c) != 0; }
unsigned char reference_lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

bool reference_boundary(std::string_view t, std::size_t i) {
  if (i == 0 || !reference_word_byte(t[i - 1])) return true;
  const auto at = [&](std::size_t k) -> unsigned char { return i >= k ? t[i - k] : 0; };
  if (std::string_view("ntr0bf").find(static_cast<char>(at(1))) != std::string_view::npos && at(2) == '\\')
    return true;
  if (!reference_hex(at(1)) || !reference_hex(at(2))) return false;
  return at(3) == '%' || (at(3) == 'x' && at(4) == '\\') ||
         (reference_hex(at(3)) && reference_hex(at(4)) && at(5) == 'u' && at(6) == '\\');
}

std::vector<SecretSpan> reference_spans(std::string_view t) {
  std::vector<SecretSpan> spans;
  const auto overlaps = [&](std::size_t start, std::size_t end) {
    return std::any_of(spans.begin(), spans.end(), [&](const SecretSpan& s) { return start < s.end && s.start < end; });
  };
  for (const auto& rule : TOKEN_RULES) {
    // A scheme word ("Bearer ") matches in any case, its space as any blanks.
    const bool scheme = rule.prefix.back() == ' ';
    const std::string_view word = scheme ? rule.prefix.substr(0, rule.prefix.size() - 1) : rule.prefix;
    for (std::size_t i = 0; i + word.size() <= t.size();) {
      bool same = true;
      for (std::size_t k = 0; k < word.size(); ++k) {
        const auto a = static_cast<unsigned char>(t[i + k]);
        const auto b = static_cast<unsigned char>(word[k]);
        same = same && (scheme ? reference_lower(a) == reference_lower(b) : a == b);
      }
      std::size_t run_start = i + word.size();
      while (scheme && run_start < t.size() && (t[run_start] == ' ' || t[run_start] == '\t')) ++run_start;
      if (!same || (scheme && run_start == i + word.size())) {
        ++i;
        continue;
      }
      std::size_t end = run_start;
      while (end < t.size() && rule.cls(static_cast<unsigned char>(t[end]))) ++end;
      const std::size_t count = end - run_start;
      if (reference_boundary(t, i) && count >= rule.min_chars && count <= rule.max_chars && !overlaps(i, end))
        spans.push_back(SecretSpan{rule.kind, i, end});
      i = run_start;
    }
  }
  const std::string_view open = "-----BEGIN ";
  for (std::size_t p = t.find(open); p != std::string_view::npos; p = t.find(open, p + 1)) {
    std::size_t e = p + open.size();
    while (e < t.size() && (t[e] == ' ' || (t[e] >= 'A' && t[e] <= 'Z'))) ++e;
    const std::string_view label = t.substr(p + open.size(), e - p - open.size());
    const bool key = label.ends_with(std::string("PRIVATE") + " KEY") || label.ends_with("PRIVATE KEY BLOCK");
    if (!key || t.substr(e, 5) != "-----") continue;
    if (!overlaps(p, e + 5)) spans.push_back(SecretSpan{"private_key", p, e + 5});
    break;
  }
  std::stable_sort(spans.begin(), spans.end(),
                   [](const SecretSpan& a, const SecretSpan& b) { return a.start < b.start; });
  return spans;
}

// Random texts made of every row's prefix with runs at and around its bounds,
// the bytes that end runs or glue words, escapes, key header pieces and long
// runs of prefixes, at every alignment.
std::string random_text(std::mt19937& rng) {
  static const std::vector<std::string> glue = {
      " ", "\n", "\r\n", "\t", "=", "\"", "'", ":", "-", "_", ".", "/", "a", "Z", "9", "\\n", "\\t", "%4F", "%3a",
      "\\x4F", "\\u004f", "\\", "%", "\xc3\xa9", "\xff", std::string("-----BEGIN") + " ", "RSA PRIVATE KEY-----",
      std::string(" PRIVATE") + " KEY-----", "PUBLIC KEY-----", "PGP PRIVATE KEY BLOCK-----", "-----", "sk", "gh",
      "AKI", "bearer", "BEARER\t", "bEaReR  ", "--", "ci", "np", "xo", "py",
  };
  std::string text(rng() % 40, ' ');
  const int pieces = static_cast<int>(rng() % 24);
  for (int p = 0; p < pieces; ++p) {
    switch (rng() % 4) {
      case 0: {
        const auto& rule = TOKEN_RULES[rng() % TOKEN_RULES.size()];
        const std::size_t lengths[] = {rule.min_chars - 1, rule.min_chars, (rule.min_chars + rule.max_chars) / 2,
                                       rule.max_chars, rule.max_chars + 1, rng() % 12};
        const std::string_view alphabet = rng() % 2 ? "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                         : rng() % 2 ? "aB3dE5gH7jK9mN1pQ"
                                                     : "aB3-_~+/=.Q";
        text += fake_token(rule.prefix, lengths[rng() % 6], alphabet);
        break;
      }
      case 1: {
        const std::string_view prefix = TOKEN_RULES[rng() % TOKEN_RULES.size()].prefix;
        for (std::size_t k = rng() % 200; k > 0; --k) text += prefix;
        break;
      }
      default:
        text += glue[rng() % glue.size()];
        break;
    }
  }
  text.append(rng() % 40, rng() % 2 ? ' ' : 'x');
  return text;
}

// What `find` gives for each line of `text` taken on its own, with offsets
// into `text`.
std::vector<SecretSpan> line_by_line(std::string_view text, std::vector<SecretSpan> (*find)(std::string_view)) {
  std::vector<SecretSpan> out;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    for (auto span : find(text.substr(start, end - start))) {
      span.start += start;
      span.end += start;
      out.push_back(span);
    }
    start = end + 1;
  }
  return out;
}

TEST(Redact, EqualsAPlainSearchRuleByRule) {
  std::mt19937 rng(11);
  for (int round = 0; round < 4000; ++round) {
    const std::string text = random_text(rng);
    ASSERT_EQ(redact_find_spans(text), reference_spans(text)) << "round " << round;
    ASSERT_EQ(redact_find_line_spans(text), line_by_line(text, reference_spans)) << "round " << round;
  }
}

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
  const std::string key = "-----BEGIN RSA PRIVATE KEY-----";  // kest:allow-secret
  const std::string text = "pre\n" + key + "\nMIIEabc\n-----END RSA PRIVATE KEY-----\n";
  const auto spans = redact_find_spans(text);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0], (SecretSpan{"private_key", 4, 4 + key.size()}));

  // Only the first header is reported by the span finder; a public key or a
  // certificate header is passed over and the search goes on.
  const std::string two = "-----BEGIN PUBLIC KEY-----\n-----BEGIN PRIVATE KEY-----\n-----BEGIN EC PRIVATE KEY-----";  // kest:allow-secret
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
  const auto expected = line_by_line(text, redact_find_spans);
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
  const std::string block1 = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXkt\nAAAA\n-----END OPENSSH PRIVATE KEY-----";  // kest:allow-secret
  const std::string block2 = "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBg\n-----END PRIVATE KEY-----";  // kest:allow-secret
  EXPECT_EQ(redact("a\n" + block1 + "\nb\n" + block2 + "\nc"), "a\n" + R + "\nb\n" + R + "\nc");
  // No end line: everything after the begin line goes.
  EXPECT_EQ(redact("x -----BEGIN EC PRIVATE KEY-----\nsecretbody\nmore"), "x " + R);  // kest:allow-secret
  // A certificate's end line does not close a key block.
  EXPECT_EQ(redact("-----BEGIN PRIVATE KEY-----\nbody\n-----END CERTIFICATE-----\nrest"), R);  // kest:allow-secret
  // A token inside a block is covered by the block's one replacement.
  const auto gh = test::fake_github_token();
  EXPECT_EQ(redact("-----BEGIN PRIVATE KEY-----\n" + gh + "\n-----END PRIVATE KEY-----!"), R + "!");  // kest:allow-secret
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
