// XDF disk images: a plain dump of every sector of a floppy carrying a FAT12
// file system. The geometry and layout come from the file size alone; the
// boot sector is not consulted. Files are changed in place in the in-memory
// image and reach the disk only when the volume is saved.
//
// Allocation failures print "memory exhausted!".
#pragma once

#include <cstdint>

struct file_ops;

inline constexpr int32_t xdf_dir_entry_size = 32;

// Where a format keeps everything, in sectors from the image's start: the
// boot sector, two FAT copies, the root directory, then the data clusters.
struct xdf_layout {
  int32_t image_size;
  int32_t cylinders;  // with root_sectors, read by no operation of the volume
  int32_t heads;
  int32_t sectors_per_track;
  int32_t sector_size;
  int32_t total_sectors;
  int32_t fat_start;  // first sector of the first FAT copy
  int32_t fat_sectors;
  int32_t root_start;
  int32_t root_entries;
  int32_t root_sectors;
  int32_t data_start;  // first sector of cluster 2
  int32_t sectors_per_cluster;
};

// The supported formats, tried in this order.
inline constexpr xdf_layout xdf_formats[] = {
    // 2HD, 1024-byte sectors
    {.image_size = 0x134000,
     .cylinders = 77,
     .heads = 2,
     .sectors_per_track = 8,
     .sector_size = 1024,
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

// The 2HD disk of the first format, 1024-byte sectors; other containers of
// that disk (a DIM image) take its tracks from here.
inline constexpr const xdf_layout& xdf_2hd_geometry = xdf_formats[0];

// The data clusters of a layout: the sectors after the root directory.
constexpr int32_t count_xdf_clusters(const xdf_layout& layout) {
  return (layout.total_sectors - layout.data_start) / layout.sectors_per_cluster;
}

// The volume: its format's layout, with the whole file and the decoded FAT.
struct xdf_volume : xdf_layout {
  int32_t image_offset;  // where the disk image begins in the file
  int32_t file_size;
  uint8_t* image;  // owned: the whole file
  int32_t cluster_count;
  int32_t* fat;  // owned: cluster_count + 2 decoded entries
};

// Entries from 2 to this value name the next cluster of a chain.
inline constexpr int32_t fat12_last_chain_value = 0xFEF;
inline constexpr int32_t xdf_dir_key_size = 12;  // 8 + 3 name characters and a zero

// ---- volume and FAT ----------------------------------------------------

// 1 when a file of this size holds one of the supported images from its
// start, else 0.
int32_t is_xdf_image_size(int64_t size);
// Loads a whole image file as open_xdf_volume does, printing the volume's
// line for a failed load: 0 with a new buffer (free()) and its size, or -1.
int32_t read_xdf_image_file(const char* path, uint8_t** out_data, int32_t* out_size);
// 0, or -1 with the volume zeroed. A file of no supported size is refused
// before its bytes are read.
int32_t open_xdf_volume(xdf_volume* volume, const char* path, int32_t image_offset);
// The same through the file operations `ops`.
int32_t open_xdf_volume_using(const file_ops* ops, xdf_volume* volume, const char* path,
                              int32_t image_offset);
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
