// tesmar's command line: options left to right into run settings.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tools/tesmar/tesmar.h"

namespace {

void print_usage() {
  std::printf(
      "usage: tesmar [options] [DISK-IMG]\n"
      "option: -o|--output MODIFIED-IMG    write modified disk to specified file\n"
      "           --overwrite              overwrite file without confirmation\n"
      "        -?|--help                   print usage\n"
      "\n"
      "supported disk image format is *.xdf only\n"
      "read disk image from '%s' if not specified\n"
      "write modified disk image to filename.NEW.ext if not specified\n",
      tesmar_default_input);
}

// Compares whole words, so "-oFILE" and "--output=FILE" match nothing and end as unknown options.
bool matches(const char* argument, const char* short_name, const char* long_name) {
  return std::strcmp(argument, short_name) == 0 || std::strcmp(argument, long_name) == 0;
}

}  // namespace

// Stores the argv pointers without copying the texts, so argv must outlive the settings; after -1
// they may be partly filled.
int32_t parse_tesmar_arguments(int32_t argc, const char* const* argv, tesmar_settings* settings) {
  *settings = tesmar_settings{tesmar_default_input, nullptr, false};
  // Needed because input_path already holds the default name and can't show whether a path was
  // given.
  bool have_input = false;
  for (int32_t i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    // A lone "-" is therefore an unknown option, while an empty argument counts as the input path.
    if (argument[0] != '-') {
      if (have_input) {
        std::printf("ERROR: illegal parameter '%s'\n", argument);
        return -1;
      }
      settings->input_path = argument;
      have_input = true;
    } else if (matches(argument, "-?", "--help")) {
      print_usage();
      return -1;
    } else if (matches(argument, "-o", "--output")) {
      // Steps onto the next word and takes it unchecked: "-o --overwrite" names the output
      // "--overwrite" and leaves the flag false. A repeated -o replaces the earlier name.
      if (++i >= argc) {
        std::printf("ERROR: no output filename\n");
        return -1;
      }
      settings->output_path = argv[i];
    } else if (std::strcmp(argument, "--overwrite") == 0) {
      settings->overwrite = true;
    } else {
      std::printf("ERROR: unknown option '%s'\n", argument);
      return -1;
    }
  }
  return 0;
}
