// The scan of a file whose bytes come in pieces against the scan of the
// same bytes read at once: the same findings, lines and skip entries,
// wherever the pieces end and however long the lines are. A small window
// makes lines long: they are read in parts, which must judge every rule as
// the whole line does.

#include "secrets/stream_scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "support/text_lines.hpp"
#include "support/tokens.hpp"

namespace kest {
namespace {

const std::string kPassword = std::string("pass") + "word";
const std::string kMarker = std::string("kest:allow") + "-secret";
std::string key_header() { return std::string("-----BEGIN") + " RSA PRIVATE" + " KEY-----"; }
std::string key_end() { return std::string("-----END") + " RSA PRIVATE" + " KEY-----"; }
std::string strong_value() { return std::string("Zq8") + "Lm4Rt7Wx2"; }
std::string github() { return test::fake_github_token(); }
std::string npm() { return test::fake_token(std::string("np") + "m_", 36); }
std::string aws() { return test::fake_token(std::string("AK") + "IA", 16, "QZ7XW3"); }
std::string aws_in_capitals() { return test::fake_token(std::string("AK") + "IA", 16, "QZXW"); }
std::string bearer_value(std::size_t n) { return test::fake_token("", n, "aB3-dE5.gH7_jK9~mN1+pQ/"); }
std::string npmrc_key() { return std::string("//registry.example.test/:_auth") + "Token="; }

// What a scan left in its report, comparable and printable.
Json result(const ScanReport& report) {
  return Json{{"findings", secrets_findings_to_json(report.findings.kept())},
              {"total", report.findings.total()},
              {"skipped", report.skipped},
              {"scanned", report.files_scanned}};
}

Json whole(const std::string& file, std::string_view bytes) {
  ScanReport report;
  secrets_scan_file(file, bytes, {}, report);
  return result(report);
}

Json streamed(const std::string& file, std::string_view bytes, std::size_t piece, std::size_t window) {
  ScanReport report;
  SecretsStreamScan scan(file, report, window);
  for (std::size_t at = 0; at < bytes.size(); at += piece) scan.feed(bytes.substr(at, piece));
  scan.finish();
  return result(report);
}

// A minified line: `filler` repeated, with `inserts` put at their offsets.
std::string long_line(std::size_t size, std::vector<std::pair<std::size_t, std::string>> inserts,
                       const std::string& filler = "var q=1;") {
  std::string line;
  while (line.size() < size) line += filler;
  std::sort(inserts.begin(), inserts.end());
  for (auto it = inserts.rbegin(); it != inserts.rend(); ++it) line.insert(it->first, " " + it->second + " ");
  return line;
}

std::string blanks(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(i % 7 == 3 ? '\t' : ' ');
  return out;
}

std::vector<std::pair<std::string, std::string>> texts() {
  const std::string short_lines = "first line\nconst a = '" + github() + "';\r\nx = '" + github() + "' // " + kMarker +
                                  "\n" + kPassword + " = \"" + strong_value() + "\"\n" + key_header() +
                                  "\nMIIEowIBAAKCAQEA\n" + key_end() + "\n" + github() + " " + github() + "\n" +
                                  github() + " " + npm() + " " + github() + "\n" + npmrc_key() + strong_value() +
                                  "\nlast line without its end " + npm();
  // Long lines, with tokens on every side of where a part of one ends.
  std::vector<std::pair<std::size_t, std::string>> tokens;
  for (std::size_t at = 40; at < 6000; at += 97) tokens.push_back({at, at % 3 == 0 ? npm() : github()});
  const std::string bundle = "/* a bundle */\n" + long_line(6000, tokens) + "\nmodule.exports = 1;\n" +
                             long_line(3000, {{2900, npm()}}) + "\n" +
                             long_line(5000, {{100, github()}, {4900, "// " + kMarker}}) + "\n" +
                             long_line(5000, {{2500, kPassword + " = '" + strong_value() + "'"}}) + "\n" +
                             long_line(5000, {{300, kPassword + " = '" + strong_value() + "'"}, {4000, npm()}}) +
                             "\r\n" + long_line(4000, {{3990, github()}});
  // Lines longer than a long line's parts: tokens of every length at every
  // distance from where one part ends and the next begins, a bearer
  // credential of the longest length, one too long, and one behind a long
  // run of blanks, tokens glued to a word.
  std::vector<std::pair<std::size_t, std::string>> crowd;
  for (std::size_t at = 50, k = 0; at < 300000; at += 1013 + k % 17, ++k) {
    const std::string kinds[] = {github(), npm(), aws(), "Bearer " + bearer_value(20 + k % 200),
                                 "x" + github(), "AKIAKIA" + aws().substr(4), test::fake_token("glpat-", 20 + k % 9)};
    crowd.push_back({at, kinds[k % std::size(kinds)]});
  }
  crowd.push_back({150000, "Bearer " + bearer_value(4096)});
  crowd.push_back({200000, "Bearer " + bearer_value(4097)});
  crowd.push_back({250000, "Authorization: Bearer" + blanks(70000) + bearer_value(40)});
  const std::string crowded = "start\n" + long_line(300000, crowd) + "\nend " + github() + "\n";
  // The rules that follow a line from its start: the first keyword decides
  // where the value is looked for, however far it lies; a key's label of
  // any length; the marker anywhere in the line.
  const std::string far_rules =
      long_line(100000, {{10, "token_len = 3;"}, {90000, kPassword + " = '" + strong_value() + "'"}}) + "\n" +
      long_line(100000, {}) + " " + kPassword + " =" + blanks(80000) + "'" + strong_value() + "'\n" +
      long_line(100000, {{10, "secret = '" + std::string(90000, 'a') + "B1'"}}) + "\n" +
      long_line(100000, {{10, "secret = '" + std::string(90000, 'a') + "B1 '"}}) + "\n" +
      long_line(100000, {{10, "secret = 'Ab1" + std::string(90000, 'x') + "example'"}}) + "\n" +
      "-----BEGIN " + long_line(100000, {}, "ABCD EF ") + "RSA PRIVATE KEY-----\n" +
      "-----BEGIN " + long_line(100000, {{50000, aws_in_capitals()}}, "ABCD EF ") + "RSA PRIVATE KEY-----\n" +
      "-----BEGIN " + long_line(100000, {}, "ABCD EF ") + "RSA PRIVATE KEY---- " + github() + "\n" +
      long_line(100000, {{95000, github()}, {20, kMarker}}) + "\n";
  // An `.npmrc` credential on a long line, and long lines that are none.
  const std::string npmrc =
      "registry=https://registry.example.test/\n" + npmrc_key() + long_line(100000, {}, "s3cr3tV4lue") + "\n" +
      npmrc_key() + "\"${NPM_TOKEN}" + blanks(90000) + "\"" + blanks(90000) + "\n" + "_auth" + blanks(90000) +
      "=" + std::string(90000, 'v') + "\n" + "; " + npmrc_key() + long_line(100000, {}, "s3cr3t") + "\n" +
      "_password='" + long_line(100000, {}, "${A}") + "'\n" + "_password='${A" + long_line(100000, {}) + "'\n" +
      npmrc_key() + "'" + std::string(90000, ' ') + "\n";
  // Keys marked on the line above their begin line, at every distance from
  // where a window's text is cut (which happens past the binary probe's
  // first bytes).
  std::string marked_keys;
  for (std::size_t i = 0; i < 400; ++i)
    marked_keys += std::string(i * 7 % 50, 'f') + "\n# " + kMarker + "\n" + key_header() + "\nMIIEowIBAAKCAQEA\n" +
                   key_end() + "\n";
  // A marked key whose begin line is long, whose block holds tokens and
  // lines longer than the window, and whose end line comes far later; one
  // whose end line is on its long begin line; one that no end line closes.
  const std::string filler_lines = [] {
    std::string out;
    for (int i = 0; i < 3000; ++i) out += "MIIEowIBAAKCAQEAx" + std::to_string(i) + "\n";
    return out;
  }();
  const std::string long_marked = "# " + kMarker + "\n" + long_line(100000, {}) + key_header() + "\nMIIB" +
                                  github() + "\n" + filler_lines + long_line(100000, {{5000, npm()}}) + "\n" +
                                  filler_lines + key_end() + " " + github() + "\n" + github() + "\n# " + kMarker +
                                  "\n" + key_header() + long_line(100000, {{99000, key_end()}}) + "\n" + npm() +
                                  "\n# " + kMarker + "\n" + key_header() + "\n" + filler_lines + github() + "\n" +
                                  long_line(100000, {{3000, npm()}});
  // A key block's end line that lies on a long line.
  const std::string end_on_long = "# " + kMarker + "\n" + key_header() + "\n" + github() + "\n" +
                                  long_line(100000, {{60000, key_end()}, {61000, npm()}}) + "\n" + github() + "\n";
  std::string binary_at_8191(9000, 'a');
  binary_at_8191[8191] = '\0';
  std::string text_with_nul_at_8192(9000, 'a');
  text_with_nul_at_8192[8192] = '\0';
  text_with_nul_at_8192 += "\n" + github();
  // UTF-16: a character outside the BMP (a surrogate pair: four bytes of
  // UTF-8, which keep the value one byte short of a finding), then a high
  // surrogate alone and an odd last byte.
  const auto utf16_le = [](const std::string& text) { return test::utf16_with_bom(text, true).substr(2); };
  const std::string pair("\x3D\xD8\x00\xDE", 4);
  std::string utf16 = test::utf16_with_bom(short_lines + "\n", true) + utf16_le(kPassword + " = \"Ab1") + pair +
                      utf16_le("xyzw\"\n") + std::string("\x3D\xD8", 2) + utf16_le("\n" + github()) + "x";
  std::string utf16_binary = test::utf16_with_bom(std::string(5000, 'b'), false);
  utf16_binary += std::string(2, '\0');
  // A pair and a lone low surrogate right where a long line's token begins.
  const std::string utf16_long = test::utf16_with_bom(long_line(40000, {{39000, github()}}), true) + pair +
                                 std::string("\x00\xDC", 2) + utf16_le(npm() + "\n");
  return {{"short lines", short_lines},
          {"bundle", bundle},
          {"crowded long line", crowded},
          {"rules read far along a line", far_rules},
          {"npmrc on long lines", npmrc},
          {"marked keys", marked_keys},
          {"marked key on a long line", long_marked},
          {"key end on a long line", end_on_long},
          {"utf-16 little-endian", utf16},
          {"utf-16 big-endian", test::utf16_with_bom(bundle, false)},
          {"utf-16 long line", utf16_long},
          {"utf-16 without a byte-order mark", utf16_le(short_lines)},
          {"binary", binary_at_8191},
          {"text with a late NUL", text_with_nul_at_8192},
          {"utf-16 binary", utf16_binary},
          {"empty", ""},
          {"one byte", "x"},
          {"a byte-order mark only", "\xFF\xFE"},
          {"a byte-order mark and an odd byte", "\xFE\xFF\x00"}};
}

TEST(StreamScan, PiecesOfAnySizeGiveWhatTheWholeBytesGive) {
  for (const auto& [name, bytes] : texts()) {
    for (const std::string file : {"pkg/dist/bundle.js", "pkg/.env", "pkg/.npmrc"}) {
      const Json expected = whole(file, bytes);
      for (const std::size_t window : {kSecretsStreamWindow, std::size_t{256}, std::size_t{1000}}) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{64}, std::size_t{4096},
                                        std::size_t{70001}, std::max<std::size_t>(bytes.size(), 1)}) {
          // Byte by byte through the longest texts says nothing more.
          if (piece == 1 && bytes.size() > 100000 && window == 1000) continue;
          SCOPED_TRACE(name + ", " + file + ", window " + std::to_string(window) + ", pieces of " +
                       std::to_string(piece));
          ASSERT_EQ(streamed(file, bytes, piece, window), expected);
        }
      }
    }
  }
}

