/*
 * Builds CRC-8 and CRC-16 lookup tables at compile time, checks them with static_asserts, and
 * exports them as the tables the runtime functions read. Calc8BitCRC, Calc16BitCRC and
 * Calc16BitCRCShort fold one byte or sample at a time through a table, starting from the caller's
 * init. The two 16-bit functions share one step function, so a sample and a byte with the same low
 * eight bits advance the register identically. CreateCRCTab rebuilds a table bit by bit for any
 * polynomial and writes it out as C source.
 */
#include "Toolbox/KVChecksum.h"

#include <cstdio>

namespace {

constexpr std::array<uint32_t, 256> MakeCrc8Table(uint32_t polynomial) {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // Masking to eight bits each step keeps the 0x80 test on the register's top bit; for i = 1 the
    // bit reaches 0x80 after seven shifts and the eighth gives 0x100 ^ 0xD5 masked, which is 0xD5.
    for (int step = 0; step < 8; ++step) c = ((c & 0x80) ? ((c << 1) ^ polynomial) : (c << 1)) & 0xFF;
    table[i] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> MakeCrc16Table(uint32_t polynomial) {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 8;
    for (int step = 0; step < 8; ++step) c = ((c & 0x8000) ? ((c << 1) ^ polynomial) : (c << 1)) & 0xFFFF;
    table[i] = c;
  }
  return table;
}

template <size_t N>
constexpr uint32_t Crc8Of(const char (&text)[N], uint32_t init, const std::array<uint32_t, 256>& table) {
  uint32_t c = init;
  // N counts the terminating null, so i + 1 < N leaves it out: "123456789" has N = 10 and nine
  // bytes are hashed.
  for (size_t i = 0; i + 1 < N; ++i) c = table[(c ^ static_cast<uint8_t>(text[i])) & 0xFF];
  return c;
}

template <size_t N>
constexpr uint32_t Crc16Of(const char (&text)[N], uint32_t init, const std::array<uint32_t, 256>& table) {
  uint32_t c = init;
  for (size_t i = 0; i + 1 < N; ++i) c = ((c << 8) ^ table[((c >> 8) ^ static_cast<uint8_t>(text[i])) & 0xFF]) & 0xFFFF;
  return c;
}

constexpr std::array<uint32_t, 256> kCrc8 = MakeCrc8Table(0xD5);
constexpr std::array<uint32_t, 256> kCrc16 = MakeCrc16Table(0x1021);

// The published check values (DVB-S2 CRC-8, XMODEM, CCITT-FALSE) prove the
// generated tables at compile time.
static_assert(kCrc8[1] == 0xD5 && kCrc8[2] == 0x7F && kCrc8[3] == 0xAA, "CRC-8 table");
static_assert(kCrc16[1] == 0x1021 && kCrc16[2] == 0x2042 && kCrc16[3] == 0x3063, "CRC-16 table");
static_assert(Crc8Of("123456789", 0, kCrc8) == 0xBC, "CRC-8 check value");
static_assert(Crc16Of("123456789", 0, kCrc16) == 0x31C3, "XMODEM check value");
static_assert(Crc16Of("123456789", 0xFFFF, kCrc16) == 0x29B1, "CCITT-FALSE check value");

// Crc16Step is the only 16-bit update and reads the exported table, so both 16-bit entry points
// follow whatever that table holds.
inline uint32_t Crc16Step(uint32_t c, uint32_t value) {
  return ((c << 8) ^ pnCRC16_CCITT_Tab[((c >> 8) ^ value) & 0xFF]) & 0xFFFF;
}

}  // namespace

const std::array<uint32_t, 256> pnCRC8_Tab = kCrc8;
const std::array<uint32_t, 256> pnCRC16_CCITT_Tab = kCrc16;

unsigned short Calc8BitCRC(unsigned char* data, int length, unsigned short init) {
  uint32_t c = init;
  for (int i = 0; i < length; ++i) c = pnCRC8_Tab[(c ^ data[i]) & 0xFF];
  return static_cast<unsigned short>(c);
}

unsigned short Calc16BitCRC(unsigned char* data, int length, unsigned short init) {
  uint32_t c = init;
  for (int i = 0; i < length; ++i) c = Crc16Step(c, data[i]);
  return static_cast<unsigned short>(c);
}

unsigned short Calc16BitCRCShort(short* samples, int width, int height, int stride, unsigned short init) {
  // An empty or negative area returns init unchanged without touching samples.
  if (width <= 0 || height <= 0) return init;
  uint32_t c = init;
  const short* p = samples;
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width; ++x) c = Crc16Step(c, static_cast<uint16_t>(*p++));
    // The inner loop has already moved p by width, so adding stride - width puts each row at
    // samples + row * stride; with width 3 and stride 5, row 1 starts at sample 5.
    p += stride - width;
  }
  return static_cast<unsigned short>(c);
}

int CreateCRCTab(unsigned int polynomial, const char* path, unsigned int bits) {
  // Text and binary mode are the same here; "w" is the portable spelling.
  FILE* file = std::fopen(path, "w");
  if (file == nullptr) return 1;
  // Shifting 1u by 32 is undefined, hence the separate case; bits = 16 gives 0xFFFF.
  const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
  std::fputs("unsigned int pnCRCTab[256] = {\n\t", file);
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = 0;
    uint32_t d = i << 8;
    for (int step = 0; step < 8; ++step) {
      // r is not masked while it is built, but shifts only move bits upward, so the bits kept by
      // the mask are unaffected.
      r = ((d ^ r) & 0x8000) ? ((r << 1) ^ polynomial) : (r << 1);
      d <<= 1;
    }
    if (i != 0 && i % 8 == 0) std::fputs("\n\t", file);
    // %04X pads to four hex digits; wider masked entries print more digits, and a new line starts
    // every eight entries.
    std::fprintf(file, "0x%04X,  ", r & mask);
  }
  std::fputs("\n};\n", file);
  std::fclose(file);
  return 0;
}

uint32_t KVCharToUInt32(const unsigned char* bytes) {
  // Bytes 0x12, 0x34, 0x56, 0x78 give 0x12345678 whatever the host byte order.
  return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
         (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
}
