#include "tools/samples/sample_images.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/common.h"
#include "d88/d88.h"
#include "tests/xdf_builder.h"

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
//
// Laid out by the test suite's image builder, so that the FAT12 encoding and
// the directory entries are written in one place only; the sample adds a
// real boot sector and a volume label that matches it.

// The media descriptor of each geometry of all_geometries.
constexpr uint8_t xdf_sample_media[xdf_sample_geometry_count] = {0xFE, 0xF9, 0xFB};

constexpr int32_t newgame_size = 47526;
constexpr status_layout newgame_layout = {18130, 52, 4};
constexpr char volume_label[] = "SAMPLE     ";  // 11 characters, space padded
constexpr uint8_t label_attribute = 0x08;
constexpr int32_t entry_date = 24;
constexpr int32_t sample_date = (10 << 9) | (1 << 5) | 1;  // 1990-01-01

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
// other files; each chain is as long as its file needs.
constexpr sample_file sample_files[] = {
    {"README  TXT",
     "A sample disk for trying tesmar. NEWGAME.X holds synthetic data only.\r\n",
     {{2, 2}, {0, -1}, {0, -1}}},
    {"NEWGAME X  ", nullptr, {{3, 22}, {40, 59}, {25, 31}}},
    {"NOTES   TXT",
     "NEWGAME.X is kept in three pieces on this disk.\r\n",
     {{23, 23}, {0, -1}, {0, -1}}},
};

void write_boot_sector(uint8_t* image, const fx_geometry& g, uint8_t media) {
  const boot_field fields[] = {
      {11, 2, g.sector_size},
      {13, 1, g.sectors_per_cluster},
      {14, 2, g.fat_start},
      {16, 1, 2},
      {17, 2, g.root_entries},
      {19, 2, g.total_sectors},
      {21, 1, media},
      {22, 2, g.fat_sectors},
      {24, 2, g.sectors_per_track},
      {26, 2, 2},
      {38, 1, 0x29},
      {39, 4, 0x19900101},
  };
  const uint8_t jump[] = {0xEB, 0x3C, 0x90};
  std::memset(image, 0, static_cast<size_t>(g.sector_size));
  std::memcpy(image, jump, sizeof jump);
  std::memcpy(image + 3, "SAMPLE  ", 8);
  for (const boot_field& f : fields) {
    for (int32_t b = 0; b < f.width; ++b) {
      image[f.offset + b] = static_cast<uint8_t>(f.value >> (8 * b));
    }
  }
  std::memcpy(image + 43, volume_label, 11);
  std::memcpy(image + 54, "FAT12   ", 8);
  image[510] = 0x55;
  image[511] = 0xAA;
}

fx_file make_sample_file(const sample_file& file, const bytes& newgame) {
  fx_file out;
  out.name = file.name;
  out.content =
      file.text != nullptr ? bytes(file.text, file.text + std::strlen(file.text)) : newgame;
  for (const auto& run : file.runs) {
    for (int32_t cluster = run[0]; cluster <= run[1]; ++cluster)
      out.chain.push_back(cluster);
  }
  return out;
}

bytes build_xdf_sample(int32_t geometry_index) {
  const fx_geometry& g = all_geometries[geometry_index];
  bytes newgame(newgame_size);
  fill_pattern(newgame.data(), newgame_size, newgame_size);
  put_records(newgame.data(), newgame_layout);
  std::vector<fx_file> files;
  for (const sample_file& file : sample_files)
    files.push_back(make_sample_file(file, newgame));
  files.push_back({volume_label, {}, {}, -1, label_attribute});
  bytes image = build_xdf(g, files);
  write_boot_sector(image.data(), g, xdf_sample_media[geometry_index]);
  set_fat_entry(image, g, 0, 0xF00 | xdf_sample_media[geometry_index]);
  for (size_t i = 0; i < files.size(); ++i) {
    put_le16(image.data() + root_entry_at(g, static_cast<int32_t>(i)) + entry_date, sample_date);
  }
  return image;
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
  const bytes image = build_xdf_sample(geometry_index);
  return write_file_replacing(path, image.data(), static_cast<int32_t>(image.size()));
}
