// brovik: corrects the status data of the eight non-player characters on a
// D88 disk image.
#pragma once

#include <cstdint>

#include "common/common.h"
#include "d88/d88.h"

// Where the game's disk keeps the eight records: two 256-byte sectors of
// cylinder 2, head 0, joined in this order into one buffer.
struct brovik_sector_id {
  uint8_t c;
  uint8_t h;
  uint8_t r;
};
inline constexpr brovik_sector_id brovik_status_sectors[] = {{2, 0, 4}, {2, 0, 5}};
inline constexpr uint8_t brovik_status_size_code = 1;
inline constexpr int32_t brovik_status_sector_bytes = 256;
// Record 7 starts in the last byte of the first sector and ends in the second.
inline constexpr status_layout brovik_status_layout = {136, 17, 1};
// The two sectors joined.
inline constexpr int32_t brovik_status_buffer_bytes = 2 * brovik_status_sector_bytes;

// The image read when no path is given.
inline constexpr const char* brovik_default_input = "wyr-newworld.d88";

struct brovik_settings {
  const char* input_path;   // brovik_default_input unless given
  int32_t disk_index;       // 0-based disk of the image
  const char* output_path;  // none: derived from the input path
  bool overwrite;           // replace an existing output without asking
};

// Converts an index text as a 32-bit unsigned number with automatic base
// (0x hexadecimal, leading 0 octal) held as signed: 0, or -1 when the text
// does not end where the number does.
int32_t convert_image_index(const char* text, int32_t* out_value);
// Fills the settings from the arguments after the program name: 0 to run,
// or -1 after the usage text or an argument error.
int32_t parse_brovik_arguments(int32_t argc, const char* const* argv, brovik_settings* settings);
// The disk's status sectors joined into `buffer` (brovik_status_buffer_bytes):
// 0, or -1 after "ERROR: read sector C/H/R" for the first one missing, of
// another size code or shorter than 256 bytes.
int32_t read_status_sectors(d88_disk* disk, uint8_t* buffer);
// The buffer's halves back into the two status sectors, found as
// read_status_sectors finds them: 0, or -1 after its line with the disk
// unchanged.
int32_t write_status_sectors(d88_disk* disk, const uint8_t* buffer);
// A run is three steps: the input loaded once, the held image checked, and
// the run on it.
// Everything after parsing: the three steps on an image loaded here and
// changed in place. The exit status, 0 after "completed!", else 1.
int32_t run_brovik(const brovik_settings* settings);
// The run's read of the input path: the number of disks, or -1 after the
// reader's lines and "ERROR: read disk image '%s'".
int32_t read_brovik_input(const brovik_settings* settings, d88_image* image);
// What the run would do to the chosen disk of an image read_brovik_input
// read: the run's own steps up to the write, printing the lines the run
// prints up to there (none for corrects) and changing nothing.
tool_verdict check_brovik_disk(const brovik_settings* settings, d88_image* image);
// run_brovik on an image read_brovik_input read from the input path, whose
// lines were printed then: the same run and lines without its read, and
// the exit status. The image is left as it was read, so that every run on
// it starts alike.
int32_t run_brovik_on_image(const brovik_settings* settings, d88_image* image);
