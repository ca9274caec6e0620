// The page's way into the tools: the same argument parsing, checks and runs
// as the command-line programs, called on files of the in-memory file
// system. A D88 image is read once, as brovik reads its input, for its disk
// list, each disk's verdict and every brovik run on it; the page holds it
// and releases it.
#include <emscripten/emscripten.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "common/common.h"
#include "d88/d88.h"
#include "dim/dim.h"
#include "tools/brovik/brovik.h"
#include "tools/tesmar/tesmar.h"
#include "web/listing.h"
#include "xdf/xdf.h"

// A DIM file's bytes, held while its file holds the XDF image of its disk.
struct web_dim {
  uint8_t* bytes;
  int32_t size;
};

namespace {

// Index texts run from "-2147483648" to "4294967295".
constexpr int32_t index_text_size = 16;

// Emscripten's C library starts with a umask of 0777, under which a new
// output would get no permission bits at all; a usual process starts with 022.
void prepare_web_process() {
  umask(022);
}

// brovik's settings from `brovik -i INDEX [-o OUTPUT --overwrite] INPUT`
// (no output: the settings of a check or a read): 0, or -1 after the
// parser's lines.
int32_t parse_brovik_settings(int32_t disk_index, const char* input, const char* output,
                              brovik_settings* settings) {
  char index[index_text_size];
  std::snprintf(index, sizeof index, "%d", disk_index);
  const char* with_output[] = {"brovik", "-i", index, "-o", output, "--overwrite", input};
  const char* without[] = {"brovik", "-i", index, input};
  prepare_web_process();
  return output != nullptr
             ? parse_brovik_arguments(static_cast<int32_t>(std::size(with_output)), with_output,
                                      settings)
             : parse_brovik_arguments(static_cast<int32_t>(std::size(without)), without, settings);
}

// tesmar's settings from `tesmar [-o OUTPUT --overwrite] INPUT`: 0, or -1.
int32_t parse_tesmar_settings(const char* input, const char* output, tesmar_settings* settings) {
  const char* with_output[] = {"tesmar", "-o", output, "--overwrite", input};
  const char* without[] = {"tesmar", input};
  prepare_web_process();
  return output != nullptr
             ? parse_tesmar_arguments(static_cast<int32_t>(std::size(with_output)), with_output,
                                      settings)
             : parse_tesmar_arguments(static_cast<int32_t>(std::size(without)), without, settings);
}

// Up to `room` first bytes of the file at `path`: the count read.
int32_t read_file_head(const char* path, uint8_t* head, int32_t room) {
  int32_t size = 0;
  std::FILE* file = std::fopen(path, "rb");
  if (file != nullptr) {
    size = static_cast<int32_t>(std::fread(head, 1, static_cast<size_t>(room), file));
    std::fclose(file);
  }
  return size;
}

// The archive type of the file at `path`, from its first bytes.
web_archive archive_of_file(const char* path) {
  uint8_t head[web_archive_head_bytes] = {};
  return identify_archive(head, read_file_head(path, head, web_archive_head_bytes));
}

// The media row the DIM header of the file at `path` names, or none;
// `out_header` tells whether the file begins with a DIM header at all.
const dim_media* dim_media_of_file(const char* path, bool* out_header, uint8_t* out_type) {
  uint8_t head[dim_header_size] = {};
  const int32_t size = read_file_head(path, head, dim_header_size);
  *out_header = is_dim_header(head, size) == 1;
  *out_type = head[dim_media_type_at];
  return *out_header ? find_dim_media(head[dim_media_type_at]) : nullptr;
}

// Media names run up to "type 0xNN".
constexpr int32_t media_text_size = 16;

}  // namespace

