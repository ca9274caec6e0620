// The page's way into the tools: the same argument parsing and runs as the
// command-line programs, called on files of the in-memory file system, and
// the disks of an image with the state of their status data, from the same
// reader and correction. A D88 image is read once for its list and every
// brovik run on it; the page holds it and releases it.
#include <emscripten/emscripten.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "common/common.h"
#include "d88/d88.h"
#include "tools/brovik/brovik.h"
#include "tools/tesmar/tesmar.h"
#include "web/listing.h"
#include "xdf/xdf.h"

namespace {

// Index texts run from "-2147483648" to "4294967295".
constexpr int32_t index_text_size = 16;
// The system hands out the memory under WebAssembly's in pages of 4 KiB (or
// more), each on its first touch.
constexpr size_t system_page_size = 4096;

// Emscripten's C library starts with a umask of 0777, under which a new
// output would get no permission bits at all; a usual process starts with 022.
void prepare_web_process() {
  umask(022);
}

// brovik -i INDEX -o OUTPUT --overwrite INPUT, on `image` when one is given
// (read from INPUT), else on the image read from INPUT: the exit status.
int32_t run_brovik_with_arguments(int32_t disk_index, const char* input, const char* output,
                                  d88_image* image) {
  char index[index_text_size];
  std::snprintf(index, sizeof index, "%d", disk_index);
  const char* argv[] = {"brovik", "-i", index, "-o", output, "--overwrite", input};
  prepare_web_process();
  brovik_settings settings = {};
  const int32_t argc = static_cast<int32_t>(sizeof argv / sizeof argv[0]);
  int32_t status = 1;
  if (parse_brovik_arguments(argc, argv, &settings) == 0) {
    status = image != nullptr ? run_brovik_on_held_image(&settings, image) : run_brovik(&settings);
  }
  std::fflush(stdout);
  return status;
}

}  // namespace

extern "C" {

// brovik -i INDEX -o OUTPUT --overwrite INPUT: the exit status.
EMSCRIPTEN_KEEPALIVE int32_t web_run_brovik(int32_t disk_index, const char* input,
                                            const char* output) {
  return run_brovik_with_arguments(disk_index, input, output, nullptr);
}

// The same run on the image web_read_d88_image read from INPUT, without
// reading it again, its lines but those of the read; the image is left as
// it was read.
EMSCRIPTEN_KEEPALIVE int32_t web_run_brovik_on_image(d88_image* image, int32_t disk_index,
                                                     const char* input, const char* output) {
  return run_brovik_with_arguments(disk_index, input, output, image);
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

// A D88 image file read by the tools' reader, as brovik reads its input,
// for the page to hold (released with web_free_d88_image), or none after the
// reader's lines when it does not read.
EMSCRIPTEN_KEEPALIVE d88_image* web_read_d88_image(const char* path) {
  d88_image* image = new_d88_image();
  if (image != nullptr && read_d88_image_from_file(image, path) < 0) {
    free_d88_image(image, true);
    image = nullptr;
  }
  std::fflush(stdout);
  return image;
}

// The disks of an image read and the state of each one's status data, as
// text lines (see list_d88_disks): a new text released with free(), or none.
// The image is left as it was read.
EMSCRIPTEN_KEEPALIVE char* web_list_d88_disks(d88_image* image) {
  char* text = list_d88_disks(image);
  std::fflush(stdout);
  return text;
}

EMSCRIPTEN_KEEPALIVE void web_free_d88_image(d88_image* image) {
  free_d88_image(image, true);
}

// The state of an XDF image's status data (see status_state), or -1 when the
// game file does not read. Nothing is written.
EMSCRIPTEN_KEEPALIVE int32_t web_check_xdf_image(const char* path) {
  const int32_t state = check_xdf_image(path);
  std::fflush(stdout);
  return state;
}

// Makes `size` bytes of memory ready for a read to come: the memory grows
// and each of its pages is touched once, then the block goes back to the
// allocator, which keeps it for the reader's buffer and records. Nothing is
// kept or printed; without the memory, nothing happens. Called while the
// file is still on its way, so that the read need not wait for new pages.
EMSCRIPTEN_KEEPALIVE void web_prepare_memory(int32_t size) {
  if (size <= 0) return;
  uint8_t* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
  if (block == nullptr) return;
  volatile uint8_t* touch = block;  // stores the compiler keeps, though nothing reads them
  for (size_t at = 0; at < static_cast<size_t>(size); at += system_page_size)
    touch[at] = 0;
  std::free(block);
}

// brovik's steps run once ahead, on a blank disk in files at these paths,
// removed after (see warm_up_d88_steps); its lines are not the player's.
EMSCRIPTEN_KEEPALIVE void web_warm_up(const char* image_path, const char* output_path) {
  prepare_web_process();
  warm_up_d88_steps(image_path, output_path);
  std::fflush(stdout);
}

EMSCRIPTEN_KEEPALIVE void web_free(void* p) {
  std::free(p);
}

}  // extern "C"
