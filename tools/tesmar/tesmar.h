// tesmar: corrects the status data of the eight non-player characters in the
// game file "newgame.x" of an XDF disk image.
#pragma once

#include <cstdint>

#include "common/common.h"

struct xdf_volume;

// The game file that holds the eight records, looked up without regard to
// case, and its size: the tool reads and writes back exactly that many bytes.
inline constexpr const char* tesmar_status_file = "newgame.x";
inline constexpr int32_t tesmar_ignore_case = 1;
inline constexpr int32_t tesmar_status_file_size = 47526;
// Eight 52-byte records of 32-bit big-endian values from byte 18130 on.
inline constexpr status_layout tesmar_status_layout = {18130, 52, 4};

// The image read when no path is given.
inline constexpr const char* tesmar_default_input = "wyr-fenmoor.xdf";

struct tesmar_settings {
  const char* input_path;   // tesmar_default_input unless given
  const char* output_path;  // none: derived from the input path
  bool overwrite;           // replace an existing output without asking
};

// Fills the settings from the arguments after the program name: 0 to run,
// or -1 after the usage text or an argument error.
int32_t parse_tesmar_arguments(int32_t argc, const char* const* argv, tesmar_settings* settings);
// A run is three steps: the input loaded once, the held volume checked,
// and the run on it.
// Everything after parsing: the three steps on a volume loaded here and
// corrected in place. The exit status, 0 after "completed!", else 1.
int32_t run_tesmar(const tesmar_settings* settings);
// The run's load of the input path as a volume: 0, or -1 after the volume's
// lines and "ERROR: read disk image '%s'", with the volume zeroed.
int32_t load_tesmar_input(const tesmar_settings* settings, xdf_volume* volume);
// The same load of an image already in memory (the disk a container such as
// a DIM image holds), named by the input path: takes over `bytes`, `size`
// bytes from malloc. 0, or -1 after the same lines, the bytes released.
int32_t load_tesmar_bytes(const tesmar_settings* settings, uint8_t* bytes, int32_t size,
                          xdf_volume* volume);
// What the run would do with a volume load_tesmar_input loaded: the run's
// own steps up to the save (the game file read, corrected and put back into
// the volume in memory), on a copy, printing the lines the run prints up to
// there (none for corrects). The volume is unchanged and nothing is written.
tool_verdict check_tesmar_volume(const tesmar_settings* settings, const xdf_volume* volume);
// run_tesmar on a volume load_tesmar_input loaded from the input path, whose
// lines were printed then: the same run and lines without its load, and the
// exit status. The volume is left as it was read.
int32_t run_tesmar_on_volume(const tesmar_settings* settings, const xdf_volume* volume);
