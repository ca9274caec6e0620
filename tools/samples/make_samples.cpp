// make-samples FOLDER: writes a synthetic D88 image and a synthetic XDF
// image under the tools' default input names, each holding the eight status
// records where the game keeps them, so that both tools can be tried
// without a game disk. Neither image holds data of any real game.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/common.h"
#include "d88/d88.h"

namespace {

constexpr const char* d88_name = "wyr-newworld.d88";
constexpr const char* xdf_name = "wyr-fenmoor.xdf";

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

// ---- D88: a blank 2D disk with the records in sectors 2/0/4 and 2/0/5 ----

constexpr int32_t d88_sample_format = 0;  // 40 cylinders, 16 sectors of 256 bytes
constexpr status_layout d88_layout = {136, 17, 1};

int32_t write_d88_sample(const std::string& path) {
  d88_disk* disk = create_d88_disk("SAMPLE DISK", d88_sample_format);
  if (disk == nullptr) return -1;
  uint8_t status[512];
  fill_pattern(status, sizeof status, 4);
  put_records(status, d88_layout);
  d88_sector* first = find_d88_sector(disk, 2, 0, 4);
  d88_sector* second = find_d88_sector(disk, 2, 0, 5);
  std::memcpy(first->data, status, 256);
  std::memcpy(second->data, status + 256, 256);
  const int32_t result = write_d88_disk_to_file(disk, path.c_str());
  free_d88_disk(disk, true);
  return result;
}

// ---- XDF: 77 x 2 x 8 sectors of 1024 bytes with a FAT12 file system ----

constexpr int32_t sector_size = 1024;
constexpr int32_t total_sectors = 1232;
constexpr int32_t fat_sectors = 2;
constexpr int32_t root_start = 5;
constexpr int32_t root_entries = 192;
constexpr int32_t data_start = 11;
constexpr int32_t image_size = sector_size * total_sectors;
constexpr uint8_t media = 0xFE;
constexpr int32_t newgame_size = 47526;
constexpr status_layout newgame_layout = {18130, 52, 4};

// Boot sector fields: offset, width, value.
struct boot_field {
  int32_t offset;
  int32_t width;
  int32_t value;
};

constexpr boot_field boot_fields[] = {
    {11, 2, sector_size},
    {13, 1, 1},
    {14, 2, 1},
    {16, 1, 2},
    {17, 2, root_entries},
    {19, 2, total_sectors},
    {21, 1, media},
    {22, 2, fat_sectors},
    {24, 2, 8},
    {26, 2, 2},
    {38, 1, 0x29},
    {39, 4, 0x19900101},
};

// A file and the runs of clusters that hold it, in file order.
struct sample_file {
  const char* name;  // 11 characters of the directory entry
  int32_t size;
  int32_t runs[3][2];  // first and last cluster of each run
};

// newgame.x is spread over three runs around the other files.
constexpr sample_file sample_files[] = {
    {"README  TXT", 0, {{2, 2}, {0, -1}, {0, -1}}},
    {"NEWGAME X  ", newgame_size, {{3, 22}, {40, 59}, {25, 31}}},
    {"NOTES   TXT", 0, {{23, 24}, {0, -1}, {0, -1}}},
};

constexpr const char readme_text[] =
    "A sample disk for trying tesmar. NEWGAME.X holds synthetic data only.\r\n";
constexpr const char notes_text[] = "NEWGAME.X is kept in three pieces on this disk.\r\n";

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

void write_boot_sector(uint8_t* image) {
  const uint8_t jump[] = {0xEB, 0x3C, 0x90};
  std::memcpy(image, jump, sizeof jump);
  std::memcpy(image + 3, "SAMPLE  ", 8);
  for (const boot_field& f : boot_fields) {
    for (int32_t b = 0; b < f.width; ++b)
      image[f.offset + b] = static_cast<uint8_t>(f.value >> (8 * b));
  }
  std::memcpy(image + 43, "SAMPLE     ", 11);
  std::memcpy(image + 54, "FAT12   ", 8);
  image[510] = 0x55;
  image[511] = 0xAA;
}

// Lays a file's bytes along its runs and links them in the FAT.
void place_file(uint8_t* image, uint8_t* fat, const sample_file& file, const uint8_t* content,
                int32_t size, int32_t entry_index) {
  uint8_t* entry = image + root_start * sector_size + 32 * entry_index;
  std::memcpy(entry, file.name, 11);
  entry[11] = 0x20;                                // archive
  put_le16(entry + 24, (10 << 9) | (1 << 5) | 1);  // 1990-01-01
  put_le16(entry + 26, file.runs[0][0]);
  put_le32(entry + 28, size);
  int32_t done = 0;
  int32_t previous = 0;
  for (const auto& run : file.runs) {
    for (int32_t cluster = run[0]; cluster <= run[1]; ++cluster) {
      if (previous != 0) set_fat12(fat, previous, cluster);
      const int32_t count = size - done < sector_size ? size - done : sector_size;
      std::memcpy(image + (data_start + cluster - 2) * sector_size, content + done, count);
      done += count;
      previous = cluster;
    }
  }
  set_fat12(fat, previous, 0xFFF);
}

int32_t write_xdf_sample(const std::string& path) {
  uint8_t* image = static_cast<uint8_t*>(std::calloc(image_size, 1));
  uint8_t* newgame = static_cast<uint8_t*>(std::malloc(newgame_size));
  if (image == nullptr || newgame == nullptr) {
    std::printf("ERROR: memory exhausted!\n");
    std::free(image);
    std::free(newgame);
    return -1;
  }
  write_boot_sector(image);
  uint8_t* fat = image + sector_size;
  set_fat12(fat, 0, 0xF00 | media);
  set_fat12(fat, 1, 0xFFF);
  fill_pattern(newgame, newgame_size, 47526);
  put_records(newgame, newgame_layout);
  const uint8_t* contents[] = {reinterpret_cast<const uint8_t*>(readme_text), newgame,
                               reinterpret_cast<const uint8_t*>(notes_text)};
  const int32_t sizes[] = {sizeof readme_text - 1, newgame_size, sizeof notes_text - 1};
  for (int32_t i = 0; i < 3; ++i)
    place_file(image, fat, sample_files[i], contents[i], sizes[i], i);
  std::memcpy(fat + fat_sectors * sector_size, fat, fat_sectors * sector_size);  // second copy
  const int32_t result = write_file_replacing(path.c_str(), image, image_size);
  std::free(image);
  std::free(newgame);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '-') {
    std::printf(
        "usage: make-samples FOLDER\n"
        "writes the sample images '%s' and '%s' into FOLDER\n",
        d88_name, xdf_name);
    return 1;
  }
  const std::string folder = argv[1];
  if (write_d88_sample(folder + "/" + d88_name) != 0 ||
      write_xdf_sample(folder + "/" + xdf_name) != 0) {
    return 1;
  }
  std::printf("sample images written to '%s'\n", folder.c_str());
  return 0;
}
