/*
 * Checks the checksum helpers against fixed inputs: the 8- and 16-bit CRC routines over byte
 * buffers and over strided short samples, the big-endian four-byte reader, and CreateCRCTab, which
 * writes a lookup table as C source text. Bytes and CrcOf turn a string into the buffer each CRC
 * call needs and pick the 8- or 16-bit routine, so table-driven cases can share one loop. The
 * table tests write files into a temporary folder per test, parse the hex literals back with
 * Entries, and compare them with the built-in tables pnCRC16_CCITT_Tab and pnCRC8_Tab.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Toolbox/KVChecksum.h"
#include "TempFolder.h"

namespace {

// Copies the characters as unsigned bytes; an empty string gives an empty vector, whose data()
// reaches the CRC call together with length 0.
std::vector<unsigned char> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

enum class Crc { k8, k16 };

// Takes the vector by value so a temporary from Bytes can be passed; init is handed through as the
// starting value, which lets a caller chain runs.
unsigned short CrcOf(Crc kind, std::vector<unsigned char> data, unsigned short init) {
  return kind == Crc::k8 ? Calc8BitCRC(data.data(), static_cast<int>(data.size()), init)
                         : Calc16BitCRC(data.data(), static_cast<int>(data.size()), init);
}

TEST(KVChecksumTest, PublishedCheckValues) {
  struct Case {
    Crc kind;
    std::string text;
    unsigned short init, expected;
  };
  // The empty-string rows expect init back unchanged: with length 0 no byte is folded in, whatever
  // the starting value.
  const Case cases[] = {
      {Crc::k8, "123456789", 0, 0xBC}, {Crc::k16, "123456789", 0, 0x31C3}, {Crc::k16, "123456789", 0xFFFF, 0x29B1},
      {Crc::k8, "abc", 0, 0x5A},       {Crc::k16, "abc", 0, 0x9DD6},       {Crc::k8, "", 0x1234, 0x1234},
      {Crc::k16, "", 0xBEEF, 0xBEEF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " init " + std::to_string(c.init));
    EXPECT_EQ(CrcOf(c.kind, Bytes(c.text), c.init), c.expected);
  }
}

TEST(KVChecksumTest, ChainingOverPiecesEqualsOneRun) {
  for (Crc kind : {Crc::k8, Crc::k16}) {
    // cut runs from 0 to 9 inclusive, so the empty prefix and the empty suffix are both covered;
    // the prefix's CRC becomes the init of the suffix run and must equal one run over all nine
    // bytes.
    for (size_t cut = 0; cut <= 9; ++cut) {
      SCOPED_TRACE(cut);
      const std::string text = "123456789";
      const unsigned short first = CrcOf(kind, Bytes(text.substr(0, cut)), 0);
      EXPECT_EQ(CrcOf(kind, Bytes(text.substr(cut)), first), CrcOf(kind, Bytes(text), 0));
    }
  }
}

TEST(KVChecksumTest, IndexUsesLowEightBitsOfInitAndSamples) {
  auto abc = Bytes("abc");
  // Only the low byte of init takes part in the 8-bit routine: 0x1FF and 0xFFFF both act as 0xFF.
  EXPECT_EQ(Calc8BitCRC(abc.data(), 3, 0x1FF), Calc8BitCRC(abc.data(), 3, 0xFF));
  EXPECT_EQ(Calc8BitCRC(abc.data(), 3, 0xFFFF), Calc8BitCRC(abc.data(), 3, 0xFF));

  // Each sample likewise contributes only its low byte: 0x1FF and -1 (0xFFFF) both become 0xFF and
  // 0x7F00 becomes 0x00, so the two arrays must give the same CRC.
  short wide[] = {0x1FF, -1, 0x7F00};
  short narrow[] = {0xFF, 0xFF, 0x00};
  EXPECT_EQ(Calc16BitCRCShort(wide, 3, 1, 3, 0x1D0F), Calc16BitCRCShort(narrow, 3, 1, 3, 0x1D0F));
}

TEST(KVChecksumTest, ShortSamplesFollowStride) {
  // With stride == width the samples are one run, the same as the bytes.
  short digits[9];
  for (int i = 0; i < 9; ++i) digits[i] = static_cast<short>('1' + i);
  // The arguments after the samples are width, height, stride and init; width 3, height 3, stride
  // 3 walks the nine digits in order and must match the byte result 0x31C3 for the same text.
  EXPECT_EQ(Calc16BitCRCShort(digits, 3, 3, 3, 0), 0x31C3);
  EXPECT_EQ(Calc16BitCRCShort(digits, 9, 1, 9, 0xFFFF), 0x29B1);

  // With stride 4 the fourth sample of each row is skipped.
  short padded[] = {'1', '2', '3', -7, '4', '5', '6', -7, '7', '8', '9'};
  EXPECT_EQ(Calc16BitCRCShort(padded, 3, 3, 4, 0), 0x31C3);

  // Zero or negative width or height processes nothing and returns init unchanged.
  for (auto [w, h] : {std::pair{0, 3}, std::pair{3, 0}, std::pair{-1, 3}, std::pair{3, -2}})
    EXPECT_EQ(Calc16BitCRCShort(digits, w, h, 3, 0x4242), 0x4242);
}

TEST(KVChecksumTest, CharToUInt32IsBigEndian) {
  const unsigned char bytes[] = {'a', 'v', 'c', '1'};
  // The first byte lands in the top eight bits, so 'a', 'v', 'c', '1' read as 0x61766331.
  EXPECT_EQ(KVCharToUInt32(bytes), 0x61766331u);
  // Bytes with the high bit set stay unsigned, so the leading 0xFF does not spread into the other
  // bits.
  const unsigned char high[] = {0xFF, 0x00, 0x80, 0x01};
  EXPECT_EQ(KVCharToUInt32(high), 0xFF008001u);
}

class CreateCRCTabTest : public ::testing::Test {
 protected:
  // Reads the whole generated file as text; a file that failed to open yields an empty string.
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The 256 numbers the file declares, in order.
  static std::vector<uint32_t> Entries(const std::string& text) {
    std::vector<uint32_t> values;
    // Each "0x" starts one entry; up to eight characters after it go to stoul, which stops at the
    // first non-hex character such as the comma, so four- and eight-digit entries both parse.
    for (size_t at = text.find("0x"); at != std::string::npos; at = text.find("0x", at + 2))
      values.push_back(static_cast<uint32_t>(std::stoul(text.substr(at + 2, 8), nullptr, 16)));
    return values;
  }

  TempFolder m_Temp{"kvchecksum"};
  // Initialized from m_Temp, so it must stay declared after m_Temp: members are built in
  // declaration order.
  const std::string m_Dir = m_Temp.Path().string();
};

TEST_F(CreateCRCTabTest, ReproducesBuiltInTables) {
  const std::string path16 = m_Dir + "/crc16.h", path8 = m_Dir + "/crc8.h";
  // The last argument 16 keeps sixteen bits per entry; 0 is the success result.
  ASSERT_EQ(CreateCRCTab(0x1021, path16.c_str(), 16), 0);
  ASSERT_EQ(CreateCRCTab(0xD500, path8.c_str(), 16), 0);
  const std::vector<uint32_t> crc16 = Entries(Read(path16)), crc8 = Entries(Read(path8));
  ASSERT_EQ(crc16.size(), 256u);
  ASSERT_EQ(crc8.size(), 256u);
  for (int i = 0; i < 256; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(crc16[i], pnCRC16_CCITT_Tab[i]);
    // The 8-bit table sits in the high byte of the 16-bit-wide table built from 0xD500, hence the
    // shift by 8 before comparing.
    EXPECT_EQ(crc8[i] >> 8, pnCRC8_Tab[i]);
  }
}

TEST_F(CreateCRCTabTest, TextLayout) {
  const std::string path = m_Dir + "/crc.h";
  // With 8 as the last argument each entry is masked to its low eight bits: entries 1 and 2 of
  // this table, 0x1021 and 0x2042, print as 0x0021 and 0x0042.
  ASSERT_EQ(CreateCRCTab(0x1021, path.c_str(), 8), 0);
  const std::string text = Read(path);
  const std::string head = "unsigned int pnCRCTab[256] = {\n\t0x0000,  0x0021,  0x0042,  ";
  EXPECT_EQ(text.substr(0, head.size()), head);
  // Entry 8 of the 0x1021 table is 0x8108; masked to eight bits it still
  // prints with four digits at the start of the second line.
  EXPECT_NE(text.find(",  \n\t0x0008,  "), std::string::npos);
  // Every entry, the last included, ends with a comma and two spaces; eight entries per row gives
  // 32 rows for 256 entries.
  const std::string tail = ",  \n};\n";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 34);  // header, 32 rows, closing line
}

TEST_F(CreateCRCTabTest, UnopenablePathFailsAndCreatesNothing) {
  const std::string path = m_Dir + "/missing/crc.h";
  // A path under a missing folder cannot be opened: the result is 1 and no file appears.
  EXPECT_EQ(CreateCRCTab(0x1021, path.c_str(), 16), 1);
  EXPECT_FALSE(std::ifstream(path).good());
}

}  // namespace
