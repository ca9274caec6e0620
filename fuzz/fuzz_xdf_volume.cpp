// The XDF volume and file access on arbitrary bytes, opened from memory
// (fuzz/xdf_checks.h says how an input stands for an image); the whole
// file path, from a file and back to one, is fuzz_xdf_file's.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "fuzz/fuzz_check.h"
#include "fuzz/xdf_checks.h"
#include "xdf/xdf.h"

namespace {

constexpr const char* memory_name = "fuzz.xdf";

// A buffer for each supported size, kept from run to run: a fresh
// allocation of a megabyte costs more than all the rest of a run. Each has
// the exact size, so that a read past the image is still caught.
uint8_t*& spare_buffer(int32_t choice) {
  static uint8_t* spares[size_choices] = {};
  return spares[choice];
}

// The image's bytes from malloc, as a volume takes them over.
uint8_t* copy_image(const fuzz_image& image) {
  uint8_t* bytes = nullptr;
  if (image.choice >= 0) std::swap(bytes, spare_buffer(image.choice));
  if (bytes == nullptr) bytes = static_cast<uint8_t*>(std::malloc(std::max<size_t>(image.size, 1)));
  if (bytes == nullptr) return nullptr;
  if (image.head_size > 0) std::memcpy(bytes, image.head, image.head_size);
  std::memset(bytes + image.head_size, 0, image.size - image.head_size);
  return bytes;
}

// Releases the volume, keeping its buffer for the next run of its size.
void close_volume(xdf_volume* v, const fuzz_image& image) {
  if (image.choice >= 0) {
    spare_buffer(image.choice) = v->image;
    v->image = nullptr;
  }
  free_xdf_volume(v, false);
}

// The addresses depend on the geometry alone; fuzz_xdf_file checks every
// cluster's, this target the data cluster the input names.
void check_named_cluster(const xdf_volume& v, const fuzz_image& image) {
  const int32_t cluster = image.head_size >= 2 ? get_le16(image.head) : 0;
  if (cluster_to_sector(&v, cluster) >= 0) check_disk_address(v, cluster);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > largest_input) return 0;
  const fuzz_image image = image_of(data, size);
  uint8_t* bytes = copy_image(image);
  if (bytes == nullptr) return 0;
  xdf_volume v = {};
  if (open_xdf_volume_from_memory(&v, memory_name, bytes, static_cast<int32_t>(image.size), 0) !=
      0) {
    const xdf_volume zero = {};
    FUZZ_CHECK(std::memcmp(&v, &zero, sizeof v) == 0);
    return 0;
  }
  check_opened(v, image);
  check_named_cluster(v, image);
  check_subdirectory(v, data, size);
  check_newgame(v, image);
  close_volume(&v, image);
  return 0;
}
