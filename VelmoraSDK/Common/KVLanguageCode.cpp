/*
 * Converts language tags between three forms: a 24-bit letter code with one character per byte,
 * the 15-bit packed code with 5 bits per letter, and classic Macintosh language numbers. Mac
 * numbers go through a global map that the first MacintoshLanguageCodeToIso639_2Code call fills
 * from the constant table through InitMap. Null text, non-ASCII bytes and unknown numbers all give
 * 0.
 */
#include "Common/KVLanguageCode.h"

std::map<uint32_t, uint32_t> m_MacLanguageCodeToIso639_2CodeMap;

namespace {

// Casting each char through uint8_t keeps a byte of 0x80 or above from sign-extending into the
// higher fields; "eng" gives 0x656E67.
constexpr uint32_t Letters(const char (&code)[4]) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 8) | static_cast<uint8_t>(code[2]);
}

struct MacLanguage {
  uint32_t number;
  char letters[4];
};

// Script and regional variants of one language share its terminology code.
constexpr MacLanguage kMacLanguages[] = {
    {0, "eng"},   {1, "fra"},   {2, "deu"},   {3, "ita"},   {4, "nld"},   {5, "swe"},   {6, "spa"},   {7, "dan"},
    {8, "por"},   {9, "nor"},   {10, "heb"},  {11, "jpn"},  {12, "ara"},  {13, "fin"},  {14, "ell"},  {15, "isl"},
    {16, "mlt"},  {17, "tur"},  {18, "hrv"},  {19, "zho"},  {20, "urd"},  {21, "hin"},  {22, "tha"},  {23, "kor"},
    {24, "lit"},  {25, "pol"},  {26, "hun"},  {27, "est"},  {28, "lav"},  {29, "smi"},  {30, "fao"},  {31, "fas"},
    {32, "rus"},  {33, "zho"},  {34, "nld"},  {35, "gle"},  {36, "sqi"},  {37, "ron"},  {38, "ces"},  {39, "slk"},
    {40, "slv"},  {41, "yid"},  {42, "srp"},  {43, "mkd"},  {44, "bul"},  {45, "ukr"},  {46, "bel"},  {47, "uzb"},
    {48, "kaz"},  {49, "aze"},  {50, "aze"},  {51, "hye"},  {52, "kat"},  {53, "ron"},  {54, "kir"},  {55, "tgk"},
    {56, "tuk"},  {57, "mon"},  {58, "mon"},  {59, "pus"},  {60, "kur"},  {61, "kas"},  {62, "snd"},  {63, "bod"},
    {64, "nep"},  {65, "san"},  {66, "mar"},  {67, "ben"},  {68, "asm"},  {69, "guj"},  {70, "pan"},  {71, "ori"},
    {72, "mal"},  {73, "kan"},  {74, "tam"},  {75, "tel"},  {76, "sin"},  {77, "mya"},  {78, "khm"},  {79, "lao"},
    {80, "vie"},  {81, "ind"},  {82, "tgl"},  {83, "msa"},  {84, "msa"},  {85, "amh"},  {86, "tir"},  {87, "orm"},
    {88, "som"},  {89, "swa"},  {90, "kin"},  {91, "run"},  {92, "nya"},  {93, "mlg"},  {94, "epo"},  {128, "cym"},
    {129, "eus"}, {130, "cat"}, {131, "lat"}, {132, "que"}, {133, "grn"}, {134, "aym"}, {135, "tat"}, {136, "uig"},
    {137, "dzo"}, {138, "jav"}, {139, "sun"}, {140, "glg"}, {141, "afr"}, {142, "bre"}, {143, "iku"}, {144, "gla"},
    {145, "glv"}, {146, "gle"}, {147, "ton"}, {148, "ell"},
};
// Rows are the numbers 0 to 94 and 128 to 148, 95 plus 21; adding or dropping a row must update
// this count.
static_assert(sizeof(kMacLanguages) / sizeof(kMacLanguages[0]) == 116, "Macintosh language table");

}  // namespace

unsigned int UnpackIso639_2Code(unsigned short packed) {
  // Adds 0x60 back to each 5-bit field, so packed 0x15C7 splits into 5, 14 and 7 and gives
  // 0x656E67, "eng".
  return ((((packed >> 10) & 0x1Fu) + 0x60) << 16) | ((((packed >> 5) & 0x1Fu) + 0x60) << 8) |
         ((packed & 0x1Fu) + 0x60);
}

unsigned short PackIso639_2Code(unsigned int code) {
  const uint32_t first = ((code >> 16) & 0xFF) - 0x60;
  const uint32_t second = ((code >> 8) & 0xFF) - 0x60;
  const uint32_t third = (code & 0xFF) - 0x60;
  return static_cast<unsigned short>(((first & 0x1F) << 10) | ((second & 0x1F) << 5) | (third & 0x1F));
}

unsigned int CharStringToIso639_2Code(char* text) {
  if (text == nullptr) return 0;
  uint32_t code = 0;
  bool ended = false;
  for (int i = 0; i < 3; ++i) {
    // Once the NUL is seen, later positions become 0 without reading text, so "en" gives 0x656E00
    // and no byte past the terminator is touched.
    const uint8_t c = ended ? 0 : static_cast<uint8_t>(text[i]);
    ended = ended || c == 0;
    if (c >= 0x80) return 0;
    code = (code << 8) | c;
  }
  return code;
}

void InitMap() {
  for (const MacLanguage& language : kMacLanguages)
    m_MacLanguageCodeToIso639_2CodeMap[language.number] = Letters(language.letters);
}

unsigned int MacintoshLanguageCodeToIso639_2Code(short code) {
  if (m_MacLanguageCodeToIso639_2CodeMap.empty()) InitMap();
  if (code == 32767) return 0;
  // Packed codes of the letters a to z have a first field of at least 1, hence a value of at least
  // 1024; 5575 unpacks to "eng".
  if (code > 1023) return UnpackIso639_2Code(static_cast<unsigned short>(code));
  // Negative numbers widen to large unsigned keys that the table never holds, so they give 0.
  const auto found = m_MacLanguageCodeToIso639_2CodeMap.find(static_cast<uint32_t>(static_cast<int32_t>(code)));
  return found == m_MacLanguageCodeToIso639_2CodeMap.end() ? 0 : found->second;
}
