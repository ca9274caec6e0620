// make-bench-images FOLDER: the images the whole-run benchmark measures.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/common.h"
#include "d88/d88.h"
#include "d88/layout.h"
#include "fixtures/fixtures.h"
#include "tools/brovik/brovik.h"

namespace {

// The image whose 164 track slots all point at one track: the reader gives
// every slot its own copy of the track, and the writer writes each one out,
// so a file of a few megabytes loads as records of 164 times its size and
// comes back as a file of that size.
//
// The track holds cylinder 2, head 0: its sectors 4 and 5 are the 256-byte
// status sectors, every other one carries 8192 bytes.
constexpr int32_t shared_big_sector = 8192;
constexpr uint8_t shared_big_size_code = 6;
constexpr int32_t shared_status_sector = brovik_status_sector_bytes;
// 1116 sectors make a track of 9.1 MB and an output of 1.5 GB: large enough
// that a second copy of the output would show plainly in the peak memory,
// small enough that a run with its durable write stays within seconds.
constexpr int32_t shared_track_sectors = 1116;

int32_t shared_sector_size(int32_t index) {
  return index == 3 || index == 4 ? shared_status_sector : shared_big_sector;
}

// Writes the shared-slot image: 0, or -1.
int32_t write_shared_slot_image(const char* path) {
  int64_t size = d88_header_size;
  for (int32_t i = 0; i < shared_track_sectors; ++i)
    size += d88_sector_header_size + shared_sector_size(i);
  uint8_t* file = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(size), 1));
  if (file == nullptr) return -1;
  std::snprintf(reinterpret_cast<char*>(file + hdr_name), hdr_name_size, "SHARED SLOTS");
  put_le32(file + hdr_disk_size, static_cast<int32_t>(size));
  for (int32_t slot = 0; slot < d88_track_slots; ++slot)
    put_le32(file + hdr_track_table + 4 * slot, d88_header_size);
  uint8_t status[2 * shared_status_sector];
  for (int32_t b = 0; b < 2 * shared_status_sector; ++b)
    status[b] = static_cast<uint8_t>(b * 13 + 5);
  put_status_records(status, sizeof status, brovik_status_layout, false);
  uint8_t* p = file + d88_header_size;
  for (int32_t i = 0; i < shared_track_sectors; ++i) {
    const int32_t data_size = shared_sector_size(i);
    p[sec_c] = 2;
    p[sec_h] = 0;
    p[sec_r] = static_cast<uint8_t>(i + 1);  // 4 and 5 come before any later 4 or 5
    p[sec_n] = data_size == shared_status_sector ? 1 : shared_big_size_code;
    put_le16(p + sec_sectors_in_track, shared_track_sectors);
    put_le16(p + sec_data_size, data_size);
    uint8_t* data = p + d88_sector_header_size;
    for (int32_t b = 0; b < data_size; ++b)
      data[b] = static_cast<uint8_t>(b + i);
    if (i == 3 || i == 4) {
      for (int32_t b = 0; b < shared_status_sector; ++b)
        data[b] = status[(i - 3) * shared_status_sector + b];
    }
    p = data + data_size;
  }
  FILE* out = std::fopen(path, "wb");
  const bool ok = out != nullptr && std::fwrite(file, static_cast<size_t>(size), 1, out) == 1;
  const bool closed = out != nullptr && std::fclose(out) == 0;
  std::free(file);
  return ok && closed ? 0 : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: make-bench-images FOLDER\n");
    return 1;
  }
  const std::string folder = argv[1];
  struct d88_row {
    const char* name;
    int32_t format;  // 3: 77 cylinders of 1024-byte sectors, 0: 40 of 256-byte ones
    int32_t disks;
  };
  const d88_row d88_rows[] = {
      {"d88-1.2m.d88", 3, 1}, {"d88-1disk.d88", 0, 1}, {"d88-64disks.d88", 0, 64}};
  for (const d88_row& r : d88_rows) {
    if (write_d88_sample((folder + "/" + r.name).c_str(), r.format, r.disks) != 0) return 1;
  }
  if (write_shared_slot_image((folder + "/d88-shared-slots.d88").c_str()) != 0) return 1;
  const char* xdf_names[xdf_sample_geometry_count] = {"xdf-1232.xdf", "xdf-720k.xdf",
                                                      "xdf-640k.xdf"};
  for (int32_t g = 0; g < xdf_sample_geometry_count; ++g) {
    if (write_xdf_sample((folder + "/" + xdf_names[g]).c_str(), g) != 0) return 1;
  }
  return 0;
}
