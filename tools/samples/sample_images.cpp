#include "tools/samples/sample_images.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/common.h"
#include "d88/d88.h"

namespace {

// Deterministic filler bytes, different for every seed.
void fill_pattern(uint8_t* p, int32_t size, uint32_t seed) {
  uint32_t state = seed * 2654435761u + 1;
  for (int32_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    p[i] = static_cast<uint8_t>(state >> 16);
  }
}

void put_records(uint8_t* buffer, const status_layout& layout) {
  for (int32_t i = 0; i < status_record_count; ++i) {
    for (int32_t v = 0; v < 3; ++v) {
      uint8_t* p = buffer + layout.first + i * layout.stride + v * layout.value_size;
      if (layout.value_size == 4) {
        put_be32(p, expected_status[i][v]);
      } else {
        *p = expected_status[i][v];
      }
    }
  }
}

// ---- D88 ----------------------------------------------------------------

constexpr status_layout d88_status_layout = {136, 17, 1};
constexpr int32_t status_track_sectors = 16;

// Makes the track of cylinder 2, head 0 hold 256-byte sectors: 0, or -1.
int32_t prepare_status_track(d88_disk* disk) {
  d88_track* track = find_d88_track(disk, 2, 0);
  if (track == nullptr) return -1;
  const d88_sector* r4 = find_d88_sector(disk, 2, 0, 4);
  if (r4 != nullptr && r4->n == 1) return 0;
  d88_sector* sectors = create_d88_sectors(2, 0, 1, 1, status_track_sectors, 0);
  if (sectors == nullptr) return -1;
  free_d88_sectors(track->sectors, track->sector_count);
  track->sectors = sectors;
  track->sector_count = status_track_sectors;
  return 0;
}

d88_disk* make_d88_sample_disk(int32_t format_index, int32_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "SAMPLE DISK %d", number + 1);  // 16 characters are kept
  d88_disk* disk = create_d88_disk(name, format_index);
  if (disk == nullptr) return nullptr;
  if (prepare_status_track(disk) != 0) {
    free_d88_disk(disk, true);
    return nullptr;
  }
  uint8_t status[512];
  fill_pattern(status, sizeof status, 4 + static_cast<uint32_t>(number));
  put_records(status, d88_status_layout);
  std::memcpy(find_d88_sector(disk, 2, 0, 4)->data, status, 256);
  std::memcpy(find_d88_sector(disk, 2, 0, 5)->data, status + 256, 256);
  disk->disk_size = get_d88_disk_size(disk);
  return disk;
}

// ---- XDF ----------------------------------------------------------------

struct xdf_sample_geometry {
  int32_t sector_size;
  int32_t total_sectors;
  int32_t sectors_per_cluster;
  int32_t fat_sectors;
  int32_t root_entries;
  int32_t sectors_per_track;
  uint8_t media;
};

// The boot sector, two FAT copies and the root directory come first.
constexpr xdf_sample_geometry xdf_sample_geometries[xdf_sample_geometry_count] = {
    {1024, 1232, 1, 2, 192, 8, 0xFE},
    {512, 1440, 2, 3, 112, 9, 0xF9},
    {512, 1280, 2, 2, 112, 8, 0xFB},
};

constexpr int32_t newgame_size = 47526;
constexpr status_layout newgame_layout = {18130, 52, 4};

int32_t root_start(const xdf_sample_geometry& g) {
  return 1 + 2 * g.fat_sectors;
}

int32_t data_start(const xdf_sample_geometry& g) {
  return root_start(g) + g.root_entries * 32 / g.sector_size;
}

// Boot sector fields: offset, width, value.
struct boot_field {
  int32_t offset;
  int32_t width;
  int32_t value;
};

// A file and the runs of clusters that hold it, in file order.
struct sample_file {
  const char* name;    // the 11 characters of its directory entry
  const char* text;    // its content, or none for newgame.x
  int32_t runs[3][2];  // first and last cluster of each run
};

// newgame.x (47 clusters of 1024 bytes) is spread over three runs around the
// other files.
constexpr sample_file sample_files[] = {
    {"README  TXT",
     "A sample disk for trying tesmar. NEWGAME.X holds synthetic data only.\r\n",
     {{2, 2}, {0, -1}, {0, -1}}},
    {"NEWGAME X  ", nullptr, {{3, 22}, {40, 59}, {25, 31}}},
    {"NOTES   TXT",
     "NEWGAME.X is kept in three pieces on this disk.\r\n",
     {{23, 24}, {0, -1}, {0, -1}}},
};

void set_fat12(uint8_t* fat, int32_t cluster, int32_t value) {
  uint8_t* p = fat + cluster / 2 * 3;
  if (cluster % 2 == 0) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>((p[1] & 0xF0) | ((value >> 8) & 0x0F));
  } else {
    p[1] = static_cast<uint8_t>((p[1] & 0x0F) | ((value & 0x0F) << 4));
    p[2] = static_cast<uint8_t>(value >> 4);
  }
}