std::vector<std::pair<std::uint64_t, std::string>> lines_and_kinds(const Json& findings) {
  std::vector<std::pair<std::uint64_t, std::string>> out;
  for (const Json& f : findings) out.emplace_back(f["line"].get<std::uint64_t>(), f["kind"].get<std::string>());
  return out;
}

const std::string& text_named(const std::string& name) {
  static const auto all = texts();
  return std::find_if(all.begin(), all.end(), [&](const auto& t) { return t.first == name; })->second;
}

// The cases above mean something only if they find what they were built
// to hold.
TEST(StreamScan, TheLongTextsHoldWhatTheyWereBuiltToHold) {
  using Found = std::vector<std::pair<std::uint64_t, std::string>>;
  // Line 2 alternates kinds; the marker clears line 5; on line 7 the token
  // wins over the assignment.
  const Found bundle = lines_and_kinds(whole("b.js", text_named("bundle"))["findings"]);
  EXPECT_GT(std::count_if(bundle.begin(), bundle.end(), [](const auto& l) { return l.first == 2; }), 20);
  EXPECT_EQ(Found(std::find_if(bundle.begin(), bundle.end(), [](const auto& l) { return l.first > 2; }), bundle.end()),
            (Found{{4, "npm_token"}, {6, "generic_secret_assignment"}, {7, "npm_token"}, {8, "github_token"}}));

  // Every kind of the crowded line, the longest bearer credential among
  // them, and the one behind the blanks.
  const Json crowded = whole("c.js", text_named("crowded long line"));
  const Found crowd = lines_and_kinds(crowded["findings"]);
  for (const std::string kind : {"github_token", "npm_token", "aws_access_key_id", "bearer_token", "gitlab_token"})
    EXPECT_NE(std::find(crowd.begin(), crowd.end(), std::pair<std::uint64_t, std::string>{2, kind}), crowd.end())
        << kind;
  EXPECT_EQ(crowd.back(), (std::pair<std::uint64_t, std::string>{3, "github_token"}));

  // The value far from the first keyword is not looked at; the one behind
  // the blanks is; a long value holding a space or a placeholder is none;
  // a long label is a key's, unless a token lies in it; the marker far
  // from the token allows it.
  EXPECT_EQ(lines_and_kinds(whole("r.js", text_named("rules read far along a line"))["findings"]),
            (Found{{2, "generic_secret_assignment"},
                   {3, "generic_secret_assignment"},
                   {6, "private_key"},
                   {7, "aws_access_key_id"},
                   {8, "github_token"}}));

  EXPECT_EQ(lines_and_kinds(whole("web/.npmrc", text_named("npmrc on long lines"))["findings"]),
            (Found{{2, "npmrc_credential"}, {4, "npmrc_credential"}, {7, "npmrc_credential"},
                   {8, "npmrc_credential"}}));

  // The long begin line's block holds everything through its end line; the
  // block closed on its own begin line holds nothing more; the block that
  // no end line closes holds only its begin line.
  const std::string& marked = text_named("marked key on a long line");
  const auto line_of = [&](std::size_t offset) { return 1 + std::count(marked.begin(), marked.begin() + offset, '\n'); };
  const std::size_t after_end = marked.find("\n", marked.find(key_end())) + 1;
  const std::size_t after_long_end = marked.find("\n", marked.find(key_end(), after_end)) + 1;
  const std::size_t unclosed = marked.find(key_header(), after_long_end);
  EXPECT_EQ(lines_and_kinds(whole("k.txt", marked)["findings"]),
            (Found{{static_cast<std::uint64_t>(line_of(after_end)), "github_token"},
                   {static_cast<std::uint64_t>(line_of(after_long_end)), "npm_token"},
                   {static_cast<std::uint64_t>(line_of(unclosed) + 3001), "github_token"},
                   {static_cast<std::uint64_t>(line_of(unclosed) + 3002), "npm_token"}}));
  EXPECT_EQ(lines_and_kinds(whole("k.txt", text_named("key end on a long line"))["findings"]),
            (Found{{5, "github_token"}}));
}

