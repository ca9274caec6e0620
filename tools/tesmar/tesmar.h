// tesmar: corrects the status data of the eight non-player characters in the
// game file "newgame.x" of an XDF disk image.
#pragma once

#include <cstdint>

#include "common/common.h"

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
// Everything after parsing: the exit status, 0 after "completed!", else 1.
int32_t run_tesmar(const tesmar_settings* settings);
// What the run would do with the input: the run's own steps up to the save
// (the volume opened, the game file read, corrected and put back into the
// volume in memory), printing the lines the run prints up to there (none for
// corrects) and writing nothing.
tool_verdict check_tesmar_image(const tesmar_settings* settings);
