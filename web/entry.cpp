// The page's way into the tools: the same argument parsing and runs as the
// command-line programs, called on files of the in-memory file system, and
// the list of disks of a D88 image from the same reader.
#include <emscripten/emscripten.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "common/common.h"
#include "tools/brovik/brovik.h"
#include "tools/tesmar/tesmar.h"
#include "web/listing.h"

namespace {

// Index texts run from "-2147483648" to "4294967295".
constexpr int32_t index_text_size = 16;

// File sizes of the three XDF geometries (77 x 2 x 8 sectors of 1024 bytes,
// 80 x 2 x 9 and 80 x 2 x 8 of 512); every other image goes to brovik.
constexpr int32_t xdf_image_sizes[] = {1261568, 737280, 655360};

// Emscripten's C library starts with a umask of 0777, under which a new
// output would get no permission bits at all; a usual process starts with 022.
void prepare_web_process() {
  umask(022);
}

}  // namespace

extern "C" {

// brovik -i INDEX -o OUTPUT --overwrite INPUT: the exit status.
EMSCRIPTEN_KEEPALIVE int32_t web_run_brovik(int32_t disk_index, const char* input,
                                            const char* output) {
  char index[index_text_size];
  std::snprintf(index, sizeof index, "%d", disk_index);
  const char* argv[] = {"brovik", "-i", index, "-o", output, "--overwrite", input};
  prepare_web_process();
  brovik_settings settings = {};
  const int32_t argc = static_cast<int32_t>(sizeof argv / sizeof argv[0]);
  const int32_t status =
      parse_brovik_arguments(argc, argv, &settings) != 0 ? 1 : run_brovik(&settings);
  std::fflush(stdout);
  return status;
}

// tesmar -o OUTPUT --overwrite INPUT: the exit status.
EMSCRIPTEN_KEEPALIVE int32_t web_run_tesmar(const char* input, const char* output) {
  const char* argv[] = {"tesmar", "-o", output, "--overwrite", input};
  prepare_web_process();
  tesmar_settings settings = {};
  const int32_t argc = static_cast<int32_t>(sizeof argv / sizeof argv[0]);
  const int32_t status =
      parse_tesmar_arguments(argc, argv, &settings) != 0 ? 1 : run_tesmar(&settings);
  std::fflush(stdout);
  return status;
}

// 1 when an image of this size is an XDF image for tesmar, 0 for a D88 one.
EMSCRIPTEN_KEEPALIVE int32_t web_is_xdf_image_size(int32_t size) {
  for (const int32_t xdf_size : xdf_image_sizes) {
    if (size == xdf_size) return 1;
  }
  return 0;
}

// The name the tools give the output of `input`: a new text released with
// free(), or none.
EMSCRIPTEN_KEEPALIVE char* web_make_output_filename(const char* input) {
  char* name = make_output_filename(input);
  std::fflush(stdout);
  return name;
}

// The disks of a D88 image file as text lines (see list_d88_disks): a new
// text released with free(), or none when the file does not read.
EMSCRIPTEN_KEEPALIVE char* web_list_d88_disks(const char* path) {
  char* text = list_d88_disks(path);
  std::fflush(stdout);
  return text;
}

EMSCRIPTEN_KEEPALIVE void web_free(void* p) {
  std::free(p);
}

}  // extern "C"
