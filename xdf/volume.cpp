// The XDF volume: the whole file in memory, its geometry chosen by size, the
// first FAT copy decoded, and the cluster and sector arithmetic.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/common.h"
#include "xdf/xdf.h"

namespace {

// The supported formats, tried in this order. Sector numbers count from the
// image's start; the first FAT copy follows the boot sector.
struct xdf_format {
  int32_t image_size;
  int32_t cylinders;
  int32_t heads;
  int32_t sectors_per_track;
  int32_t sector_size;
  int32_t total_sectors;
  int32_t fat_start;
  int32_t fat_sectors;
  int32_t root_start;
  int32_t root_entries;
  int32_t root_sectors;
  int32_t data_start;
  int32_t sectors_per_cluster;
};

constexpr xdf_format xdf_formats[] = {
    // 2HD, 1024-byte sectors
    {.image_size = 0x134000,
     .cylinders = xdf_2hd_geometry.cylinders,
     .heads = xdf_2hd_geometry.heads,
     .sectors_per_track = xdf_2hd_geometry.sectors_per_track,
     .sector_size = xdf_2hd_geometry.sector_size,
     .total_sectors = 1232,
     .fat_start = 1,
     .fat_sectors = 2,
     .root_start = 5,
     .root_entries = 192,
     .root_sectors = 6,
     .data_start = 11,
     .sectors_per_cluster = 1},
    // 2DD 720K
    {.image_size = 0xB4000,
     .cylinders = 80,
     .heads = 2,
     .sectors_per_track = 9,
     .sector_size = 512,
     .total_sectors = 1440,
     .fat_start = 1,
     .fat_sectors = 3,
     .root_start = 7,
     .root_entries = 112,
     .root_sectors = 7,
     .data_start = 14,
     .sectors_per_cluster = 2},
    // 2DD 640K
    {.image_size = 0xA0000,
     .cylinders = 80,
     .heads = 2,
     .sectors_per_track = 8,
     .sector_size = 512,
     .total_sectors = 1280,
     .fat_start = 1,
     .fat_sectors = 2,
     .root_start = 5,
     .root_entries = 112,
     .root_sectors = 7,
     .data_start = 12,
     .sectors_per_cluster = 2},
};

// Two FAT copies lie between the first FAT sector and the root directory.
constexpr int32_t fat_copies = 2;
// A FAT12 entry takes a byte and a half: three bytes hold a pair of entries.
constexpr int32_t fat12_pair_bytes = 3;
constexpr int32_t fat12_pair_entries = 2;

// The data clusters of a layout: the sectors after the root directory.
constexpr int32_t count_clusters(int32_t total_sectors, int32_t data_start,
                                 int32_t sectors_per_cluster) {
  return (total_sectors - data_start) / sectors_per_cluster;
}

constexpr int32_t cluster_count_of(const xdf_format& f) {
  return count_clusters(f.total_sectors, f.data_start, f.sectors_per_cluster);
}

// The entries a FAT copy of `fat_bytes` bytes has room for.
constexpr int32_t fat12_capacity(int32_t fat_bytes) {
  return fat_bytes * fat12_pair_entries / fat12_pair_bytes;
}

// Every column that follows from the others agrees with them.
constexpr bool is_consistent(const xdf_format& f) {
  return f.image_size == f.total_sectors * f.sector_size &&
         f.total_sectors == f.cylinders * f.heads * f.sectors_per_track &&
         f.root_sectors * f.sector_size == f.root_entries * xdf_dir_entry_size &&
         f.root_start == f.fat_start + fat_copies * f.fat_sectors &&
         f.data_start == f.root_start + f.root_sectors && f.sectors_per_cluster > 0 &&
         fat12_capacity(f.fat_sectors * f.sector_size) >= cluster_count_of(f) + 2 &&
         cluster_count_of(f) + 1 <= fat12_last_chain_value;
}

constexpr bool all_consistent() {
  for (const xdf_format& format : xdf_formats) {
    if (!is_consistent(format)) return false;
  }
  return true;
}

static_assert(all_consistent(), "an XDF format row contradicts itself");
static_assert(cluster_count_of(xdf_formats[0]) == 1221 && cluster_count_of(xdf_formats[1]) == 713 &&
                  cluster_count_of(xdf_formats[2]) == 634,
              "data clusters of the three formats");

// The line for each way loading the file can fail.
void print_file_read_failure(file_read_result result, const char* path) {
  switch (result) {
    case file_read_open_failed:
      std::printf("open error '%s'\n", path);
      break;
    case file_read_seek_end_failed:
      std::printf("seek error '%s' (SEEK_END)\n", path);
      break;
    case file_read_seek_set_failed:
      std::printf("seek error '%s' (SEEK_SET)\n", path);
      break;
    case file_read_out_of_memory:
      std::printf("memory exhausted!\n");
      break;
    case file_read_read_failed:
      std::printf("read error '%s'\n", path);
      break;
    case file_read_done:
      break;
  }
}

// The format whose image, placed at the volume's offset, fills the file.
const xdf_format* find_format(const xdf_volume* volume) {
  if (volume->image_offset < 0) return nullptr;
  for (const xdf_format& format : xdf_formats) {
    if (static_cast<int64_t>(volume->image_offset) + format.image_size == volume->file_size) {
      return &format;
    }
  }
  return nullptr;
}

void apply_format(xdf_volume* volume, const xdf_format& format) {
  volume->cylinders = format.cylinders;
  volume->heads = format.heads;
  volume->sectors_per_track = format.sectors_per_track;
  volume->sector_size = format.sector_size;
  volume->total_sectors = format.total_sectors;
  volume->fat_start = format.fat_start;
  volume->fat_sectors = format.fat_sectors;
  volume->root_start = format.root_start;
  volume->root_entries = format.root_entries;
  volume->root_sectors = format.root_sectors;
  volume->data_start = format.data_start;
  volume->sectors_per_cluster = format.sectors_per_cluster;
}

// Three bytes hold two 12-bit entries: the even one in the first byte and the
// low half of the second, the odd one in the high half and the third byte.
int32_t decode_fat12_entry(const uint8_t* fat, int32_t index) {
  const uint8_t* group = fat + index / fat12_pair_entries * fat12_pair_bytes;
  if (index % fat12_pair_entries == 0) return group[0] | ((group[1] & 0x0F) << 8);
  return (group[1] >> 4) | (group[2] << 4);
}

// Takes the geometry from the size of the bytes the volume now holds.
int32_t load_volume(xdf_volume* volume, const char* name) {
  const xdf_format* format = find_format(volume);
  if (format == nullptr) {
    std::printf("unsupported image '%s'\n", name);
    return -1;
  }
  apply_format(volume, *format);
  if (decode_fat12(volume) != 0) {
    std::printf("can't get fat '%s' offset=%08X\n", name,
                static_cast<uint32_t>(volume->image_offset));
    return -1;
  }
  return 0;
}

}  // namespace

