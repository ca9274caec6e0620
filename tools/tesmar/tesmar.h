// tesmar: corrects the status data of the eight non-player characters in the
// game file "newgame.x" of an XDF disk image.
#pragma once

#include <cstdint>

#include "common/common.h"

// The game file that holds the records, and the size the tool writes back.
inline constexpr const char* tesmar_status_file = "newgame.x";
inline constexpr int32_t tesmar_status_file_size = 47526;
// Eight 52-byte records of 32-bit big-endian values from byte 18130 on.
inline constexpr status_layout tesmar_status_layout = {18130, 52, 4};

struct tesmar_settings {
  const char* input_path;   // "wyr-fenmoor.xdf" unless given
  const char* output_path;  // none: derived from the input path
  bool overwrite;           // replace an existing output without asking
};

// Fills the settings from the arguments after the program name: 0 to run,
// or -1 after the usage text or an argument error.
int32_t parse_tesmar_arguments(int32_t argc, const char* const* argv, tesmar_settings* settings);
// Everything after parsing: the exit status, 0 after "completed!", else 1.
int32_t run_tesmar(const tesmar_settings* settings);
