// The page's way into the tools: the same argument parsing and runs as the
// command-line programs, called on files of the in-memory file system, and
// the disks of an image with the state of their status data, from the same
// reader and correction.
#include <emscripten/emscripten.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "common/common.h"
#include "tools/brovik/brovik.h"
#include "tools/tesmar/tesmar.h"
#include "web/listing.h"
#include "xdf/xdf.h"

namespace {

// Index texts run from "-2147483648" to "4294967295".
constexpr int32_t index_text_size = 16;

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
  return is_xdf_image_size(size);
}

// The name the tools give the output of `input`: a new text released with
// free(), or none.
EMSCRIPTEN_KEEPALIVE char* web_make_output_filename(const char* input) {
  char* name = make_output_filename(input);
  std::fflush(stdout);
  return name;
}

// The disks of a D88 image file and the state of each one's status data, as
// text lines (see check_d88_disks): a new text released with free(), or none
// when the file does not read. Nothing is written.
EMSCRIPTEN_KEEPALIVE char* web_check_d88_disks(const char* path) {
  char* text = check_d88_disks(path);
  std::fflush(stdout);
  return text;
}

// The state of an XDF image's status data (see status_state), or -1 when the
// game file does not read. Nothing is written.
EMSCRIPTEN_KEEPALIVE int32_t web_check_xdf_image(const char* path) {
  const int32_t state = check_xdf_image(path);
  std::fflush(stdout);
  return state;
}

EMSCRIPTEN_KEEPALIVE void web_free(void* p) {
  std::free(p);
}

}  // extern "C"