int32_t is_xdf_image_size(int64_t size) {
  for (const xdf_format& format : xdf_formats) {
    if (format.image_size == size) return 1;
  }
  return 0;
}

int32_t read_xdf_image_file(const char* path, uint8_t** out_data, int32_t* out_size) {
  const file_read_result loaded = read_whole_file(path, out_data, out_size);
  if (loaded == file_read_done) return 0;
  print_file_read_failure(loaded, path);
  return -1;
}

int32_t open_xdf_volume(xdf_volume* volume, const char* path, int32_t image_offset) {
  if (volume == nullptr) return -1;
  std::memset(volume, 0, sizeof *volume);
  uint8_t* image = nullptr;
  int32_t size = 0;
  if (read_xdf_image_file(path, &image, &size) != 0) return -1;
  return open_xdf_volume_from_memory(volume, path, image, size, image_offset);
}

int32_t open_xdf_volume_from_memory(xdf_volume* volume, const char* name, uint8_t* image,
                                    int32_t size, int32_t image_offset) {
  if (volume == nullptr || image == nullptr || size < 0) {
    std::free(image);
    if (volume != nullptr) std::memset(volume, 0, sizeof *volume);
    return -1;
  }
  std::memset(volume, 0, sizeof *volume);
  volume->image_offset = image_offset;
  volume->image = image;
  volume->file_size = size;
  if (load_volume(volume, name) != 0) {
    free_xdf_volume(volume, false);
    return -1;
  }
  return 0;
}

