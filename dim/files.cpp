// DIM files turned into the XDF files of their 2HD disk and back, in place,
// so that a tool made for XDF images runs on the file by its own name.
#include <cstdint>
#include <cstdlib>

#include "common/common.h"
#include "dim/dim.h"
#include "xdf/xdf.h"

int32_t unwrap_dim_file(const char* path, uint8_t** out_dim, int32_t* out_size) {
  if (path == nullptr || out_dim == nullptr || out_size == nullptr) return -1;
  *out_dim = nullptr;
  *out_size = 0;
  uint8_t* dim = nullptr;
  int32_t dim_size = 0;
  if (read_xdf_image_file(path, &dim, &dim_size) != 0) return -1;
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
  if (read_xdf_image_file(path, &image, &image_size) != 0) return -1;
  uint8_t* wrapped = nullptr;
  int32_t wrapped_size = 0;
  int32_t result =
      write_dim_with_xdf_image(path, dim, dim_size, image, image_size, &wrapped, &wrapped_size);
  if (result == 0) result = write_file_replacing(path, wrapped, wrapped_size);
  std::free(wrapped);
  std::free(image);
  return result;
}
