// XDF disk images: a plain dump of every sector of a floppy carrying a FAT12
// file system. The geometry and layout come from the file size alone; the
// boot sector is not consulted. Files are changed in place in the in-memory
// image and reach the disk only when the volume is saved.
//
// Allocation failures print "memory exhausted!".
#pragma once

#include <cstdint>

struct xdf_volume {
  int32_t image_offset;  // where the disk image begins in the file
  int32_t file_size;
  uint8_t* image;  // owned: the whole file
  int32_t cluster_count;
  int32_t* fat;  // owned: cluster_count + 2 decoded entries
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
  int32_t data_start;  // first sector of cluster 2
  int32_t sectors_per_cluster;
};

// The shape of a disk: the image holds every sector, cylinder by cylinder
// and head by head.
struct xdf_geometry {
  int32_t cylinders;
  int32_t heads;
  int32_t sectors_per_track;
  int32_t sector_size;
};

// The 2HD disk of the first supported format, 1024-byte sectors; other
// containers of that disk (a DIM image) take its tracks from here.
inline constexpr xdf_geometry xdf_2hd_geometry = {
    .cylinders = 77, .heads = 2, .sectors_per_track = 8, .sector_size = 1024};

// Entries from 2 to this value name the next cluster of a chain.
inline constexpr int32_t fat12_last_chain_value = 0xFEF;
inline constexpr int32_t xdf_dir_entry_size = 32;
inline constexpr int32_t xdf_dir_key_size = 12;  // 8 + 3 name characters and a zero

// ---- volume and FAT ----------------------------------------------------

// 1 when a file of this size holds one of the supported images from its
// start, else 0.
int32_t is_xdf_image_size(int64_t size);
// Loads a whole image file as open_xdf_volume does, printing the volume's
// line for a failed load: 0 with a new buffer (free()) and its size, or -1.
int32_t read_xdf_image_file(const char* path, uint8_t** out_data, int32_t* out_size);
// 0, or -1 with the volume zeroed.
int32_t open_xdf_volume(xdf_volume* volume, const char* path, int32_t image_offset);
// Like open_xdf_volume on a file already read: takes over `image`, `size`
// bytes from malloc, as the whole file; `name` stands for the file in the
// messages. 0, or -1 with the bytes released and the volume zeroed.
int32_t open_xdf_volume_from_memory(xdf_volume* volume, const char* name, uint8_t* image,
                                    int32_t size, int32_t image_offset);
// Decodes the first FAT copy into `fat`: 0, or -1.
int32_t decode_fat12(xdf_volume* volume);
// The FAT entry of a cluster, or -1 for a number outside the table.
int32_t get_fat12_entry(const xdf_volume* volume, int32_t cluster);
// First sector of a data cluster, or -1 for any other number.
int32_t cluster_to_sector(const xdf_volume* volume, int32_t cluster);
// Byte position of a sector in `image`.
int32_t sector_to_offset(const xdf_volume* volume, int32_t sector);
// Cluster of a sector of the data area; the sector's place in it goes to
// `out_remainder` when given. No range check.
int32_t sector_to_cluster(const xdf_volume* volume, int32_t sector, int32_t* out_remainder);
// Cylinder, head and 1-based record of a data cluster's first sector; 0.
int32_t cluster_to_chr(const xdf_volume* volume, int32_t cluster, int32_t* out_cylinder,
                       int32_t* out_head, int32_t* out_record);
// Cluster of the sector at a disk address, through sector_to_cluster.
int32_t chr_to_cluster(const xdf_volume* volume, int32_t cylinder, int32_t head, int32_t record,
                       int32_t* out_remainder);
// Writes the whole file back, replacing `path` safely: 0, or -1.
int32_t save_xdf_volume(const xdf_volume* volume, const char* path);
// Releases what the volume owns, then the record or, without the flag,
// zeroes it. A zeroed or missing volume releases nothing.
void free_xdf_volume(xdf_volume* volume, bool release_record);

// ---- directory and files -----------------------------------------------

// The 8.3 directory key of a name: 0, or -1 when the name does not fit
// (the key is filled either way).
int32_t make_dir_name(uint8_t* key, const char* name);
// The matching 32-byte entry inside `image`, or none. The root directory
// when `dir_cluster` is below 2.
uint8_t* find_dir_entry(xdf_volume* volume, int32_t dir_cluster, int32_t entry_limit,
                        const uint8_t* key, int32_t ignore_case);
// The size field of a root directory file, or -1.
int32_t get_file_size(xdf_volume* volume, const char* name, int32_t ignore_case);
// Copies a root directory file into `buffer` along its cluster chain: 0, or -1.
int32_t read_file_from_volume(xdf_volume* volume, const char* name, uint8_t* buffer,
                              int32_t capacity, int32_t ignore_case);
// Overwrites the first `length` bytes of a root directory file in place: 0,
// or -1. No cluster, FAT entry or directory entry changes.
int32_t write_file_to_volume(xdf_volume* volume, const char* name, const uint8_t* data,
                             int32_t length, int32_t ignore_case);
