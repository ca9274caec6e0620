// Builds XDF images carrying a FAT12 file system in test code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support.h"

struct fx_geometry {
  const char* what;
  int32_t image_size;
  int32_t sector_size;
  int32_t total_sectors;
  int32_t fat_start;
  int32_t fat_sectors;
  int32_t root_start;
  int32_t root_entries;
  int32_t data_start;
  int32_t sectors_per_cluster;
  int32_t cluster_count;
  int32_t sectors_per_track;
};

extern const fx_geometry geometry_1232;  // 1024-byte sectors
extern const fx_geometry geometry_720;   // 512-byte sectors, 9 per track
extern const fx_geometry geometry_640;   // 512-byte sectors, 8 per track
extern const fx_geometry all_geometries[3];

struct fx_file {
  std::string name;  // 11 characters of the entry, as stored
  bytes content;
  std::vector<int32_t> chain;  // clusters in file order
  int32_t entry = -1;          // root entry; -1: the next free one
  uint8_t attributes = 0x20;   // archive; 0x08 for a volume label
};

// An image of the geometry whose root holds the files, their chains in both
// FAT copies ending with 0xFFF. Its boot sector is filler the volume does
// not read.
bytes build_xdf(const fx_geometry& g, const std::vector<fx_file>& files);

// Stores a 12-bit entry in a FAT copy: three bytes hold two entries, the
// even one in the first byte and the low half of the second, the odd one in
// the high half of the second and the third byte.
void put_fat12_entry(uint8_t* fat, int32_t cluster, int32_t value);

// Byte position of root entry `index`, and of a cluster's first byte.
size_t root_entry_at(const fx_geometry& g, int32_t index);
size_t cluster_at(const fx_geometry& g, int32_t cluster);
// Sets a FAT entry in both copies.
void set_fat_entry(bytes& image, const fx_geometry& g, int32_t cluster, int32_t value);

// Clusters first, first + step, ... for a file of `size` bytes.
std::vector<int32_t> spread_chain(const fx_geometry& g, int32_t size, int32_t first, int32_t step);

// "newgame.x" as the game has it: 47526 bytes (or `size`) of pattern with
// the eight records at 18130 + 52 * i as 32-bit big-endian values.
bytes newgame_bytes(size_t size = 47526);
// The same after a correction.
bytes corrected_newgame_bytes(size_t size = 47526);
