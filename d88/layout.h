// Where the fields of a D88 file lie; shared by the reader and the writer.
// All numbers are little-endian; disk header offsets count from the disk's
// start.
//
// Disk header, 688 bytes (672 in the short form, with 160 track slots):
//   0x00  17     disk name, ended by a zero byte
//   0x11   9     reserved
//   0x1A   1     write protect: 0x00 writable, 0x10 protected
//   0x1B   1     media type: 0x00 2D, 0x10 2DD, 0x20 2HD
//   0x1C   4     disk size, header included
//   0x20   4*164 track offsets, 0 for a slot without a track
//
// Sector, its 16-byte header followed by its data:
//   0      1     C       8      1     controller status
//   1      1     H       9      5     reserved
//   2      1     R       14     2     data size
//   3      1     N       16     ...   data
//   4      2     sectors in this track
//   6      1     density: 0x00 double, 0x40 single
//   7      1     deleted-data mark
#pragma once

#include <cstdint>

inline constexpr int32_t hdr_name = 0x00;
inline constexpr int32_t hdr_name_size = 17;
inline constexpr int32_t hdr_reserved = 0x11;
inline constexpr int32_t hdr_reserved_size = 9;
inline constexpr int32_t hdr_write_protect = 0x1A;
inline constexpr int32_t hdr_media_type = 0x1B;
inline constexpr int32_t hdr_disk_size = 0x1C;
inline constexpr int32_t hdr_track_table = 0x20;

inline constexpr int32_t sec_c = 0;
inline constexpr int32_t sec_h = 1;
inline constexpr int32_t sec_r = 2;
inline constexpr int32_t sec_n = 3;
inline constexpr int32_t sec_sectors_in_track = 4;
inline constexpr int32_t sec_density = 6;
inline constexpr int32_t sec_deleted = 7;
inline constexpr int32_t sec_status = 8;
inline constexpr int32_t sec_reserved = 9;
inline constexpr int32_t sec_reserved_size = 5;
inline constexpr int32_t sec_data_size = 14;

inline constexpr uint8_t write_protect_values[] = {0x00, 0x10};
inline constexpr uint8_t media_type_values[] = {0x00, 0x10, 0x20};
