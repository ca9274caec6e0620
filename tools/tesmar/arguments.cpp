// tesmar's command line: options left to right into run settings.
#include <cstdint>
#include <cstdio>
#include <iterator>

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

// The option handlers share one void* signature; the cast holds because parse_tesmar_arguments
// passes its own tesmar_settings.
tesmar_settings* settings_of(void* settings) {
  return static_cast<tesmar_settings*>(settings);
}

// The -1 makes parsing fail, so --help ends without a run and with exit status 1.
int32_t show_usage(void*, const char*) {
  print_usage();
  return -1;
}

// Stores the pointer without copying the text, so the arguments must stay allocated until
// run_tesmar has returned.
int32_t set_output(void* settings, const char* value) {
  settings_of(settings)->output_path = value;
  return 0;
}

int32_t set_overwrite(void* settings, const char*) {
  settings_of(settings)->overwrite = true;
  return 0;
}

// Only --output takes a value, so it alone has a message for a missing one.
constexpr tool_option tesmar_options[] = {
    {.short_name = "-?", .long_name = "--help", .missing_value = nullptr, .apply = show_usage},
    {.short_name = "-o",
     .long_name = "--output",
     .missing_value = "ERROR: no output filename",
     .apply = set_output},
    {.short_name = nullptr,
     .long_name = "--overwrite",
     .missing_value = nullptr,
     .apply = set_overwrite},
};

}  // namespace

// Defaults go in first and parsing replaces them: -o B.xdf A.xdf leaves input_path A.xdf,
// output_path B.xdf and overwrite false.
int32_t parse_tesmar_arguments(int32_t argc, const char* const* argv, tesmar_settings* settings) {
  *settings = tesmar_settings{tesmar_default_input, nullptr, false};
  return parse_tool_options(argc, argv, tesmar_options,
                            static_cast<int32_t>(std::size(tesmar_options)), settings,
                            &settings->input_path);
}
