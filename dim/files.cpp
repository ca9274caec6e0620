// DIM files turned into the XDF files of their 2HD disk and back, in place,
// so that a tool made for XDF images runs on the file by its own name.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "common/common.h"
#include "dim/dim.h"

namespace {

// The line for each way loading the file can fail.
void print_file_read_failure(file_read_result result, const char* path) {
  switch (result) {
    case file_read_open_failed:
      std::printf("open error '%s'\n", path);
      break;
    case file_read_seek_end_failed:
      std::printf("seek error '%s' (SEEK_END)\n", path);
      break;
    case file_read_seek_set_failed:
      std::printf("seek error '%s' (SEEK_SET)\n", path);
      break;
    case file_read_out_of_memory:
      std::printf("memory exhausted!\n");
      break;
    case file_read_read_failed:
      std::printf("read error '%s'\n", path);
      break;
    case file_read_done:
      break;
  }
}

// The whole file: 0 with a new buffer (free()), or -1 after its line.
int32_t read_file(const char* path, uint8_t** out_data, int32_t* out_size) {
  const file_read_result loaded = read_whole_file(path, out_data, out_size);
  if (loaded == file_read_done) return 0;
  print_file_read_failure(loaded, path);
  return -1;
}

}  // namespace

int32_t unwrap_dim_file(const char* path, uint8_t** out_dim, int32_t* out_size) {
  if (path == nullptr || out_dim == nullptr || out_size == nullptr) return -1;
  *out_dim = nullptr;
  *out_size = 0;
  uint8_t* dim = nullptr;
  int32_t dim_size = 0;
  if (read_file(path, &dim, &dim_size) != 0) return -1;
  uint8_t* image = nullptr;
  int32_t image_size = 0;
  if (read_xdf_image_from_dim(path, dim, dim_size, &image, &image_size) != 0 ||
      write_file_replacing(path, image, image_size) != 0) {
    std::free(image);
    std::free(dim);
    return -1;
  }
  std::free(image);
  *out_dim = dim;
  *out_size = dim_size;
  return 0;
}

int32_t wrap_dim_file(const char* path, const uint8_t* dim, int32_t dim_size) {
  if (path == nullptr) return -1;
  uint8_t* image = nullptr;
  int32_t image_size = 0;
  if (read_file(path, &image, &image_size) != 0) return -1;
  uint8_t* wrapped = nullptr;
  int32_t wrapped_size = 0;
  int32_t result =
      write_dim_with_xdf_image(path, dim, dim_size, image, image_size, &wrapped, &wrapped_size);
  if (result == 0) result = write_file_replacing(path, wrapped, wrapped_size);
  std::free(wrapped);
  std::free(image);
  return result;
}
