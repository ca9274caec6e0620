// tesmar's run: open the volume, read "newgame.x", correct it, write it back
// in place, confirm, save the whole image.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// The run's steps on the loaded volume up to the save, the volume corrected
// in memory: the verdict, after the lines the run prints up to there.
tool_verdict take_steps(const tesmar_settings* settings, xdf_volume* volume) {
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

// The steps, then the save to `output` once it may be written: 0 after
// "completed!", else -1.
int32_t correct_and_save(const tesmar_settings* settings, xdf_volume* volume, const char* output) {
  if (take_steps(settings, volume) != tool_verdict_corrects) return -1;
  if (confirm_overwrite(output, settings->overwrite) != 0) return -1;
  if (save_xdf_volume(volume, output) != 0) {
    std::printf("ERROR: write disk image '%s'\n", output);
    return -1;
  }
  std::printf("completed!\n");
  return 0;
}

// A copy of a loaded volume to work on, so that the volume itself stays as
// it was read: 0, or -1 after "ERROR: memory exhausted!".
int32_t copy_volume(const tesmar_settings* settings, const xdf_volume* from, xdf_volume* to) {
  uint8_t* bytes = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(from->file_size)));
  if (bytes == nullptr) {
    std::printf("ERROR: memory exhausted!\n");
    return -1;
  }
  std::memcpy(bytes, from->image, static_cast<size_t>(from->file_size));
  // The bytes opened as a volume once already: they open again.
  return open_xdf_volume_from_memory(to, settings->input_path, bytes, from->file_size,
                                     from->image_offset);
}

}  // namespace

int32_t load_tesmar_input(const tesmar_settings* settings, xdf_volume* volume) {
  if (open_xdf_volume(volume, settings->input_path, image_offset) == 0) return 0;
  std::printf("ERROR: read disk image '%s'\n", settings->input_path);
  return -1;
}

int32_t load_tesmar_bytes(const tesmar_settings* settings, uint8_t* bytes, int32_t size,
                          xdf_volume* volume) {
  if (open_xdf_volume_from_memory(volume, settings->input_path, bytes, size, image_offset) == 0) {
    return 0;
  }
  std::printf("ERROR: read disk image '%s'\n", settings->input_path);
  return -1;
}

int32_t run_tesmar(const tesmar_settings* settings) {
  char* derived = nullptr;
  const char* output = choose_output_path(settings->output_path, settings->input_path, &derived);
  xdf_volume volume = {};
  int32_t result = -1;
  if (output != nullptr && load_tesmar_input(settings, &volume) == 0) {
    result = correct_and_save(settings, &volume, output);
  }
  free_xdf_volume(&volume, false);
  std::free(derived);
  std::fflush(stdout);
  return result == 0 ? 0 : 1;
}

tool_verdict check_tesmar_volume(const tesmar_settings* settings, const xdf_volume* volume) {
  xdf_volume copy = {};
  const tool_verdict verdict = copy_volume(settings, volume, &copy) != 0
                                   ? tool_verdict_unreadable
                                   : take_steps(settings, &copy);
  free_xdf_volume(&copy, false);
  std::fflush(stdout);
  return verdict;
}

int32_t run_tesmar_on_volume(const tesmar_settings* settings, const xdf_volume* volume) {
  char* derived = nullptr;
  const char* output = choose_output_path(settings->output_path, settings->input_path, &derived);
  xdf_volume copy = {};
  int32_t result = -1;
  if (output != nullptr && copy_volume(settings, volume, &copy) == 0) {
    result = correct_and_save(settings, &copy, output);
  }
  free_xdf_volume(&copy, false);
  std::free(derived);
  std::fflush(stdout);
  return result == 0 ? 0 : 1;
}
