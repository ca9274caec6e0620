// The tracks of a DIM of the 2HD disk as an XDF image, and back: the image
// holds the disk's tracks in the order the DIM stores them, every track in
// its place, a track left out as zero bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dim/dim.h"
#include "xdf/xdf.h"

namespace {

// The tracks of an XDF image of the 2HD disk.
constexpr int32_t xdf_tracks = xdf_2hd_geometry.cylinders * xdf_2hd_geometry.heads;
constexpr int32_t xdf_track_size =
    xdf_2hd_geometry.sectors_per_track * xdf_2hd_geometry.sector_size;
constexpr int32_t xdf_image_size = xdf_tracks * xdf_track_size;

static_assert(xdf_tracks <= dim_track_slots, "a DIM has a flag for every track of the 2HD disk");

// Checks the file as a DIM of the 2HD disk: 0, or -1 after one line.
int32_t check_xdf_disk(dim_header* header, const char* name, const uint8_t* dim, int32_t dim_size) {
  if (read_dim_header(header, name, dim, dim_size) != 0) return -1;
  if (is_dim_of_xdf_disk(header) == 0) {
    std::printf("unsupported media type %s '%s'\n", header->media->name, name);
    return -1;
  }
  return 0;
}

// Each byte equal to the one after it, and the first zero.
bool is_all_zero(const uint8_t* p, int32_t size) {
  return size <= 0 || (p[0] == 0 && std::memcmp(p, p + 1, static_cast<size_t>(size) - 1) == 0);
}

// Byte position of each stored track in the DIM file, -1 for one left out,
// for the image's tracks.
void find_stored_tracks(const uint8_t* dim, int32_t* out_positions) {
  int32_t position = dim_header_size;
  for (int32_t track = 0; track < xdf_tracks; ++track) {
    if (dim[dim_track_flags_at + track] == dim_track_stored) {
      out_positions[track] = position;
      position += xdf_track_size;
    } else {
      out_positions[track] = -1;
    }
  }
}

// 0 when every track the DIM leaves out is still zero bytes in the image,
// else -1 after the line of the first that is not: its bytes would be lost.
int32_t check_left_out_tracks(const char* name, const int32_t* positions, const uint8_t* image) {
  for (int32_t track = 0; track < xdf_tracks; ++track) {
    if (positions[track] < 0 && !is_all_zero(image + track * xdf_track_size, xdf_track_size)) {
      std::printf("track %d left out of '%s' holds data\n", track, name);
      return -1;
    }
  }
  return 0;
}

uint8_t* allocate_bytes(int32_t size) {
  uint8_t* bytes = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(size), 1));
  if (bytes == nullptr) std::printf("memory exhausted!\n");
  return bytes;
}

}  // namespace

int32_t read_xdf_image_from_dim(const char* name, const uint8_t* dim, int32_t dim_size,
                                uint8_t** out_image, int32_t* out_size) {
  if (out_image == nullptr || out_size == nullptr) return -1;
  *out_image = nullptr;
  *out_size = 0;
  dim_header header = {};
  if (check_xdf_disk(&header, name, dim, dim_size) != 0) return -1;
  uint8_t* image = allocate_bytes(xdf_image_size);
  if (image == nullptr) return -1;
  // read_dim_header found every stored track within the file.
  int32_t positions[xdf_tracks];
  find_stored_tracks(dim, positions);
  for (int32_t track = 0; track < xdf_tracks; ++track) {
    if (positions[track] < 0) continue;
    std::memcpy(image + track * xdf_track_size, dim + positions[track], xdf_track_size);
  }
  *out_image = image;
  *out_size = xdf_image_size;
  return 0;
}

int32_t write_dim_with_xdf_image(const char* name, const uint8_t* dim, int32_t dim_size,
                                 const uint8_t* image, int32_t image_size, uint8_t** out_dim,
                                 int32_t* out_size) {
  if (out_dim == nullptr || out_size == nullptr) return -1;
  *out_dim = nullptr;
  *out_size = 0;
  dim_header header = {};
  if (check_xdf_disk(&header, name, dim, dim_size) != 0) return -1;
  if (image == nullptr || image_size != xdf_image_size) {
    std::printf("image size mismatch '%s' (%d bytes, %d expected)\n", name, image_size,
                xdf_image_size);
    return -1;
  }
  int32_t positions[xdf_tracks];
  find_stored_tracks(dim, positions);
  if (check_left_out_tracks(name, positions, image) != 0) return -1;
  uint8_t* out = allocate_bytes(dim_size);
  if (out == nullptr) return -1;
  std::memcpy(out, dim, static_cast<size_t>(dim_size));
  for (int32_t track = 0; track < xdf_tracks; ++track) {
    if (positions[track] < 0) continue;
    std::memcpy(out + positions[track], image + track * xdf_track_size, xdf_track_size);
  }
  *out_dim = out;
  *out_size = dim_size;
  return 0;
}