// What the decoder makes of UTF-16, seen through the assignment rule's
// minimum of twelve bytes: a surrogate pair is one character (four bytes of
// UTF-8), a lone surrogate U+FFFD (three), wherever the pieces end; a last
// odd byte ends the text as one more.
TEST(StreamScan, Utf16PairsJoinAndLoneSurrogatesAreReplaced) {
  for (const bool little : {true, false}) {
    const auto units = [little](const std::string& ascii) { return test::utf16_with_bom(ascii, little).substr(2); };
    const auto unit = [little](unsigned value) {
      const char hi = static_cast<char>(value >> 8), lo = static_cast<char>(value & 0xFF);
      return little ? std::string{lo, hi} : std::string{hi, lo};
    };
    const std::string pair = unit(0xD83D) + unit(0xDE00), high = unit(0xD83D), low = unit(0xDC00);
    const std::string assign = units(kPassword + " = \"Ab1");
    const std::string bytes = test::utf16_with_bom("", little) +  //
                              assign + pair + units("xyzw\"\n") +    // 3 + 4 + 4: too short
                              assign + pair + units("xyzwv\"\n") +   // 12
                              assign + high + units("xyzwv\"\n") +   // 3 + 3 + 5: too short
                              assign + high + units("xyzwvu\"\n") +  // 12
                              assign + low + units("xyzwvu\"\n") +   // 12
                              assign + high + high + units("xyz\"\n") + units(github()) + "x";
    const Json expected = Json::array({{{"file", "u.txt"}, {"kind", "generic_secret_assignment"}, {"line", 2}},
                                       {{"file", "u.txt"}, {"kind", "generic_secret_assignment"}, {"line", 4}},
                                       {{"file", "u.txt"}, {"kind", "generic_secret_assignment"}, {"line", 5}},
                                       {{"file", "u.txt"}, {"kind", "generic_secret_assignment"}, {"line", 6}},
                                       {{"file", "u.txt"}, {"kind", "github_token"}, {"line", 7}}});
    EXPECT_EQ(whole("u.txt", bytes)["findings"], expected) << little;
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}})
      EXPECT_EQ(streamed("u.txt", bytes, piece, 256)["findings"], expected) << little << " " << piece;
  }
}

