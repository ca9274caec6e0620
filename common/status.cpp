// The one change both tools make: dexterity and intelligence of the eight
// non-player characters exchanged, after every value has been verified.
#include <cstdio>

#include "common/common.h"

// Rows in buffer order: first attribute, dexterity, intelligence.
const uint8_t expected_status[status_record_count][3] = {
    {9, 12, 20},  {16, 19, 13}, {20, 15, 11}, {17, 16, 13},
    {15, 16, 12}, {17, 14, 17}, {16, 15, 15}, {11, 12, 10},
};

namespace {

int32_t get_status_value(const uint8_t* p, int32_t value_size) {
  return value_size == 4 ? get_be32(p) : p[0];
}

void put_status_value(uint8_t* p, int32_t value_size, int32_t value) {
  if (value_size == 4) {
    put_be32(p, value);
  } else {
    p[0] = static_cast<uint8_t>(value);
  }
}

}  // namespace

int32_t correct_status_records(uint8_t* buffer, const status_layout* layout) {
  const int32_t size = layout->value_size;
  for (int32_t i = 0; i < status_record_count; ++i) {
    uint8_t* record = buffer + layout->first + i * layout->stride;
    const uint8_t* expected = expected_status[i];
    for (int32_t v = 0; v < 3; ++v) {
      if (get_status_value(record + v * size, size) != expected[v]) {
        std::printf("ERROR: status data mismatch!\n");
        return -1;
      }
    }
    put_status_value(record + size, size, expected[2]);
    put_status_value(record + 2 * size, size, expected[1]);
  }
  return 0;
}
