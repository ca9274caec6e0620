// D88 disk images: one or more floppy disks in one file, each a header with
// a table of track offsets followed by its tracks, every sector carrying its
// own 16-byte ID header.
//
// A routine that receives a missing record, a missing buffer or a size out of
// range prints its name and ": illegal parameter" and fails. Allocation
// failures print "memory exhaust!".
#pragma once

#include <cstdint>

struct file_ops;

inline constexpr int32_t d88_track_slots = 164;        // long header
inline constexpr int32_t d88_short_track_slots = 160;  // short header
inline constexpr int32_t d88_header_size = 688;        // 0x2B0
inline constexpr int32_t d88_short_header_size = 672;  // 0x2A0
inline constexpr int32_t d88_sector_header_size = 16;

struct d88_sector {
  uint8_t c;
  uint8_t h;
  uint8_t r;
  uint8_t n;                  // data of 128 << n bytes on the medium
  uint16_t sectors_in_track;  // as read; the writer stores the track's count
  uint8_t density;            // 0x00 double, 0x40 single
  uint8_t deleted;
  uint8_t status;
  uint8_t reserved[5];
  int16_t data_size;
  uint8_t* data;  // owned, data_size bytes; none when data_size is 0
};

struct d88_track {
  int32_t sector_count;
  d88_sector* sectors;  // owned array, or none for an empty or unformatted slot
};

struct d88_disk {
  d88_disk* next;
  uint8_t name[17];
  uint8_t reserved[9];
  uint8_t write_protect;                   // 0x00 writable, 0x10 protected
  uint8_t media_type;                      // 0x00 2D, 0x10 2DD, 0x20 2HD
  int32_t disk_size;                       // as read or created; the writer recomputes it
  int32_t track_offsets[d88_track_slots];  // as read; the writer ignores them
  // Owned, one per track slot; none while no slot holds sectors, so that a
  // disk without tracks costs little more than its header.
  d88_track* tracks;
};

struct d88_image {
  int32_t count;
  d88_disk* first;  // disks in file order
};

// ---- model -------------------------------------------------------------

// A zeroed image, or none.
d88_image* new_d88_image();
// The disk's track array, made zeroed where it has none yet: the array, or
// none after "memory exhaust!".
d88_track* make_d88_tracks(d88_disk* disk);
// Releases what the disk owns, then the record itself or, without the flag,
// zeroes it. A missing disk is ignored.
void free_d88_disk(d88_disk* disk, bool release_record);
// Releases an array of `count` sectors with their data. Missing is ignored.
void free_d88_sectors(d88_sector* sectors, int32_t count);
// Releases every disk, then the record itself or, without the flag, zeroes it.
void free_d88_image(d88_image* image, bool release_record);
// The disk at a 0-based position, or none.
d88_disk* find_d88_disk(const d88_image* image, int32_t index);
// The first slot whose first sector has this cylinder and head, or none.
d88_track* find_d88_track(d88_disk* disk, uint8_t c, uint8_t h);
// The sector with record number r in the track find_d88_track gives, or none.
d88_sector* find_d88_sector(d88_disk* disk, uint8_t c, uint8_t h, uint8_t r);
// Bytes the disk takes in a file (always with the long header), or -1 when
// its records are inconsistent or the size would not fit 32 bits.
int32_t get_d88_disk_size(const d88_disk* disk);
// Bytes the first `count` disks take in a file, or -1 as above.
int32_t get_d88_image_size(const d88_image* image);

// A disk's name as it is shown: up to its first zero byte and at most 17
// bytes, every control byte (0x00 to 0x1F, 0x7F) as '?' so that a crafted
// name cannot drive a terminal; other bytes, Shift JIS among them, as they are.
struct d88_shown_name {
  char text[sizeof d88_disk::name + 1];
};
d88_shown_name get_d88_shown_name(const d88_disk* disk);

// A disk's media type as it is shown: "2D", "2DD", "2HD", or "type 0xNN"
// with the code of any other type.
struct d88_media_name {
  char text[12];
};
d88_media_name get_d88_media_name(const d88_disk* disk);

// ---- reader ------------------------------------------------------------

// Number of disks read (0 or more), or -1. The file is read from front to
// back, each disk parsed as it comes into one buffer used again for every
// disk; a file that changes meanwhile is a read error, also where the
// changed bytes would not parse.
int32_t read_d88_image_from_file(d88_image* image, const char* path);
// The same through the file operations `ops`.
int32_t read_d88_image_from_file_using(const file_ops* ops, d88_image* image, const char* path);
// Number of disks read (0 or more), or -1 with the image zeroed.
int32_t read_d88_image_from_buffer(d88_image* image, const uint8_t* data, int32_t size);
// 0, or -1 with the disk owning nothing. `remaining` bytes follow `data`.
int32_t read_d88_disk_from_buffer(d88_disk* disk, const uint8_t* data, int32_t remaining);
// 0, or -1 with the track owning nothing. `offset` and `end` count from the
// disk's start; the caller guarantees 16 bytes at `offset` and all up to `end`.
int32_t read_d88_track_from_buffer(d88_track* track, const uint8_t* disk_data, int32_t offset,
                                   int32_t end);
// 0, or -1 with the sector owning nothing. Nothing at or after `end` is read.
int32_t read_d88_sector_from_buffer(d88_sector* sector, const uint8_t* disk_data, int32_t offset,
                                    int32_t end);

// ---- writer ------------------------------------------------------------

// 0, or -1 with any file at `path` unchanged.
int32_t write_d88_image_to_file(const d88_image* image, const char* path);
// Writes one disk as a one-disk file: 0, or -1.
int32_t write_d88_disk_to_file(d88_disk* disk, const char* path);
// 0 with a new buffer (released with free()) and its size, or -1 with none.
int32_t write_d88_image_to_buffer(const d88_image* image, uint8_t** out_buffer, int32_t* out_size);
// 0 with `out_next` just after the disk, or -1 when `room` bytes do not hold it.
int32_t write_d88_disk_to_buffer(const d88_disk* disk, uint8_t* out, uint8_t** out_next,
                                 int32_t room);

// ---- blank disks -------------------------------------------------------

inline constexpr int32_t d88_format_count = 10;

// A fully formatted disk of built-in format 0 to 9 (released with
// free_d88_disk), or none.
d88_disk* create_d88_disk(const char* name, int32_t format_index);
// `count` sectors numbered from first_r, filled with 0xE5 (released with
// free_d88_sectors), or none.
d88_sector* create_d88_sectors(uint8_t c, uint8_t h, uint8_t first_r, uint8_t n, int32_t count,
                               uint8_t density);
// As create_d88_sectors with a record number (r_list, optional) and a size
// code (n_list) per sector, or none.
d88_sector* create_d88_custom_sectors(uint8_t c, uint8_t h, const uint8_t* r_list,
                                      const uint8_t* n_list, int32_t count, uint8_t density);
