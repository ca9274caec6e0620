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
static_assert(status_sector_count * brovik_status_sector_bytes == brovik_status_buffer_bytes,
              "the buffer holds the status sectors");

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

// The chosen disk's status data: as read, and as the run corrects it.
struct disk_status {
  d88_disk* disk;
  uint8_t as_read[brovik_status_buffer_bytes];
  uint8_t corrected[brovik_status_buffer_bytes];
  bool changed;  // the disk holds `corrected` now
};

// The run's steps on the chosen disk up to the write: the disk taken, its
// status sectors read and corrected in `status`, the image unchanged. The
// verdict, after the lines the run prints up to there.
tool_verdict take_disk_steps(const brovik_settings* settings, d88_image* image,
                             disk_status* status) {
  status->disk = find_d88_disk(image, settings->disk_index);
  if (status->disk == nullptr) {
    std::printf("ERROR: illegal image index '%s':%d\n", settings->input_path, settings->disk_index);
    return tool_verdict_no_status;
  }
  tool_verdict verdict = tool_verdict_no_status;
  if (read_status_sectors(status->disk, status->as_read) == 0) {
    std::memcpy(status->corrected, status->as_read, brovik_status_buffer_bytes);
    verdict = correct_status_with_verdict(status->corrected, &brovik_status_layout);
  }
  if (verdict != tool_verdict_corrects) std::printf("ERROR: modify status data\n");
  return verdict;
}

// Puts the corrected status into the chosen disk and writes the whole
// image, once the output may be written: 0 after "completed!", else -1.
int32_t write_corrected(const brovik_settings* settings, d88_image* image, disk_status* status,
                        const char* output) {
  if (confirm_overwrite(output, settings->overwrite) != 0) return -1;
  // Both sectors were found by the steps just now: neither write fails.
  status->changed = write_status_sectors(status->disk, status->corrected) == 0;
  if (write_d88_image_to_file(image, output) != 0) {
    std::printf("ERROR: write disk image '%s'\n", output);
    return -1;
  }
  std::printf("completed!\n");
  return 0;
}

// The run on the image in place, read now from the input path or held
// (`held`): the exit status.
int32_t run_steps(const brovik_settings* settings, d88_image* held, disk_status* status) {
  char* derived = nullptr;
  const char* output = choose_output_path(settings->output_path, settings->input_path, &derived);
  d88_image read = {};
  d88_image* image = held;
  if (output != nullptr && held == nullptr) {
    image = read_brovik_input(settings, &read) < 0 ? nullptr : &read;
  }
  int32_t result = -1;
  if (output != nullptr && image != nullptr &&
      take_disk_steps(settings, image, status) == tool_verdict_corrects) {
    result = write_corrected(settings, image, status, output);
  }
  free_d88_image(&read, false);
  std::free(derived);
  std::fflush(stdout);
  return result == 0 ? 0 : 1;
}

}  // namespace

int32_t read_status_sectors(d88_disk* disk, uint8_t* buffer) {
  for (int32_t k = 0; k < status_sector_count; ++k) {
    const d88_sector* sector = find_status_sector(disk, brovik_status_sectors[k]);
    if (sector == nullptr) return -1;
    std::memcpy(buffer + k * brovik_status_sector_bytes, sector->data, brovik_status_sector_bytes);
  }
  return 0;
}

int32_t write_status_sectors(d88_disk* disk, const uint8_t* buffer) {
  d88_sector* sectors[status_sector_count] = {};
  for (int32_t k = 0; k < status_sector_count; ++k) {
    sectors[k] = find_status_sector(disk, brovik_status_sectors[k]);
    if (sectors[k] == nullptr) return -1;
  }
  for (int32_t k = 0; k < status_sector_count; ++k) {
    std::memcpy(sectors[k]->data, buffer + k * brovik_status_sector_bytes,
                brovik_status_sector_bytes);
  }
  return 0;
}

int32_t run_brovik(const brovik_settings* settings) {
  disk_status status = {};
  return run_steps(settings, nullptr, &status);
}

int32_t read_brovik_input(const brovik_settings* settings, d88_image* image) {
  const int32_t count = read_d88_image_from_file(image, settings->input_path);
  if (count < 0) std::printf("ERROR: read disk image '%s'\n", settings->input_path);
  return count;
}

tool_verdict check_brovik_disk(const brovik_settings* settings, d88_image* image) {
  disk_status status = {};
  return take_disk_steps(settings, image, &status);
}

int32_t run_brovik_on_image(const brovik_settings* settings, d88_image* image) {
  disk_status status = {};
  const int32_t result = image == nullptr ? 1 : run_steps(settings, image, &status);
  // Only a held image is run on again: its disk gets its status as read.
  if (status.changed) write_status_sectors(status.disk, status.as_read);
  return result;
}
