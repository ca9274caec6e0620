// DIM disk images: a 256-byte header, then the tracks it stores, one after
// another in cylinder and head order, each a whole track. A track the header
// marks as left out takes no bytes. A DIM of the 2HD disk holds the tracks
// of an XDF image: with every track stored, its bytes after the header are
// exactly that image.
//
// Header, 256 bytes:
//   0x00   1    media type (find_dim_media)
//   0x01 170    one flag a track: 1 when the track is stored, 0 when left out
//   0xAB  13    the text "DIFC HEADER  ", two spaces at its end
//   0xB8  71    date, time and comment; never read, kept as they are
//   0xFF   1    overtrack flag; never read, kept as it is
//   0x100 ...   the stored tracks
//
// Allocation failures print "memory exhausted!".
#pragma once

#include <cstdint>

inline constexpr int32_t dim_header_size = 0x100;
inline constexpr int32_t dim_media_type_at = 0x00;
inline constexpr int32_t dim_track_flags_at = 0x01;
inline constexpr int32_t dim_track_slots = 170;
inline constexpr int32_t dim_signature_at = 0xAB;
inline constexpr int32_t dim_signature_size = 13;
inline constexpr char dim_signature[dim_signature_size + 1] = "DIFC HEADER  ";
inline constexpr int32_t dim_fields_at = 0xB8;
inline constexpr int32_t dim_fields_size = 71;
inline constexpr int32_t dim_overtrack_at = 0xFF;

inline constexpr uint8_t dim_track_left_out = 0;
inline constexpr uint8_t dim_track_stored = 1;

// A media type of the header and the tracks of its disk.
struct dim_media {
  uint8_t type;
  const char* name;  // "2HD", "2HC", ...
  int32_t sectors_per_track;
  int32_t sector_size;
};

// What a checked header says about its file.
struct dim_header {
  const dim_media* media;  // the media type's row
  int32_t track_size;      // bytes of one stored track
  int32_t stored_tracks;
};

// ---- header ------------------------------------------------------------

// The row of a media type, or none for a type no row has.
const dim_media* find_dim_media(uint8_t type);
// 1 when `size` bytes begin with the text of a DIM header (whatever else
// they hold), else 0: the file is meant as a DIM image.
int32_t is_dim_header(const uint8_t* data, int32_t size);
// Checks the header of a whole DIM file of `size` bytes: the text, a known
// media type, a flag of 0 or 1 for each track, and a size that is the
// header and the stored tracks. `name` stands for the file in the messages.
// 0 with `header` filled, or -1 after one line with it zeroed.
int32_t read_dim_header(dim_header* header, const char* name, const uint8_t* data, int32_t size);
// 1 when the header's disk is the 2HD disk of an XDF image, else 0.
int32_t is_dim_of_xdf_disk(const dim_header* header);

// ---- tracks ------------------------------------------------------------

// The XDF image a DIM file of the 2HD disk holds: 0 with a new buffer
// (released with free()) and its size, or -1 after one line with none. A
// track left out reads as zero bytes; stored tracks after the image's last
// (an overtrack) are not part of it.
int32_t read_xdf_image_from_dim(const char* name, const uint8_t* dim, int32_t dim_size,
                                uint8_t** out_image, int32_t* out_size);
// The DIM file again around an XDF image made from it (a corrected one):
// the header and every track after the image's last byte for byte as in
// `dim`, each stored track of the image from `image`. A track left out stays
// left out, so it must still be zero bytes in `image`. 0 with a new buffer
// (released with free()) of `dim_size` bytes, or -1 after one line with none.
int32_t write_dim_with_xdf_image(const char* name, const uint8_t* dim, int32_t dim_size,
                                 const uint8_t* image, int32_t image_size, uint8_t** out_dim,
                                 int32_t* out_size);
