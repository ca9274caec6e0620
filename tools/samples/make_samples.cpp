// make-samples FOLDER: writes a synthetic D88 image and a synthetic XDF image
// under the tools' default input names, so that both tools can be tried
// without a game disk.
#include <cstdio>
#include <string>

#include "common/common.h"
#include "tools/samples/sample_images.h"

namespace {

constexpr const char* d88_name = "wyr-newworld.d88";
constexpr const char* xdf_name = "wyr-fenmoor.xdf";
constexpr int32_t d88_format = 0;    // 2D: 40 cylinders, 16 sectors of 256 bytes
constexpr int32_t xdf_geometry = 0;  // 77 cylinders, 8 sectors of 1024 bytes

}  // namespace

int main(int argc, char** argv) {
  prepare_tool_process();
  char** arguments = get_tool_arguments(argc, argv);
  if (arguments == nullptr) return 1;
  const std::string folder = argc == 2 ? arguments[1] : "";
  release_tool_arguments(arguments, argv);
  if (folder.empty() || folder[0] == '-') {
    std::printf(
        "usage: make-samples FOLDER\n"
        "writes the sample images '%s' and '%s' into FOLDER\n",
        d88_name, xdf_name);
    return 1;
  }
  if (write_d88_sample((folder + "/" + d88_name).c_str(), d88_format, 1) != 0 ||
      write_xdf_sample((folder + "/" + xdf_name).c_str(), xdf_geometry) != 0) {
    return 1;
  }
  std::printf("sample images written to '%s'\n", folder.c_str());
  return 0;
}
