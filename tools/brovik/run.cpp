// brovik's run: load the image, correct the chosen disk's status sectors,
// confirm, write the whole image.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "common/common.h"
#include "d88/d88.h"
#include "tools/brovik/brovik.h"

namespace {

constexpr int32_t status_sector_count = static_cast<int32_t>(std::size(brovik_status_sectors));
constexpr int32_t status_buffer_bytes = status_sector_count * brovik_status_sector_bytes;

// The status sector with this ID, or none (after its message) when it is
// missing or not a full 256-byte sector.
d88_sector* find_status_sector(d88_disk* disk, const brovik_sector_id& id) {
  d88_sector* sector = find_d88_sector(disk, id.c, id.h, id.r);
  if (sector == nullptr || sector->n != brovik_status_size_code ||
      sector->data_size < brovik_status_sector_bytes || sector->data == nullptr) {
    std::printf("ERROR: read sector %02X/%02X/%02X\n", id.c, id.h, id.r);
    return nullptr;
  }
  return sector;
}

// The run after the read: correct the chosen disk, confirm, write the whole
// image. 0 after "completed!", else -1.
int32_t correct_and_write(const brovik_settings* settings, d88_image* image, const char* output) {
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

// The whole run on `image_read`, or, when none is given, on the image read
// from the input path here. The exit status.
int32_t run_on(const brovik_settings* settings, d88_image* image_read) {
  char* derived = nullptr;
  if (settings->output_path == nullptr) {
    derived = make_output_filename(settings->input_path);
    if (derived == nullptr) {
      std::printf("ERROR: can't create output filename\n");
      return 1;
    }
  }
  const char* output = derived != nullptr ? derived : settings->output_path;
  d88_image image = {};
  int32_t result = 0;
  if (image_read != nullptr) {
    result = correct_and_write(settings, image_read, output);
  } else if (read_d88_image_from_file(&image, settings->input_path) < 0) {
    std::printf("ERROR: read disk image '%s'\n", settings->input_path);
    result = -1;
  } else {
    result = correct_and_write(settings, &image, output);
  }
  free_d88_image(&image, false);
  std::free(derived);
  std::fflush(stdout);
  return result == 0 ? 0 : 1;
}

}  // namespace

int32_t modify_status_data(d88_disk* disk) {
  uint8_t buffer[status_buffer_bytes] = {};
  for (int32_t k = 0; k < status_sector_count; ++k) {
    const d88_sector* sector = find_status_sector(disk, brovik_status_sectors[k]);
    if (sector == nullptr) return -1;
    std::memcpy(buffer + k * brovik_status_sector_bytes, sector->data, brovik_status_sector_bytes);
  }
  if (correct_status_records(buffer, &brovik_status_layout) != 0) return -1;
  for (int32_t k = 0; k < status_sector_count; ++k) {
    d88_sector* sector = find_status_sector(disk, brovik_status_sectors[k]);
    if (sector == nullptr) return -1;
    std::memcpy(sector->data, buffer + k * brovik_status_sector_bytes, brovik_status_sector_bytes);
  }
  return 0;
}

int32_t run_brovik(const brovik_settings* settings) {
  return run_on(settings, nullptr);
}

int32_t run_brovik_on_image(const brovik_settings* settings, d88_image* image) {
  return run_on(settings, image);
}
