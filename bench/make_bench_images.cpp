// make-bench-images FOLDER: the images the whole-run benchmark measures.
#include <cstdio>
#include <string>

#include "tools/samples/sample_images.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: make-bench-images FOLDER\n");
    return 1;
  }
  const std::string folder = argv[1];
  struct d88_row {
    const char* name;
    int32_t format;  // 3: 77 cylinders of 1024-byte sectors, 0: 40 of 256-byte ones
    int32_t disks;
  };
  const d88_row d88_rows[] = {
      {"d88-1.2m.d88", 3, 1}, {"d88-1disk.d88", 0, 1}, {"d88-64disks.d88", 0, 64}};
  for (const d88_row& r : d88_rows) {
    if (write_d88_sample((folder + "/" + r.name).c_str(), r.format, r.disks) != 0) return 1;
  }
  const char* xdf_names[xdf_sample_geometry_count] = {"xdf-1232.xdf", "xdf-720k.xdf",
                                                      "xdf-640k.xdf"};
  for (int32_t g = 0; g < xdf_sample_geometry_count; ++g) {
    if (write_xdf_sample((folder + "/" + xdf_names[g]).c_str(), g) != 0) return 1;
  }
  return 0;
}
