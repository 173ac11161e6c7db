// The scan of a file whose bytes come in pieces against the scan of the
// same bytes read at once: the same findings, lines and skip entries,
// wherever the pieces end and however long the lines are.

#include "secrets/stream_scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>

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

// What a scan left in its report, comparable and printable.
Json result(const ScanReport& report) {
  return Json{{"findings", secrets_findings_to_json(report.findings.kept())},
              {"skipped", report.skipped},
              {"scanned", report.files_scanned}};
}

Json whole(const std::string& file, std::string_view bytes) {
  ScanReport report;
  std::string decoded;
  secrets_scan_file(file, bytes, {}, report, decoded);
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
std::string long_line(std::size_t size, std::vector<std::pair<std::size_t, std::string>> inserts) {
  std::string line;
  const std::string filler = "var q=1;";
  while (line.size() < size) line += filler;
  std::sort(inserts.begin(), inserts.end());
  for (auto it = inserts.rbegin(); it != inserts.rend(); ++it) line.insert(it->first, " " + it->second + " ");
  return line;
}

std::vector<std::pair<std::string, std::string>> texts() {
  const std::string short_lines = "first line\nconst a = '" + github() + "';\r\nx = '" + github() + "' // " + kMarker +
                                  "\n" + kPassword + " = \"" + strong_value() + "\"\n" + key_header() +
                                  "\nMIIEowIBAAKCAQEA\n" + key_end() + "\n" + github() + " " + github() + "\n" +
                                  github() + " " + npm() + " " + github() + "\nlast line without its end " + npm();
  // Long lines, with tokens on every side of where a part of one ends.
  std::vector<std::pair<std::size_t, std::string>> tokens;
  for (std::size_t at = 40; at < 6000; at += 97) tokens.push_back({at, at % 3 == 0 ? npm() : github()});
  const std::string bundle = "/* a bundle */\n" + long_line(6000, tokens) + "\nmodule.exports = 1;\n" +
                             long_line(3000, {{2900, npm()}}) + "\n" +
                             long_line(5000, {{100, github()}, {4900, "// " + kMarker}}) + "\n" +
                             long_line(5000, {{2500, kPassword + " = '" + strong_value() + "'"}}) + "\n" +
                             long_line(5000, {{300, kPassword + " = '" + strong_value() + "'"}, {4000, npm()}}) +
                             "\r\n" + long_line(4000, {{3990, github()}});
  // Keys marked on the line above their begin line, at every distance from
  // where a window's text is cut (which happens past the binary probe's
  // first bytes).
  std::string marked_keys;
  for (std::size_t i = 0; i < 400; ++i)
    marked_keys += std::string(i * 7 % 50, 'f') + "\n# " + kMarker + "\n" + key_header() + "\nMIIEowIBAAKCAQEA\n" +
                   key_end() + "\n";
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
  return {{"short lines", short_lines},
          {"bundle", bundle},
          {"marked keys", marked_keys},
          {"utf-16 little-endian", utf16},
          {"utf-16 big-endian", test::utf16_with_bom(bundle, false)},
          {"binary", binary_at_8191},
          {"text with a late NUL", text_with_nul_at_8192},
          {"utf-16 binary", utf16_binary},
          {"empty", ""},
          {"one byte", "x"},
          {"a byte-order mark only", "\xFF\xFE"}};
}

TEST(StreamScan, PiecesOfAnySizeGiveWhatTheWholeBytesGive) {
  for (const auto& [name, bytes] : texts()) {
    for (const std::string file : {"pkg/dist/bundle.js", "pkg/.env"}) {
      const Json expected = whole(file, bytes);
      for (const std::size_t window : {kSecretsStreamWindow, std::size_t{256}, std::size_t{1000}}) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{64}, std::size_t{4096},
                                        std::max<std::size_t>(bytes.size(), 1)}) {
          SCOPED_TRACE(name + ", " + file + ", window " + std::to_string(window) + ", pieces of " +
                       std::to_string(piece));
          ASSERT_EQ(streamed(file, bytes, piece, window), expected);
        }
      }
    }
  }
}

// The cases above mean something only if they find what they were built
// to hold: the bundle's findings, by line.
TEST(StreamScan, TheBundleHoldsWhatItWasBuiltToHold) {
  const auto all = texts();
  const auto bundle = std::find_if(all.begin(), all.end(), [](const auto& t) { return t.first == "bundle"; });
  const Json found = whole("b.js", bundle->second)["findings"];
  std::vector<std::pair<std::uint64_t, std::string>> lines;
  for (const Json& f : found) lines.emplace_back(f["line"].get<std::uint64_t>(), f["kind"].get<std::string>());
  // Line 2 alternates kinds; the marker clears line 5; on line 7 the token
  // wins over the assignment.
  EXPECT_GT(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.first == 2; }), 20);
  const std::vector<std::pair<std::uint64_t, std::string>> rest(
      std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.first > 2; }), lines.end());
  EXPECT_EQ(rest, (std::vector<std::pair<std::uint64_t, std::string>>{{4, "npm_token"},
                                                                     {6, "generic_secret_assignment"},
                                                                     {7, "npm_token"},
                                                                     {8, "github_token"}}));
}

}  // namespace
}  // namespace kest
