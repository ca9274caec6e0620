// brovik's run: load the image, correct the chosen disk's status sectors,
// confirm, write the whole image.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/common.h"
#include "d88/d88.h"
#include "tools/brovik/brovik.h"

namespace {

constexpr int32_t status_sector_bytes = brovik_status_sector_bytes;
constexpr int32_t status_buffer_bytes = 2 * status_sector_bytes;

// The status sector with this ID, or none (after its message) when it is
// missing or not a full 256-byte sector.
d88_sector* find_status_sector(d88_disk* disk, const brovik_sector_id& id) {
  d88_sector* sector = find_d88_sector(disk, id.c, id.h, id.r);
  if (sector == nullptr || sector->n != brovik_status_size_code ||
      sector->data_size < status_sector_bytes || sector->data == nullptr) {
    std::printf("ERROR: read sector %02X/%02X/%02X\n", id.c, id.h, id.r);
    return nullptr;
  }
  return sector;
}

int32_t run_with_output(const brovik_settings* settings, d88_image* image, const char* output) {
  if (read_d88_image_from_file(image, settings->input_path) < 0) {
    std::printf("ERROR: read disk image '%s'\n", settings->input_path);
    return -1;
  }
  d88_disk* disk = find_d88_disk(image, settings->disk_index);
  if (disk == nullptr) {
    std::printf("ERROR: illegal image index '%s':%d\n", settings->input_path, settings->disk_index);
    return -1;
  }
  if (modify_status_data(disk) != 0) {
    std::printf("ERROR: modify status data\n");
    return -1;
  }
  if (confirm_overwrite(output, settings->overwrite) != 0) return -1;
  if (write_d88_image_to_file(image, output) != 0) {
    std::printf("ERROR: write disk image '%s'\n", output);
    return -1;
  }
  std::printf("completed!\n");
  return 0;
}

}  // namespace

int32_t modify_status_data(d88_disk* disk) {
  uint8_t buffer[status_buffer_bytes] = {};
  for (int32_t k = 0; k < 2; ++k) {
    const d88_sector* sector = find_status_sector(disk, brovik_status_sectors[k]);
    if (sector == nullptr) return -1;
    std::memcpy(buffer + k * status_sector_bytes, sector->data, status_sector_bytes);
  }
  if (correct_status_records(buffer, &brovik_status_layout) != 0) return -1;
  for (int32_t k = 0; k < 2; ++k) {
    d88_sector* sector = find_status_sector(disk, brovik_status_sectors[k]);
    if (sector == nullptr) return -1;
    std::memcpy(sector->data, buffer + k * status_sector_bytes, status_sector_bytes);
  }
  return 0;
}

int32_t run_brovik(const brovik_settings* settings) {
  char* derived = nullptr;
  if (settings->output_path == nullptr) {
    derived = make_output_filename(settings->input_path);
    if (derived == nullptr) {
      std::printf("ERROR: can't create output filename\n");
      return 1;
    }
  }
  d88_image image = {};
  const char* output = derived != nullptr ? derived : settings->output_path;
  const int32_t result = run_with_output(settings, &image, output);
  free_d88_image(&image, false);
  std::free(derived);
  std::fflush(stdout);
  return result == 0 ? 0 : 1;
}