// Texts put together at random from the pieces the rules turn on, with long
// runs among them so that lines come longer than a long line's parts: read
// in pieces through a small window they give what they give at once.
TEST(StreamScan, RandomTextsGiveWhatTheyGiveAtOnce) {
  const std::vector<std::string> pieces = {
      github(), npm(), aws(), key_header(), key_end(), "-----BEGIN ", "-----END ", "PRIVATE KEY", "-----", kMarker,
      kPassword, "token", "=", ":", " ", "\t", "\"", "'", strong_value(), "example", "\n", "\r\n", "x", "\xff",
      "\xe2\x82", "\u00a0", "\u3000", "\xc3\xa9", "A", "#", ";", "$", "${", "}", "Bearer ", "Bearer",
      kPassword + " = \"" + strong_value() + "\"", "_authToken=", npmrc_key(), "# " + kMarker + "\n" + key_header(),
      bearer_value(30), std::string(30000, 'a'), std::string(30000, ' '), std::string(30000, 'A'),
      long_line(30000, {}), long_line(30000, {}, "ABC DEF "), long_line(30000, {}, "${X}"),
  };
  std::mt19937 rng(46);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 60);
    for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
    for (const std::string file : {"a.txt", ".npmrc"}) {
      const Json expected = whole(file, text);
      for (const std::size_t piece : {std::size_t{7}, std::size_t{4093}, std::max<std::size_t>(text.size(), 1)}) {
        ASSERT_EQ(streamed(file, text, piece, 300), expected) << "round " << round << ", pieces of " << piece;
      }
    }
  }
}

}  // namespace
}  // namespace kest
