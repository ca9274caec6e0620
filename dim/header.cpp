// The DIM header: the media types, the text that marks the header, and the
// check that the file holds exactly the tracks the header says it stores.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dim/dim.h"
#include "xdf/xdf.h"

namespace {

// The media types a header may name. The 2HD disk is the XDF image's, so
// its tracks are taken from the XDF library.
constexpr dim_media dim_media_table[] = {
    {.type = 0,
     .name = "2HD",
     .sectors_per_track = xdf_2hd_geometry.sectors_per_track,
     .sector_size = xdf_2hd_geometry.sector_size},
    {.type = 1, .name = "2HS", .sectors_per_track = 9, .sector_size = 1024},
    {.type = 2, .name = "2HC", .sectors_per_track = 15, .sector_size = 512},
    {.type = 3, .name = "2HDE", .sectors_per_track = 9, .sector_size = 1024},
    {.type = 9, .name = "2HQ", .sectors_per_track = 18, .sector_size = 512},
};

static_assert(dim_fields_at + dim_fields_size == dim_overtrack_at &&
                  dim_overtrack_at + 1 == dim_header_size,
              "the fields of the header follow one another");
static_assert(dim_track_flags_at + dim_track_slots == dim_signature_at &&
                  dim_signature_at + dim_signature_size == dim_fields_at,
              "the track flags end where the text begins");

// Every track of every media fits the file sizes of 32 bits.
constexpr bool all_tracks_fit() {
  for (const dim_media& media : dim_media_table) {
    const int64_t largest = dim_header_size + static_cast<int64_t>(dim_track_slots) *
                                                  media.sectors_per_track * media.sector_size;
    if (media.sectors_per_track <= 0 || media.sector_size <= 0 || largest > INT32_MAX) {
      return false;
    }
  }
  return true;
}

static_assert(all_tracks_fit(), "a DIM media row has no tracks or too many bytes");

// The number of stored tracks, or -1 after the line of a flag that is
// neither 0 nor 1.
int32_t count_stored_tracks(const char* name, const uint8_t* data) {
  int32_t stored = 0;
  for (int32_t track = 0; track < dim_track_slots; ++track) {
    const uint8_t flag = data[dim_track_flags_at + track];
    if (flag != dim_track_stored && flag != dim_track_left_out) {
      std::printf("illegal track flag '%s' (track %d = 0x%02X)\n", name, track, flag);
      return -1;
    }
    if (flag == dim_track_stored) ++stored;
  }
  return stored;
}

// 0 when the file is the header and the stored tracks, or -1 after its line.
// No media's tracks take more than 32 bits (all_tracks_fit).
int32_t check_dim_size(const char* name, const dim_header* header, int32_t size) {
  const int32_t expected = dim_header_size + header->stored_tracks * header->track_size;
  if (expected == size) return 0;
  std::printf("dim size mismatch '%s' (%d tracks of %d bytes: %d bytes expected, %d found)\n", name,
              header->stored_tracks, header->track_size, expected, size);
  return -1;
}

}  // namespace

const dim_media* find_dim_media(uint8_t type) {
  for (const dim_media& media : dim_media_table) {
    if (media.type == type) return &media;
  }
  return nullptr;
}

int32_t is_dim_header(const uint8_t* data, int32_t size) {
  if (data == nullptr || size < dim_signature_at + dim_signature_size) return 0;
  return std::memcmp(data + dim_signature_at, dim_signature, dim_signature_size) == 0 ? 1 : 0;
}

int32_t read_dim_header(dim_header* header, const char* name, const uint8_t* data, int32_t size) {
  if (header == nullptr) return -1;
  std::memset(header, 0, sizeof *header);
  if (is_dim_header(data, size) == 0) {
    std::printf("not a dim image '%s'\n", name);
    return -1;
  }
  dim_header read = {};
  read.media = find_dim_media(data[dim_media_type_at]);
  if (read.media == nullptr) {
    std::printf("unknown media type 0x%02X '%s'\n", data[dim_media_type_at], name);
    return -1;
  }
  read.track_size = read.media->sectors_per_track * read.media->sector_size;
  read.stored_tracks = count_stored_tracks(name, data);
  if (read.stored_tracks < 0 || check_dim_size(name, &read, size) != 0) return -1;
  *header = read;
  return 0;
}

int32_t is_dim_of_xdf_disk(const dim_header* header) {
  if (header == nullptr || header->media == nullptr) return 0;
  return header->media->sectors_per_track == xdf_2hd_geometry.sectors_per_track &&
                 header->media->sector_size == xdf_2hd_geometry.sector_size
             ? 1
             : 0;
}
