// tesmar's run: open the volume, read "newgame.x", correct it, write it back
// in place, confirm, save the whole image.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "common/common.h"
#include "tools/tesmar/tesmar.h"
#include "xdf/xdf.h"

namespace {

constexpr int32_t image_offset = 0;
constexpr const char* status_file = tesmar_status_file;
constexpr int32_t ignore_case = 1;
constexpr int32_t status_file_size = tesmar_status_file_size;

int32_t correct_volume(const tesmar_settings* settings, xdf_volume* volume, uint8_t* buffer) {
  const char* input = settings->input_path;
  if (read_file_from_volume(volume, status_file, buffer, status_file_size, ignore_case) != 0) {
    std::printf("ERROR: read disk image '%s/%s'\n", input, status_file);
    return -1;
  }
  if (correct_status_records(buffer, &tesmar_status_layout) != 0) {
    std::printf("ERROR: modify status data\n");
    return -1;
  }
  if (write_file_to_volume(volume, status_file, buffer, status_file_size, ignore_case) != 0) {
    std::printf("ERROR: write disk image '%s/%s'\n", input, status_file);
    return -1;
  }
  return 0;
}

int32_t run_with_output(const tesmar_settings* settings, xdf_volume* volume, const char* output) {
  if (open_xdf_volume(volume, settings->input_path, image_offset) != 0) {
    std::printf("ERROR: read disk image '%s'\n", settings->input_path);
    return -1;
  }
  // Zeroed, so that a file shorter than the records reads as a mismatch.
  uint8_t* buffer = static_cast<uint8_t*>(std::calloc(status_file_size, 1));
  if (buffer == nullptr) {
    std::printf("ERROR: memory exhausted!\n");
    return -1;
  }
  int32_t result = correct_volume(settings, volume, buffer);
  std::free(buffer);
  if (result == 0) result = confirm_overwrite(output, settings->overwrite);
  if (result == 0 && save_xdf_volume(volume, output) != 0) {
    std::printf("ERROR: write disk image '%s'\n", output);
    result = -1;
  }
  if (result == 0) std::printf("completed!\n");
  return result;
}

}  // namespace

int32_t run_tesmar(const tesmar_settings* settings) {
  char* derived = nullptr;
  if (settings->output_path == nullptr) {
    derived = make_output_filename(settings->input_path);
    if (derived == nullptr) {
      std::printf("ERROR: can't create output filename\n");
      return 1;
    }
  }
  xdf_volume volume = {};
  const char* output = derived != nullptr ? derived : settings->output_path;
  const int32_t result = run_with_output(settings, &volume, output);
  free_xdf_volume(&volume, false);
  std::free(derived);
  std::fflush(stdout);
  return result == 0 ? 0 : 1;
}
