// Integers at unaligned byte positions, in either byte order.
#include "common/common.h"

// The bytes widen to int before the shift, so the result is never negative: 0x34, 0x12 gives
// 0x1234.
int32_t get_le16(const uint8_t* p) {
  return static_cast<int32_t>(p[0] | (p[1] << 8));
}

int32_t get_le32(const uint8_t* p) {
  // Each byte becomes unsigned first, because shifting a high byte of 0x80 or more by 24 would
  // reach the sign bit of an int.
  const uint32_t value = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  return static_cast<int32_t>(value);
}

uint8_t* put_le16(uint8_t* p, int32_t value) {
  // Negative values wrap to their two's complement bits: -2 is stored as FE FF.
  const uint32_t bits = static_cast<uint32_t>(value);
  p[0] = static_cast<uint8_t>(bits);
  p[1] = static_cast<uint8_t>(bits >> 8);
  return p + 2;
}

// The returned position lets a caller store consecutive fields without counting offsets.
uint8_t* put_le32(uint8_t* p, int32_t value) {
  const uint32_t bits = static_cast<uint32_t>(value);
  p[0] = static_cast<uint8_t>(bits);
  p[1] = static_cast<uint8_t>(bits >> 8);
  p[2] = static_cast<uint8_t>(bits >> 16);
  p[3] = static_cast<uint8_t>(bits >> 24);
  return p + 4;
}

// Bytes 00 00 01 00 give 256.
int32_t get_be32(const uint8_t* p) {
  const uint32_t value = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
  return static_cast<int32_t>(value);
}

void put_be32(uint8_t* p, int32_t value) {
  const uint32_t bits = static_cast<uint32_t>(value);
  p[0] = static_cast<uint8_t>(bits >> 24);
  p[1] = static_cast<uint8_t>(bits >> 16);
  p[2] = static_cast<uint8_t>(bits >> 8);
  p[3] = static_cast<uint8_t>(bits);
}