int32_t decode_fat12(xdf_volume* volume) {
  if (volume == nullptr || volume->image == nullptr || volume->sectors_per_cluster <= 0) return -1;
  volume->cluster_count =
      count_clusters(volume->total_sectors, volume->data_start, volume->sectors_per_cluster);
  const int32_t fat_bytes = volume->fat_sectors * volume->sector_size;
  const int32_t entries = volume->cluster_count + 2;
  if (fat12_capacity(fat_bytes) < entries) {
    std::printf("can't calculate FAT size\n");
    return -1;
  }
  // The sectors of a FAT copy lie one after another in the image.
  const int32_t first = sector_to_offset(volume, volume->fat_start);
  if (first < 0 || volume->cluster_count < 0 || first > volume->file_size - fat_bytes) return -1;
  int32_t* fat = static_cast<int32_t*>(std::calloc(entries, sizeof(int32_t)));
  if (fat == nullptr) {
    std::printf("memory exhausted!\n");
    return -1;
  }
  for (int32_t i = 0; i < entries; ++i)
    fat[i] = decode_fat12_entry(volume->image + first, i);
  std::free(volume->fat);
  volume->fat = fat;
  return 0;
}

int32_t get_fat12_entry(const xdf_volume* volume, int32_t cluster) {
  if (cluster < 0 || cluster >= volume->cluster_count + 2 || volume->fat == nullptr) return -1;
  return volume->fat[cluster];
}

int32_t cluster_to_sector(const xdf_volume* volume, int32_t cluster) {
  if (cluster < 2 || cluster > volume->cluster_count + 1) return -1;
  return volume->data_start + (cluster - 2) * volume->sectors_per_cluster;
}

int32_t sector_to_offset(const xdf_volume* volume, int32_t sector) {
  return volume->image_offset + sector * volume->sector_size;
}

int32_t sector_to_cluster(const xdf_volume* volume, int32_t sector, int32_t* out_remainder) {
  const int32_t relative = sector - volume->data_start;
  if (out_remainder != nullptr) *out_remainder = relative % volume->sectors_per_cluster;
  return relative / volume->sectors_per_cluster + 2;
}

int32_t cluster_to_chr(const xdf_volume* volume, int32_t cluster, int32_t* out_cylinder,
                       int32_t* out_head, int32_t* out_record) {
  const int32_t sector = volume->data_start + (cluster - 2) * volume->sectors_per_cluster;
  const int32_t per_cylinder = volume->sectors_per_track * volume->heads;
  *out_cylinder = sector / per_cylinder;
  *out_head = sector % per_cylinder / volume->sectors_per_track;
  *out_record = sector % volume->sectors_per_track + 1;
  return 0;
}

int32_t chr_to_cluster(const xdf_volume* volume, int32_t cylinder, int32_t head, int32_t record,
                       int32_t* out_remainder) {
  const int32_t sector = (cylinder * volume->heads + head) * volume->sectors_per_track + record - 1;
  return sector_to_cluster(volume, sector, out_remainder);
}

int32_t save_xdf_volume(const xdf_volume* volume, const char* path) {
  if (volume == nullptr || volume->image == nullptr) {
    std::printf("write error '%s'\n", path);
    return -1;
  }
  return write_file_replacing(path, volume->image, volume->file_size);
}

void free_xdf_volume(xdf_volume* volume, bool release_record) {
  if (volume == nullptr) return;
  std::free(volume->image);
  std::free(volume->fat);
  if (release_record) {
    std::free(volume);
  } else {
    std::memset(volume, 0, sizeof *volume);
  }
}
