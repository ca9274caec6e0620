// The two tools side by side, for the scenarios both of them share: each
// row runs the same steps against either executable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support.h"

struct tool {
  const char* what;
  std::string exe;
  std::string default_input;   // read without a DISK-IMG
  std::string default_output;  // written without -o
  bytes input;                 // a game image
  bytes output;                // the same image corrected
  bytes mismatch;              // a game image whose record 7 does not match
  int64_t write_limit;         // a file size limit the output exceeds
};

// brovik, then tesmar; built once.
const std::vector<tool>& tools();

// The tool run in `dir`.
process_result run(const tool& t, const scratch_dir& dir, std::vector<std::string> args,
                   process_options options = {});
