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

// The game file read into `buffer`, corrected and put back into the volume
// in memory: the verdict, after the lines the run prints up to there.
tool_verdict correct_volume(const tesmar_settings* settings, xdf_volume* volume, uint8_t* buffer) {
  const char* input = settings->input_path;
  if (read_file_from_volume(volume, tesmar_status_file, buffer, tesmar_status_file_size,
                            tesmar_ignore_case) != 0) {
    std::printf("ERROR: read disk image '%s/%s'\n", input, tesmar_status_file);
    return tool_verdict_no_status;
  }
  const tool_verdict verdict = correct_status_with_verdict(buffer, &tesmar_status_layout);
  if (verdict != tool_verdict_corrects) {
    std::printf("ERROR: modify status data\n");
    return verdict;
  }
  if (write_file_to_volume(volume, tesmar_status_file, buffer, tesmar_status_file_size,
                           tesmar_ignore_case) != 0) {
    std::printf("ERROR: write disk image '%s/%s'\n", input, tesmar_status_file);
    return tool_verdict_no_status;
  }
  return tool_verdict_corrects;
}

// The run's steps up to the save: the volume opened from the input path
// and corrected in memory. The verdict, after the lines the run prints up
// to there; the volume is released by the caller.
tool_verdict take_steps(const tesmar_settings* settings, xdf_volume* volume) {
  if (open_xdf_volume(volume, settings->input_path, image_offset) != 0) {
    std::printf("ERROR: read disk image '%s'\n", settings->input_path);
    return tool_verdict_unreadable;
  }
  // Zeroed, so that a file shorter than the records reads as a mismatch.
  uint8_t* buffer = static_cast<uint8_t*>(std::calloc(tesmar_status_file_size, 1));
  if (buffer == nullptr) {
    std::printf("ERROR: memory exhausted!\n");
    return tool_verdict_unreadable;
  }
  const tool_verdict verdict = correct_volume(settings, volume, buffer);
  std::free(buffer);
  return verdict;
}

int32_t run_with_output(const tesmar_settings* settings, xdf_volume* volume, const char* output) {
  if (take_steps(settings, volume) != tool_verdict_corrects) return -1;
  if (confirm_overwrite(output, settings->overwrite) != 0) return -1;
  if (save_xdf_volume(volume, output) != 0) {
    std::printf("ERROR: write disk image '%s'\n", output);
    return -1;
  }
  std::printf("completed!\n");
  return 0;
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

tool_verdict check_tesmar_image(const tesmar_settings* settings) {
  xdf_volume volume = {};
  const tool_verdict verdict = take_steps(settings, &volume);
  free_xdf_volume(&volume, false);
  std::fflush(stdout);
  return verdict;
}
