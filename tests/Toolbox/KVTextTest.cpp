/*
 * Checks the KVText string helpers against tables of cases, each row labelled with SCOPED_TRACE so
 * that a failure names its input. The helpers covered are ASCII case folding, trimming, tail
 * matching, leading-integer reading, quote-aware tokenizing, replacement, the custom Base64
 * encoder, GUIDs and the eight-character maker/codec text. The file search-and-replace tests run
 * in a fixture that owns a fresh temporary folder for each test. The fixture writes and reads
 * files in binary mode, so line endings such as "\r\n" reach the code and the checks unchanged.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "Toolbox/KVText.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;

using Tokens = std::vector<std::string>;

class KVSearchAndReplaceTest : public ::testing::Test {
 protected:
  std::string PathOf(const std::string& name) const { return (m_Folder / name).string(); }

  static void Write(const std::string& path, const std::string& content) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the code under test opens the file.
    std::ofstream(path, std::ios::binary) << content;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // istreambuf_iterator copies every byte, whitespace and "\r" included, which a formatted read
    // would skip.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  TempFolder m_Temp{"kvtext"};
  // A reference into m_Temp; it is valid only because m_Temp is declared, and so constructed,
  // first.
  const fs::path& m_Folder = m_Temp.Path();
};

TEST(KVTextTest, LowerCaseFoldsAsciiOnlyInEveryForm) {
  // The two escaped bytes are outside ASCII and must come back unchanged from all three overloads,
  // while the ASCII letters fold.
  const std::string mixed = "MiXeD 123 \xC3\x84Z";
  const std::string expected = "mixed 123 \xC3\x84z";
  EXPECT_EQ(KVToLowerCase(mixed), expected);
  EXPECT_EQ(KVToLowerCase(mixed.c_str()), expected);
  // The pointer pair covers the half-open range [2, 5), "XeD", which folds to "xed".
  EXPECT_EQ(KVToLowerCase(mixed.data() + 2, mixed.data() + 5), "xed");
}

TEST(KVTextTest, TrimFromTailAndHead) {
  struct Case {
    bool fromTail;
    const char* text;
    size_t length;
    std::string expected;
  };
  // The rows show that length 0 means the whole text and a nonzero length first cuts the text to
  // that many characters ("//ab" with 3 becomes "//a", then "a"). All repeated separators at the
  // chosen end are dropped, and a null text gives an empty string whatever the length.
  const Case cases[] = {
      {true, "a//", 0, "a"},       {true, "///", 0, ""},    {true, "", 0, ""},        {true, nullptr, 0, ""},
      {true, "a//b//", 4, "a//b"}, {true, "/a", 0, "/a"},   {false, "//a/", 0, "a/"}, {false, "///", 0, ""},
      {false, nullptr, 5, ""},     {false, "//ab", 3, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fromTail ? "tail " : "head ") + (c.text ? c.text : "(null)"));
    EXPECT_EQ(c.fromTail ? KVTrimFromTail('/', c.text, c.length) : KVTrimFromHead('/', c.text, c.length), c.expected);
  }
}

TEST(KVTextTest, TrimStringDropsAtMostOneWhitespaceAtEachEnd) {
  // Only the first leading and the last trailing whitespace character go: "\v\fx" keeps its "\f",
  // and "\x01" and "\x0E" are not whitespace, so that row is unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"\tx\r", "x"},   {" ", ""},        {"  a  ", " a "}, {"", ""},
      {"\v\fx", "\fx"}, {"x\n\n", "x\n"}, {"a", "a"},       {"\x01x\x0E", "\x01x\x0E"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(::testing::PrintToString(input));
    std::string text = input;
    KVTrimString(text);
    EXPECT_EQ(text, expected);
  }
}

TEST(KVTextTest, StrMatchTail) {
  struct Case {
    const char* text;
    const char* tail;
    bool ignoreCase, expected;
  };
  // A null text behaves like an empty one: it matches only the empty tail.
  const Case cases[] = {
      {"Movie.MOV", ".mov", true, true},
      {"Movie.MOV", ".mov", false, false},
      {"Movie.mov", ".mov", false, true},
      {"ab", "abc", true, false},
      {"abc", "", false, true},
      {nullptr, "", false, true},
      {nullptr, "a", true, false},
      {"x1A", "1a", true, true},
      // Flipping by 32 is only a case change for letters.
      {"x@", "x`", true, false},
      {"x[", "x{", true, false},
      {"xb", "xc", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text ? c.text : "(null)") + " / " + c.tail + (c.ignoreCase ? " nocase" : ""));
    EXPECT_EQ(KVStrMatchTail(c.text, c.tail, c.ignoreCase), c.expected);
  }
}

TEST(KVTextTest, ConvertToScalarReadsLeadingInteger) {
  // Leading whitespace, newlines included, is skipped and one sign is read. Reading stops at the
  // first non-digit, so "3.9" gives 3; text with no digits gives 0.
  const std::pair<const char*, int> cases[] = {
      {"12abc", 12}, {"  -7", -7}, {"+5", 5}, {"abc", 0}, {"", 0}, {"3.9", 3}, {"\n42\n", 42},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(KVConvertToScalar<int>(text), expected);
  }
  EXPECT_EQ(KVConvertToScalar<int>(nullptr), 0);
}

TEST(KVTextTest, TokenizeQuoteAndEmptyTokenRules) {
  struct Case {
    std::string input;
    char separator;
    bool keepEmpty;
    Tokens expected;
  };
  // A quote ends the token before it, and the quoted text is a token of its own with its
  // separators kept, so "x\"a,b\"y" gives three tokens; the quotes never reach the output. With
  // keepEmpty, the gaps on either side of a quoted token count as empty tokens, while empty input
  // yields nothing.
  const Case cases[] = {
      {"a,", ',', true, {"a", ""}},
      {"a,", ',', false, {"a"}},
      {"", ',', true, {}},
      {",", ',', true, {"", ""}},
      {"a,,b", ',', false, {"a", "b"}},
      {"a,,b", ',', true, {"a", "", "b"}},
      {"x\"a,b\"y", ',', false, {"x", "a,b", "y"}},
      {"\"\"", ',', false, {}},
      {"a \"b c", ' ', false, {"a", "b c"}},
      {"\"a b\",c", ',', false, {"a b", "c"}},
      {"\"a b\",c", ',', true, {"", "a b", "", "c"}},
      {"one  two ", ' ', false, {"one", "two"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + (c.keepEmpty ? " keepEmpty" : ""));
    // Pre-filled so the check proves that tokens are appended after existing entries and that the
    // returned count covers only the appended ones.
    Tokens out = {"kept"};
    const size_t count = KVTokenize(out, c.input, c.separator, '"', c.keepEmpty);
    Tokens expected = {"kept"};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(out, expected);
    EXPECT_EQ(count, c.expected.size());
  }
}

TEST(KVTextTest, SplitStringKeepsQuotedSpaces) {
  EXPECT_EQ(KVSplitString("one \"two three\"  four"), (Tokens{"one", "two three", "four"}));
  EXPECT_EQ(KVSplitString("   "), Tokens{});
}

TEST(KVTextTest, ReplaceNeverRescansReplacement) {
  struct Case {
    std::string text, search, replacement, expected;
  };
  // Matches are replaced left to right without overlap, and the scan resumes after the inserted
  // text: "aaaa" with "aa" gives "bb", and "aaa" with "a" to "aa" does not loop. An empty search
  // text leaves the text as it is.
  const Case cases[] = {
      {"aaa", "a", "aa", "aaaaaa"}, {"aaaa", "aa", "b", "bb"}, {"abcabc", "bc", "", "aa"}, {"abc", "x", "y", "abc"},
      {"abc", "", "", "abc"},       {"abc", "", "zz", "abc"},  {"", "a", "b", ""},         {"a.b.c", ".", "/", "a/b/c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " : " + c.search + " -> " + c.replacement);
    EXPECT_EQ(KVReplace(c.text, c.search, c.replacement), c.expected);
  }
}

TEST(KVTextTest, EncodeBase64UsesOwnAlphabetLittleEndianBits) {
  // Every three bytes give four characters, and a shorter tail gives one character more than its
  // byte count (two bytes give three, one gives two), with no padding.
  const std::pair<std::vector<uint8_t>, std::string> cases[] = {
      {{'a', 'b', 'c'}, "X9sO"},
      {{'a', 'b'}, "X96"},
      {{'a'}, "X1"},
      {{}, ""},
      {{0xFE}, "_3"},
      {{0xFF, 0xFF, 0xFF}, "...."},
      {{0x00, 0x00, 0x00, 0x01}, "000010"},
  };
  for (const auto& [bytes, expected] : cases) {
    SCOPED_TRACE(expected);
    // Starts non-empty to show that the encoder replaces the output rather than appending to it.
    std::string out = "stale";
    KVEncodeBase64(bytes, out);
    EXPECT_EQ(out, expected);
  }
}

TEST(KVTextTest, GuidIsFreshLowerCaseText) {
  // Five lowercase hex groups of 8, 4, 4, 4 and 12 digits.
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  const std::string first = KVGetGUID();
  const std::string second = KVGetGUID();
  EXPECT_TRUE(std::regex_match(first, shape)) << first;
  EXPECT_TRUE(std::regex_match(second, shape)) << second;
  EXPECT_NE(first, second);
}

TEST(KVTextTest, FourCharacterCodesRoundTrip) {
  // Eight characters plus the terminator; the dashes show whether every position was written.
  char text[9] = "--------";
  // Each code is written most significant byte first, 0x41424344 giving "ABCD", and a byte such as
  // 0xFF is copied as it is.
  ASSERT_TRUE(KVGetManufactureCodecEightCCString(text, 0x41424344u, 0x7778FF7Au));
  EXPECT_EQ(std::string(text), "ABCDwx\xFFz");

  uint32_t maker = 1;
  uint32_t codec = 1;
  ASSERT_TRUE(KVGetFourCCCodes(text, &maker, &codec));
  EXPECT_EQ(maker, 0x41424344u);
  EXPECT_EQ(codec, 0x7778FF7Au);

  EXPECT_FALSE(KVGetManufactureCodecEightCCString(nullptr, 1, 2));
}

TEST(KVTextTest, FourCCCodesRejectOtherTextsAndClearOutputs) {
  // Texts of 7, 9 and 0 characters are refused, and both outputs are reset to 0 instead of keeping
  // the caller's 7.
  for (const char* text : {"ABCDwxy", "ABCDwxyz1", ""}) {
    SCOPED_TRACE(text);
    uint32_t maker = 7;
    uint32_t codec = 7;
    EXPECT_FALSE(KVGetFourCCCodes(text, &maker, &codec));
    EXPECT_EQ(maker, 0u);
    EXPECT_EQ(codec, 0u);
  }
  uint32_t code = 0;
  EXPECT_FALSE(KVGetFourCCCodes(nullptr, &code, &code));
  EXPECT_FALSE(KVGetFourCCCodes("ABCDwxyz", nullptr, &code));
  EXPECT_FALSE(KVGetFourCCCodes("ABCDwxyz", &code, nullptr));
}

// The input mixes an empty line, a "\r\n" ending and a last line with no newline. Empty lines go,
// the "\r" stays part of its line, and every written line, the last one included, ends in "\n".
TEST_F(KVSearchAndReplaceTest, DropsBlankLinesEndsEveryLineAndAppliesKeysInOrder) {
  const std::string source = PathOf("in.txt");
  const std::string destination = PathOf("out.txt");
  Write(source, "x=1\n\nx=2\r\n\n\nx=3");
  // Keys apply in ascending order, each to the previous result: x becomes y, then z.
  ASSERT_TRUE(KVSearchAndReplace(KVReplacementMap{{"x", "y"}, {"y", "z"}}, source, destination));
  EXPECT_EQ(Read(destination), "z=1\nz=2\r\nz=3\n");
  EXPECT_EQ(Read(source), "x=1\n\nx=2\r\n\n\nx=3");

  // An empty source still succeeds and overwrites the earlier destination with an empty file.
  Write(source, "");
  ASSERT_TRUE(KVSearchAndReplace(KVReplacementMap{{"x", "y"}}, source, destination));
  EXPECT_EQ(Read(destination), "");
}

TEST_F(KVSearchAndReplaceTest, RefusesSamePathAndMissingSource) {
  const std::string path = PathOf("a.txt");
  Write(path, "x\n");
  // The same path as source and destination is refused before anything is written, so the file
  // keeps its text.
  EXPECT_FALSE(KVSearchAndReplace(KVReplacementMap{{"x", "y"}}, path, path));
  EXPECT_EQ(Read(path), "x\n");

  EXPECT_FALSE(KVSearchAndReplace(KVReplacementMap{{"x", "y"}}, PathOf("missing"), PathOf("out")));
  EXPECT_FALSE(fs::exists(PathOf("out")));
}

TEST_F(KVSearchAndReplaceTest, InPlaceRewritesAndLeavesNoTemporaryFile) {
  const std::string path = PathOf("config.txt");
  Write(path, "name=old\n\nother=old\n");
  ASSERT_TRUE(KVSearchAndReplace(path, "old", "new"));
  EXPECT_EQ(Read(path), "name=new\nother=new\n");
  EXPECT_FALSE(fs::exists(path + ".tmp"));

  EXPECT_FALSE(KVSearchAndReplace(PathOf("missing.txt"), "a", "b"));
  EXPECT_FALSE(fs::exists(PathOf("missing.txt")));
  EXPECT_FALSE(fs::exists(PathOf("missing.txt.tmp")));
}

TEST_F(KVSearchAndReplaceTest, InPlaceFailureKeepsOriginal) {
  // The temporary file lands on a full device: its text never reaches the
  // disk, so the original must survive untouched. A short text fails only when
  // the buffer is flushed, a long one while it is written.
  for (const size_t length : {size_t{3}, size_t{100000}}) {
    SCOPED_TRACE(length);
    const std::string path = PathOf("precious.txt");
    const std::string original(length, 'x');
    Write(path, original);
    fs::create_symlink("/dev/full", path + ".tmp");

    EXPECT_FALSE(KVSearchAndReplace(path, "x", "y"));
    // symlink_status does not follow links, so this fails if the link was moved over the original.
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    EXPECT_EQ(Read(path), original);
    EXPECT_FALSE(fs::exists(fs::symlink_status(path + ".tmp")));
    // Clears any leftover link so that create_symlink, which throws on an existing name, works in
    // the next round.
    fs::remove(path + ".tmp");
  }
}

}  // namespace
