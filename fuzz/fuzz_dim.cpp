// The DIM header check and the 2HD disk's tracks on arbitrary bytes. Where
// the input reads as a DIM of the 2HD disk, its XDF image wrapped back
// gives the input again; a changed stored track comes back changed and
// nothing else does; a track left out that would hold data is refused.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dim/dim.h"
#include "fuzz/fuzz_check.h"

namespace {

constexpr const char* memory_name = "fuzz.dim";

void check_header(const dim_header& header, const uint8_t* data, int32_t size) {
  FUZZ_CHECK(header.media != nullptr && is_dim_header(data, size) == 1);
  FUZZ_CHECK(header.media == find_dim_media(data[dim_media_type_at]));
  FUZZ_CHECK(header.track_size == header.media->sectors_per_track * header.media->sector_size);
  FUZZ_CHECK(size == dim_header_size + header.stored_tracks * header.track_size);
}

// The first stored track of the image and the first left out, -1 for none.
void find_tracks(const uint8_t* data, int32_t tracks, int32_t* stored, int32_t* left_out) {
  *stored = -1;
  *left_out = -1;
  for (int32_t track = tracks - 1; track >= 0; --track) {
    if (data[dim_track_flags_at + track] == dim_track_stored) {
      *stored = track;
    } else {
      *left_out = track;
    }
  }
}

// True when the `size` bytes are all zero; compared a block at a time, as a
// byte loop over a whole image would take most of a run.
bool is_zero(const uint8_t* bytes, int32_t size) {
  static const uint8_t zeros[4096] = {};
  for (int32_t at = 0; at < size; at += static_cast<int32_t>(sizeof zeros)) {
    const size_t block = std::min(sizeof zeros, static_cast<size_t>(size - at));
    if (std::memcmp(bytes + at, zeros, block) != 0) return false;
  }
  return true;
}

// Each stored track of the image is the DIM's, in order; each left out zero.
void check_image(const uint8_t* data, const uint8_t* image, int32_t tracks, int32_t track_size) {
  const uint8_t* next = data + dim_header_size;
  for (int32_t track = 0; track < tracks; ++track) {
    const uint8_t* in_image = image + track * track_size;
    if (data[dim_track_flags_at + track] == dim_track_stored) {
      FUZZ_CHECK(std::memcmp(in_image, next, track_size) == 0);
      next += track_size;
    } else {
      FUZZ_CHECK(is_zero(in_image, track_size));
    }
  }
}

// The DIM around `image`: 0 with `out` holding `size` bytes, or -1 with none.
int32_t wrap(const uint8_t* data, int32_t size, const uint8_t* image, int32_t image_size,
             uint8_t** out) {
  int32_t out_size = -1;
  const int32_t result =
      write_dim_with_xdf_image(memory_name, data, size, image, image_size, out, &out_size);
  FUZZ_CHECK(result == 0 ? *out != nullptr && out_size == size : *out == nullptr && out_size == 0);
  return result;
}

void check_round_trip(const uint8_t* data, int32_t size, uint8_t* image, int32_t image_size,
                      int32_t track_size) {
  const int32_t tracks = image_size / track_size;
  check_image(data, image, tracks, track_size);
  uint8_t* out = nullptr;
  FUZZ_CHECK(wrap(data, size, image, image_size, &out) == 0);
  FUZZ_CHECK(std::memcmp(out, data, size) == 0);
  std::free(out);
  int32_t stored = -1, left_out = -1;
  find_tracks(data, tracks, &stored, &left_out);
  if (stored >= 0) {
    const int32_t at = stored * track_size + track_size / 2;
    image[at] ^= 0xFF;
    FUZZ_CHECK(wrap(data, size, image, image_size, &out) == 0);
    FUZZ_CHECK(std::memcmp(out, data, dim_header_size) == 0);
    check_image(out, image, tracks, track_size);
    std::free(out);
    image[at] ^= 0xFF;
  }
  if (left_out >= 0) {
    image[left_out * track_size] = 1;
    FUZZ_CHECK(wrap(data, size, image, image_size, &out) == -1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > INT32_MAX) return 0;
  const int32_t length = static_cast<int32_t>(size);
  dim_header header = {};
  const bool is_dim = read_dim_header(&header, memory_name, data, length) == 0;
  if (is_dim) {
    check_header(header, data, length);
  } else {
    const dim_header zero = {};
    FUZZ_CHECK(std::memcmp(&header, &zero, sizeof header) == 0);
  }
  uint8_t* image = nullptr;
  int32_t image_size = -1;
  const int32_t result = read_xdf_image_from_dim(memory_name, data, length, &image, &image_size);
  FUZZ_CHECK(result == 0 ? is_dim && is_dim_of_xdf_disk(&header) == 1
                         : image == nullptr && image_size == 0);
  if (result == 0) check_round_trip(data, length, image, image_size, header.track_size);
  std::free(image);
  return 0;
}
