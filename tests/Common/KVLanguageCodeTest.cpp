/*
 * Tests the language-code helpers: packing and unpacking three lowercase letters into a 16-bit
 * field, reading a language tag from a char string, and mapping Macintosh language numbers through
 * a lookup map. The expectations imply that a packed code holds three 5-bit fields, each unpacked
 * by adding 0x60, with bit 15 ignored. The Macintosh test also reads the map's global storage
 * directly and refills it with InitMap.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Common/KVLanguageCode.h"

namespace {

// Builds the expected 24-bit code from three bytes, first byte highest, so "eng" gives 0x656E67;
// the uint8_t casts keep bytes of 0x80 and above from sign-extending.
uint32_t Code(const char* letters) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(letters[0])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(letters[1])) << 8) | static_cast<uint8_t>(letters[2]);
}

TEST(KVLanguageCodeTest, PackAndUnpack) {
  // 0x15C7 splits into fields 5, 14 and 7, and adding 0x60 to each gives 0x65, 0x6E and 0x67.
  EXPECT_EQ(UnpackIso639_2Code(0x15C7), 0x656E67u);
  EXPECT_EQ(PackIso639_2Code(0x656E67), 0x15C7);
  EXPECT_EQ(UnpackIso639_2Code(0x95C7), 0x656E67u) << "bit 15 is ignored";
  EXPECT_EQ(UnpackIso639_2Code(0), 0x606060u);
  // Every lower-case code survives the round trip.
  for (char a = 'a'; a <= 'z'; ++a) {
    for (char b : {'a', 'm', 'z'}) {
      // The third letter mirrors the first ('a' pairs with 'z'), so every letter appears in both
      // the first and the last field.
      const char letters[] = {a, b, static_cast<char>('z' - (a - 'a')), 0};
      SCOPED_TRACE(letters);
      const unsigned short packed = PackIso639_2Code(Code(letters));
      // A packed lowercase code never sets the top bit.
      EXPECT_EQ(packed & 0x8000, 0);
      EXPECT_EQ(UnpackIso639_2Code(packed), Code(letters));
    }
  }
}

TEST(KVLanguageCodeTest, CharStringTakesFirstThreeBytesAsTheyAre) {
  struct Case {
    char tag[8];
    uint32_t expected;
  };
  const Case cases[] = {
      {"fre", Code("fre")},  // not translated to the terminology code
      {"ENG", Code("ENG")},  // no change of case
      {"english", Code("eng")},
      {"e1-", Code("e1-")},
      {"en", 0x656E00u},
      {"", 0u},
      {"\xC3\xA9n", 0u},  // non-ASCII: no language
      {"en\xFF", 0u},
      {"e\x80x", 0u},
      {"eng\xC3\xA9", Code("eng")},  // bytes after the third do not matter
      {"e\0\xFF", 0x650000u},        // nor do bytes after the terminator
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    // The call gets a writable copy of the tag rather than the const table entry.
    Case copy = c;
    EXPECT_EQ(CharStringToIso639_2Code(copy.tag), c.expected);
  }
}

TEST(KVLanguageCodeTest, MacintoshNumbers) {
  struct Case {
    short number;
    uint32_t expected;
  };
  // Numbers 0 to 94 and 128 to 148 come from the table. Other small numbers and negatives give 0.
  // Some larger values are read as packed codes (0x15C7, 1024), but 32767 still gives 0.
  const Case cases[] = {
      {0, Code("eng")},
      {33, Code("zho")},
      {128, Code("cym")},
      {148, Code("ell")},
      {94, Code("epo")},
      {95, 0},
      {127, 0},
      {149, 0},
      {200, 0},
      {1023, 0},
      {-1, 0},
      {-32768, 0},
      {32767, 0},
      {0x15C7, Code("eng")},
      {1024, 0x616060u},  // a packed code: first field 1, the others 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(MacintoshLanguageCodeToIso639_2Code(c.number), c.expected);
  }
}

TEST(KVLanguageCodeTest, MacintoshTableHoldsAll116Entries) {
  const char* table =
      "0 eng 1 fra 2 deu 3 ita 4 nld 5 swe 6 spa 7 dan 8 por 9 nor 10 heb 11 jpn "
      "12 ara 13 fin 14 ell 15 isl 16 mlt 17 tur 18 hrv 19 zho 20 urd 21 hin 22 tha 23 kor "
      "24 lit 25 pol 26 hun 27 est 28 lav 29 smi 30 fao 31 fas 32 rus 33 zho 34 nld 35 gle "
      "36 sqi 37 ron 38 ces 39 slk 40 slv 41 yid 42 srp 43 mkd 44 bul 45 ukr 46 bel 47 uzb "
      "48 kaz 49 aze 50 aze 51 hye 52 kat 53 ron 54 kir 55 tgk 56 tuk 57 mon 58 mon 59 pus "
      "60 kur 61 kas 62 snd 63 bod 64 nep 65 san 66 mar 67 ben 68 asm 69 guj 70 pan 71 ori "
      "72 mal 73 kan 74 tam 75 tel 76 sin 77 mya 78 khm 79 lao 80 vie 81 ind 82 tgl 83 msa "
      "84 msa 85 amh 86 tir 87 orm 88 som 89 swa 90 kin 91 run 92 nya 93 mlg 94 epo 128 cym "
      "129 eus 130 cat 131 lat 132 que 133 grn 134 aym 135 tat 136 uig 137 dzo 138 jav 139 sun 140 glg "
      "141 afr 142 bre 143 iku 144 gla 145 glv 146 gle 147 ton 148 ell";
  std::istringstream in(table);
  short number;
  std::string letters;
  int count = 0;
  while (in >> number >> letters) {
    SCOPED_TRACE(number);
    EXPECT_EQ(MacintoshLanguageCodeToIso639_2Code(number), Code(letters.c_str()));
    ++count;
  }
  // The table has 116 pairs; numbers 95 to 127 have no entry.
  EXPECT_EQ(count, 116);
  EXPECT_EQ(m_MacLanguageCodeToIso639_2CodeMap.size(), 116u);
  // Refilling must not duplicate or alter entries. Number 146 shares "gle" with 35, so duplicate
  // values are allowed.
  InitMap();  // filling again keeps the same entries
  EXPECT_EQ(m_MacLanguageCodeToIso639_2CodeMap.size(), 116u);
  EXPECT_EQ(m_MacLanguageCodeToIso639_2CodeMap.at(146), Code("gle"));
}

}  // namespace