void write_boot_sector(uint8_t* image, const xdf_sample_geometry& g) {
  const boot_field fields[] = {
      {11, 2, g.sector_size},
      {13, 1, g.sectors_per_cluster},
      {14, 2, 1},
      {16, 1, 2},
      {17, 2, g.root_entries},
      {19, 2, g.total_sectors},
      {21, 1, g.media},
      {22, 2, g.fat_sectors},
      {24, 2, g.sectors_per_track},
      {26, 2, 2},
      {38, 1, 0x29},
      {39, 4, 0x19900101},
  };
  const uint8_t jump[] = {0xEB, 0x3C, 0x90};
  std::memcpy(image, jump, sizeof jump);
  std::memcpy(image + 3, "SAMPLE  ", 8);
  for (const boot_field& f : fields) {
    for (int32_t b = 0; b < f.width; ++b) {
      image[f.offset + b] = static_cast<uint8_t>(f.value >> (8 * b));
    }
  }
  std::memcpy(image + 43, "SAMPLE     ", 11);
  std::memcpy(image + 54, "FAT12   ", 8);
  image[510] = 0x55;
  image[511] = 0xAA;
}

// Lays a file's bytes along its runs, links them in the FAT and fills its
// directory entry.
void place_file(uint8_t* image, const xdf_sample_geometry& g, const sample_file& file,
                const uint8_t* content, int32_t size, int32_t entry_index) {
  uint8_t* fat = image + g.sector_size;
  uint8_t* entry = image + root_start(g) * g.sector_size + 32 * entry_index;
  std::memcpy(entry, file.name, 11);
  entry[11] = 0x20;                                // archive
  put_le16(entry + 24, (10 << 9) | (1 << 5) | 1);  // 1990-01-01
  put_le16(entry + 26, file.runs[0][0]);
  put_le32(entry + 28, size);
  const int32_t cluster_bytes = g.sector_size * g.sectors_per_cluster;
  int32_t done = 0;
  int32_t previous = 0;
  for (const auto& run : file.runs) {
    for (int32_t cluster = run[0]; cluster <= run[1]; ++cluster) {
      if (previous != 0) set_fat12(fat, previous, cluster);
      const int32_t count = size - done < cluster_bytes ? size - done : cluster_bytes;
      const int32_t sector = data_start(g) + (cluster - 2) * g.sectors_per_cluster;
      std::memcpy(image + sector * g.sector_size, content + done, static_cast<size_t>(count));
      done += count;
      previous = cluster;
    }
  }
  set_fat12(fat, previous, 0xFFF);
}

void build_xdf_sample(uint8_t* image, uint8_t* newgame, const xdf_sample_geometry& g) {
  write_boot_sector(image, g);
  uint8_t* fat = image + g.sector_size;
  set_fat12(fat, 0, 0xF00 | g.media);
  set_fat12(fat, 1, 0xFFF);
  fill_pattern(newgame, newgame_size, newgame_size);
  put_records(newgame, newgame_layout);
  int32_t index = 0;
  for (const sample_file& file : sample_files) {
    const uint8_t* content =
        file.text != nullptr ? reinterpret_cast<const uint8_t*>(file.text) : newgame;
    const int32_t size =
        file.text != nullptr ? static_cast<int32_t>(std::strlen(file.text)) : newgame_size;
    place_file(image, g, file, content, size, index++);
  }
  const int32_t fat_bytes = g.fat_sectors * g.sector_size;
  std::memcpy(fat + fat_bytes, fat, static_cast<size_t>(fat_bytes));  // the second copy
}

}  // namespace

int32_t write_d88_sample(const char* path, int32_t format_index, int32_t disks) {
  d88_image image = {};
  d88_disk** tail = &image.first;
  for (int32_t i = 0; i < disks; ++i) {
    d88_disk* disk = make_d88_sample_disk(format_index, i);
    if (disk == nullptr) {
      free_d88_image(&image, false);
      return -1;
    }
    *tail = disk;
    tail = &disk->next;
    ++image.count;
  }
  const int32_t result = write_d88_image_to_file(&image, path);
  free_d88_image(&image, false);
  return result;
}

int32_t write_xdf_sample(const char* path, int32_t geometry_index) {
  if (geometry_index < 0 || geometry_index >= xdf_sample_geometry_count) return -1;
  const xdf_sample_geometry& g = xdf_sample_geometries[geometry_index];
  const int32_t image_size = g.sector_size * g.total_sectors;
  uint8_t* image = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(image_size), 1));
  uint8_t* newgame = static_cast<uint8_t*>(std::malloc(newgame_size));
  int32_t result = -1;
  if (image == nullptr || newgame == nullptr) {
    std::printf("ERROR: memory exhausted!\n");
  } else {
    build_xdf_sample(image, newgame, g);
    result = write_file_replacing(path, image, image_size);
  }
  std::free(image);
  std::free(newgame);
  return result;
}
