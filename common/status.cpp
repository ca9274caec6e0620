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

// Where each value of a record sits as the game ships it, and after the
// exchange.
constexpr int32_t shipped_order[3] = {0, 1, 2};
constexpr int32_t corrected_order[3] = {0, 2, 1};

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

const uint8_t* record_at(const uint8_t* buffer, const status_layout* layout, int32_t i) {
  return buffer + layout->first + i * layout->stride;
}

// True when record i holds the table's row, its values in `order`.
bool record_holds(const uint8_t* record, const status_layout* layout, int32_t i,
                  const int32_t (&order)[3]) {
  const int32_t size = layout->value_size;
  for (int32_t v = 0; v < 3; ++v) {
    if (get_status_value(record + v * size, size) != expected_status[i][order[v]]) return false;
  }
  return true;
}

bool all_records_hold(const uint8_t* buffer, const status_layout* layout,
                      const int32_t (&order)[3]) {
  for (int32_t i = 0; i < status_record_count; ++i) {
    if (!record_holds(record_at(buffer, layout, i), layout, i, order)) return false;
  }
  return true;
}

}  // namespace

int32_t correct_status_records(uint8_t* buffer, const status_layout* layout) {
  const int32_t size = layout->value_size;
  for (int32_t i = 0; i < status_record_count; ++i) {
    uint8_t* record = buffer + layout->first + i * layout->stride;
    if (!record_holds(record, layout, i, shipped_order)) {
      std::printf("ERROR: status data mismatch!\n");
      return -1;
    }
    const uint8_t* expected = expected_status[i];
    put_status_value(record + size, size, expected[2]);
    put_status_value(record + 2 * size, size, expected[1]);
  }
  return 0;
}

status_values check_status_records(const uint8_t* buffer, const status_layout* layout) {
  if (all_records_hold(buffer, layout, shipped_order)) return status_values_shipped;
  if (all_records_hold(buffer, layout, corrected_order)) return status_values_corrected;
  return status_values_other;
}

tool_verdict correct_status_with_verdict(uint8_t* buffer, const status_layout* layout) {
  const status_values held = check_status_records(buffer, layout);
  if (correct_status_records(buffer, layout) == 0) return tool_verdict_corrects;
  return held == status_values_corrected ? tool_verdict_corrected : tool_verdict_no_status;
}
