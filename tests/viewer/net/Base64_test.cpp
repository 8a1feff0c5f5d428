#include "net/Base64.h"

#include <gtest/gtest.h>

#include <random>

#include "ScratchFolder.h"
#include "TestPeers.h"

namespace {

std::vector<uint8_t> fnBytes(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> fnRandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

}  // namespace

TEST(Base64, EncodesGroupsAndPaddingAndCountsTheNul) {
  const CqBase64 coder;
  struct Case {
    std::string in;
    std::string out;
  };
  for (const Case& c : std::vector<Case>{{"", ""}, {"M", "TQ=="}, {"Ma", "TWE="}, {"Man", "TWFu"},
                                         {"Many", "TWFueQ=="}, {"\xff\xfe\xfd", "//79"}}) {
    std::vector<char> out(CqBase64::fnEncodedSize(c.in.size()));
    const int n = coder.fnBase64Encode(std::span<char>(out), fnBytes(c.in));
    EXPECT_EQ(n, static_cast<int>(c.out.size() + 1)) << c.in;
    EXPECT_EQ(std::string(out.data()), c.out);
  }
  // A buffer one character short gets nothing.
  std::vector<char> small(4, 'x');
  EXPECT_EQ(coder.fnBase64Encode(std::span<char>(small), fnBytes("abc")), 0);
  EXPECT_EQ(small[0], 'x');
}

TEST(Base64, DecoderFollowsItsStoppingRules) {
  const CqBase64 coder;
  struct Case {
    std::string text;
    int result;
    std::string bytes;  // what the out count covers
    int count;          // -2: not written
  };
  const std::vector<Case> cases = {
      {"TWFu", 3, "Man", 3},
      {"TWFueQ==", 4, "Many", 4},
      {"TWE=", 2, "Ma", 2},
      {"+ TWFu", 3, "Man", 3},             // leading "+ " skipped
      {"\rTWFu", 0, "", -2},                // carriage return first: nothing
      {"", 0, "", -2},                      // no group: count untouched
      {"TWFu\r\nTWFu", 3, "Man", 3},        // stops at the carriage return
      {"TWFu\nTWFu", -1, "Man", 3},         // a line feed is invalid
      {"TWFu TWFu", -1, "Man", 3},          // so is a blank
      {"TWE=TWFu", 2, "Ma", 2},             // stops after a group ending in "="
      {"TQ==garbage!", 1, "M", 1},
      {"TWF", -1, "", -2},                  // a cut group is invalid
      {"TW\xc3\xa9u", -1, "", -2},          // above 127
      {"=WFu", -1, "", -2},                 // "=" only in the last two places
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(64, 0xAA);
    int count = -2;
    const int result = coder.fnBase64Decode(std::span<uint8_t>(out), c.text, &count);
    EXPECT_EQ(result, c.result) << c.text;
    EXPECT_EQ(count, c.count) << c.text;
    if (count > 0) {
      EXPECT_EQ(std::string(out.begin(), out.begin() + count), c.bytes) << c.text;
    }
  }
  // A NUL ends the text like its end.
  std::vector<uint8_t> out(8);
  int count = 0;
  EXPECT_EQ(coder.fnBase64Decode(std::span<uint8_t>(out), std::string_view("TWFu\0TWFu", 9), &count), 3);
  // An output too small for the next group is refused, not overrun.
  std::vector<uint8_t> tiny(2);
  EXPECT_EQ(coder.fnBase64Decode(std::span<uint8_t>(tiny), "TWFu", &count), -1);
}

TEST(Base64, RoundTripsAndMatchesTheOpensslCommand) {
  fnClearProxyEnvironment();
  CqScratchFolder scratch;
  const CqBase64 coder;
  for (size_t n : {0u, 1u, 2u, 3u, 15u, 16u, 17u, 100u, 1000u}) {
    const auto bytes = fnRandomBytes(n, static_cast<unsigned>(n));
    const std::string text = coder.fnBase64Encode(bytes);
    std::vector<uint8_t> back;
    EXPECT_EQ(coder.fnBase64Decode(back, text), static_cast<int>(n));
    EXPECT_EQ(back, bytes);

    const auto in = scratch / ("in" + std::to_string(n));
    const auto out = scratch / ("out" + std::to_string(n));
    fnWriteTestFile(in, std::string(bytes.begin(), bytes.end()));
    ASSERT_EQ(fnRunProgram({"openssl", "base64", "-A", "-in", in.string(), "-out", out.string()}), 0);
    std::string expected = fnReadTestFile(out);
    while (!expected.empty() && expected.back() == '\n') expected.pop_back();
    EXPECT_EQ(text, expected) << n;
  }
}
