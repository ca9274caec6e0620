// The XDF volume: the whole file in memory, its geometry chosen by size, the
// first FAT copy decoded, and the cluster and sector arithmetic.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/common.h"
#include "xdf/xdf.h"

namespace {

// Two FAT copies lie between the first FAT sector and the root directory.
constexpr int32_t fat_copies = 2;
// A FAT12 entry takes a byte and a half: three bytes hold a pair of entries.
constexpr int32_t fat12_pair_bytes = 3;
constexpr int32_t fat12_pair_entries = 2;

// The entries a FAT copy of `fat_bytes` bytes has room for.
constexpr int32_t fat12_capacity(int32_t fat_bytes) {
  return fat_bytes * fat12_pair_entries / fat12_pair_bytes;
}

// Every column that follows from the others agrees with them.
constexpr bool is_consistent(const xdf_layout& f) {
  return f.image_size == f.total_sectors * f.sector_size &&
         f.total_sectors == f.cylinders * f.heads * f.sectors_per_track &&
         f.root_sectors * f.sector_size == f.root_entries * xdf_dir_entry_size &&
         f.root_start == f.fat_start + fat_copies * f.fat_sectors &&
         f.data_start == f.root_start + f.root_sectors && f.sectors_per_cluster > 0 &&
         fat12_capacity(f.fat_sectors * f.sector_size) >= count_xdf_clusters(f) + 2 &&
         count_xdf_clusters(f) + 1 <= fat12_last_chain_value;
}

constexpr bool all_consistent() {
  for (const xdf_layout& format : xdf_formats) {
    if (!is_consistent(format)) return false;
  }
  return true;
}

static_assert(all_consistent(), "an XDF format row contradicts itself");
static_assert(count_xdf_clusters(xdf_formats[0]) == 1221 &&
                  count_xdf_clusters(xdf_formats[1]) == 713 &&
                  count_xdf_clusters(xdf_formats[2]) == 634,
              "data clusters of the three formats");

// The library's lines for a file that cannot be loaded.
constexpr file_read_texts xdf_read_texts = {
    .open_failed = {"open error '", "'"},
    .seek_end_failed = {"seek error '", "' (SEEK_END)"},
    .seek_set_failed = {"seek error '", "' (SEEK_SET)"},
    .out_of_memory = {"memory exhausted!", nullptr},
    .read_failed = {"read error '", "'"},
};

// The format whose image, placed at `image_offset`, fills a file of `file_size` bytes.
const xdf_layout* find_format(int32_t image_offset, int64_t file_size) {
  if (image_offset < 0) return nullptr;
  for (const xdf_layout& format : xdf_formats) {
    if (int64_t{image_offset} + format.image_size == file_size) return &format;
  }
  return nullptr;
}

// Three bytes hold two 12-bit entries: the even one in the first byte and the
// low half of the second, the odd one in the high half and the third byte.
int32_t decode_fat12_entry(const uint8_t* fat, int32_t index) {
  const uint8_t* group = fat + index / fat12_pair_entries * fat12_pair_bytes;
  if (index % fat12_pair_entries == 0) return group[0] | ((group[1] & 0x0F) << 8);
  return (group[1] >> 4) | (group[2] << 4);
}

// Reads the measured file whole into a new buffer (free()), then closes it:
// done, or what failed with nothing left.
file_read_result read_measured_file(file_reading* file, uint8_t** out_image) {
  uint8_t* image = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(file->size)));
  if (image == nullptr) {
    close_file_reading(file);
    return file_read_out_of_memory;
  }
  const file_read_result result =
      read_file_part(file, image, file->size) == 0 ? end_file_reading(file) : file_read_read_failed;
  close_file_reading(file);
  if (result != file_read_done) {
    std::free(image);
    return result;
  }
  *out_image = image;
  return file_read_done;
}

// Takes the geometry from the size of the bytes the volume now holds.
int32_t load_volume(xdf_volume* volume, const char* name) {
  const xdf_layout* format = find_format(volume->image_offset, volume->file_size);
  if (format == nullptr) {
    std::printf("unsupported image '%s'\n", name);
    return -1;
  }
  static_cast<xdf_layout&>(*volume) = *format;
  if (decode_fat12(volume) != 0) {
    std::printf("can't get fat '%s' offset=%08X\n", name,
                static_cast<uint32_t>(volume->image_offset));
    return -1;
  }
  return 0;
}

}  // namespace

int32_t is_xdf_image_size(int64_t size) {
  return find_format(0, size) != nullptr ? 1 : 0;
}

int32_t read_xdf_image_file(const char* path, uint8_t** out_data, int32_t* out_size) {
  const file_read_result loaded = read_whole_file(path, out_data, out_size);
  if (loaded == file_read_done) return 0;
  print_file_read_failure(loaded, path, &xdf_read_texts);
  return -1;
}

int32_t open_xdf_volume_using(const file_ops* ops, xdf_volume* volume, const char* path,
                              int32_t image_offset) {
  if (volume == nullptr) return -1;
  std::memset(volume, 0, sizeof *volume);
  file_reading file = {};
  file_read_result result = begin_file_reading_using(ops, &file, path);
  // The size alone decides the format: a file of any other is not read.
  if (result == file_read_done && find_format(image_offset, file.size) == nullptr) {
    close_file_reading(&file);
    std::printf("unsupported image '%s'\n", path);
    return -1;
  }
  const int32_t size = file.size;
  uint8_t* image = nullptr;
  if (result == file_read_done) result = read_measured_file(&file, &image);
  if (result != file_read_done) {
    print_file_read_failure(result, path, &xdf_read_texts);
    return -1;
  }
  return open_xdf_volume_from_memory(volume, path, image, size, image_offset);
}

int32_t open_xdf_volume(xdf_volume* volume, const char* path, int32_t image_offset) {
  return open_xdf_volume_using(system_file_ops(), volume, path, image_offset);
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
  volume->cluster_count = count_xdf_clusters(*volume);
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
