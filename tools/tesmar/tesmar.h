// tesmar: corrects the status data of the eight non-player characters in the
// game file "newgame.x" of an XDF disk image.
#pragma once

#include <cstdint>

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