extern "C" {

// brovik -i INDEX -o OUTPUT --overwrite INPUT, reading INPUT: the exit status.
EMSCRIPTEN_KEEPALIVE int32_t web_run_brovik(int32_t disk_index, const char* input,
                                            const char* output) {
  brovik_settings settings = {};
  const int32_t status =
      parse_brovik_settings(disk_index, input, output, &settings) != 0 ? 1 : run_brovik(&settings);
  std::fflush(stdout);
  return status;
}

// The same run on the image web_read_d88_image read from INPUT, without
// reading it again: its lines but those of the read. The image is left as
// it was read.
EMSCRIPTEN_KEEPALIVE int32_t web_run_brovik_on_image(d88_image* image, int32_t disk_index,
                                                     const char* input, const char* output) {
  brovik_settings settings = {};
  const int32_t status = parse_brovik_settings(disk_index, input, output, &settings) != 0
                             ? 1
                             : run_brovik_on_image(&settings, image);
  std::fflush(stdout);
  return status;
}

// tesmar -o OUTPUT --overwrite INPUT: the exit status.
EMSCRIPTEN_KEEPALIVE int32_t web_run_tesmar(const char* input, const char* output) {
  tesmar_settings settings = {};
  const int32_t status =
      parse_tesmar_settings(input, output, &settings) != 0 ? 1 : run_tesmar(&settings);
  std::fflush(stdout);
  return status;
}

// 1 when an image of this size is an XDF image for tesmar, 0 for a D88 one.
// The size comes as a JavaScript number, which holds any file's.
EMSCRIPTEN_KEEPALIVE int32_t web_is_xdf_image_size(double size) {
  return is_xdf_image_size(static_cast<int64_t>(size));
}

// The name the tools give the output of `input`: a new text released with
// free(), or none.
EMSCRIPTEN_KEEPALIVE char* web_make_output_filename(const char* input) {
  char* name = make_output_filename(input);
  std::fflush(stdout);
  return name;
}

// INPUT read as brovik reads its input, with the lines it prints, for the
// page to hold (released with web_free_d88_image), or none when it does not
// read.
EMSCRIPTEN_KEEPALIVE d88_image* web_read_d88_image(const char* input) {
  brovik_settings settings = {};
  d88_image* image = nullptr;
  if (parse_brovik_settings(0, input, nullptr, &settings) == 0) image = new_d88_image();
  if (image != nullptr && read_brovik_input(&settings, image) < 0) {
    free_d88_image(image, true);
    image = nullptr;
  }
  std::fflush(stdout);
  return image;
}

// The disks of an image read (see list_d88_disks): a new text released with
// free(), or none.
EMSCRIPTEN_KEEPALIVE char* web_list_d88_disks(const d88_image* image) {
  char* text = list_d88_disks(image);
  std::fflush(stdout);
  return text;
}

// The verdict's word for brovik -i INDEX INPUT on the image read from INPUT,
// after the lines the run prints up to the write. The image is unchanged.
EMSCRIPTEN_KEEPALIVE const char* web_check_brovik_disk(d88_image* image, int32_t disk_index,
                                                       const char* input) {
  brovik_settings settings = {};
  const tool_verdict verdict = parse_brovik_settings(disk_index, input, nullptr, &settings) != 0
                                   ? tool_verdict_unreadable
                                   : check_brovik_disk(&settings, image);
  std::fflush(stdout);
  return name_tool_verdict(verdict);
}

// The verdict's word for tesmar INPUT, after the lines the run prints up to
// the save. Nothing is written.
EMSCRIPTEN_KEEPALIVE const char* web_check_tesmar_image(const char* input) {
  tesmar_settings settings = {};
  const tool_verdict verdict = parse_tesmar_settings(input, nullptr, &settings) != 0
                                   ? tool_verdict_unreadable
                                   : check_tesmar_image(&settings);
  std::fflush(stdout);
  return name_tool_verdict(verdict);
}

// The archive type's name of the file at `path` from its first bytes
// ("zip", "lzh", "7z", "rar"), or none.
EMSCRIPTEN_KEEPALIVE const char* web_archive_type(const char* path) {
  return name_archive(archive_of_file(path));
}

// The kind's word of the file at `path` (see identify_file), given whether
// it began with a DIM header (web_dim_media), the disks brovik read from it
// and whether tesmar opened it.
EMSCRIPTEN_KEEPALIVE const char* web_file_kind(const char* path, int32_t dim_header,
                                               int32_t d88_disks, int32_t xdf_opens) {
  struct stat status = {};
  const int64_t size = stat(path, &status) == 0 ? static_cast<int64_t>(status.st_size) : 0;
  return name_file_kind(identify_file(size, archive_of_file(path), dim_header != 0, d88_disks,
                                      xdf_opens != 0, is_xdf_image_size(size) == 1));
}

// The bytes at the file's start that web_dim_media reads.
EMSCRIPTEN_KEEPALIVE int32_t web_dim_header_size() {
  return dim_header_size;
}

// The media type's name of the file's DIM header ("2HD", "2HC", ...; "type
// 0xNN" for a type no DIM media has): a new text released with free(), or
// none for a file that does not begin with a DIM header.
EMSCRIPTEN_KEEPALIVE char* web_dim_media(const char* path) {
  bool header = false;
  uint8_t type = 0;
  const dim_media* media = dim_media_of_file(path, &header, &type);
  char* text = header ? static_cast<char*>(std::malloc(media_text_size)) : nullptr;
  if (text == nullptr) return nullptr;
  if (media != nullptr) {
    std::snprintf(text, media_text_size, "%s", media->name);
  } else {
    std::snprintf(text, media_text_size, "type 0x%02X", type);
  }
  return text;
}

// 1 when the file's DIM header names the 2HD disk of tesmar's XDF images,
// else 0.
EMSCRIPTEN_KEEPALIVE int32_t web_dim_holds_xdf_disk(const char* path) {
  bool header = false;
  uint8_t type = 0;
  dim_header named = {};
  named.media = dim_media_of_file(path, &header, &type);
  return is_dim_of_xdf_disk(&named);
}

// The DIM file at `path` turned into the XDF image of its 2HD disk under
// the same name, for tesmar: its bytes held for web_wrap_dim (released with
// web_free_dim), or none after the DIM library's lines, the file unchanged.
EMSCRIPTEN_KEEPALIVE web_dim* web_unwrap_dim(const char* path) {
  web_dim* dim = static_cast<web_dim*>(std::calloc(1, sizeof(web_dim)));
  if (dim == nullptr) {
    std::printf("memory exhausted!\n");
  } else if (unwrap_dim_file(path, &dim->bytes, &dim->size) != 0) {
    std::free(dim);
    dim = nullptr;
  }
  std::fflush(stdout);
  return dim;
}

// The XDF image tesmar wrote at `path` turned into the DIM `dim` around it:
// 0, or -1 after the DIM library's lines, the file unchanged.
EMSCRIPTEN_KEEPALIVE int32_t web_wrap_dim(const web_dim* dim, const char* path) {
  const int32_t result = dim == nullptr ? -1 : wrap_dim_file(path, dim->bytes, dim->size);
  std::fflush(stdout);
  return result;
}

EMSCRIPTEN_KEEPALIVE void web_free_dim(web_dim* dim) {
  if (dim == nullptr) return;
  std::free(dim->bytes);
  std::free(dim);
}

EMSCRIPTEN_KEEPALIVE void web_free_d88_image(d88_image* image) {
  free_d88_image(image, true);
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
