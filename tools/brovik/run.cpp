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

// The run after the read: correct the chosen disk, confirm, write the whole
// image, and put the disk's status sectors back as they were read. 0 after
// "completed!", else -1.
int32_t correct_and_write(const brovik_settings* settings, d88_image* image, const char* output) {
  disk_status status = {};
  if (take_disk_steps(settings, image, &status) != tool_verdict_corrects) return -1;
  if (confirm_overwrite(output, settings->overwrite) != 0) return -1;
  // Both sectors were found just now: neither write fails.
  write_status_sectors(status.disk, status.corrected);
  const int32_t written = write_d88_image_to_file(image, output);
  write_status_sectors(status.disk, status.as_read);
  if (written != 0) {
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
  } else if (read_brovik_input(settings, &image) < 0) {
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

int32_t modify_status_data(d88_disk* disk) {
  uint8_t buffer[brovik_status_buffer_bytes] = {};
  if (read_status_sectors(disk, buffer) != 0) return -1;
  if (correct_status_records(buffer, &brovik_status_layout) != 0) return -1;
  return write_status_sectors(disk, buffer);
}

int32_t run_brovik(const brovik_settings* settings) {
  return run_on(settings, nullptr);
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
  return run_on(settings, image);
}
