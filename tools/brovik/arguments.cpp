// brovik's command line: options left to right into run settings.
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "tools/brovik/brovik.h"

namespace {

void print_usage() {
  std::printf(
      "usage: brovik [options] [DISK-IMG]\n"
      "option: -i|--index INDEX            specify index no of disk image\n"
      "        -o|--output MODIFIED-IMG    write modified disk to specified file\n"
      "           --overwrite              overwrite file without confirmation\n"
      "        -?|--help                   print usage\n"
      "\n"
      "supported disk image format is *.d88 only\n"
      "read disk image from '%s' if not specified\n"
      "write modified disk image to filename.NEW.ext if not specified\n",
      brovik_default_input);
}

// Space and the five codes from tab to carriage return: what isspace accepts in the C locale,
// without depending on the current locale.
bool is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Value of a digit in any base up to 16, or 16 for no digit.
uint32_t digit_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
  // 16 is not below any base in use, so the single test against the base ends a number at a
  // foreign character as well as at a digit too large for it.
  return 16;
}

}  // namespace

// The value is stored even when -1 is returned, so callers have to check the result before they
// use it.
int32_t convert_image_index(const char* text, int32_t* out_value) {
  const char* p = text;
  while (is_space(*p))
    ++p;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  uint32_t base = 10;
  // The prefix counts only with a hexadecimal digit after it. A bare "0x" is read as octal 0,
  // stops at the x and is refused.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) < 16) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    // The 0 is not skipped, because it is a digit itself: "0" gives 0 and "010" gives 8, while
    // "08" stops at the 8 and fails.
    base = 8;
  }
  const char* digits = p;
  uint64_t value = 0;
  bool overflow = false;
  for (; digit_value(*p) < base; ++p) {
    value = value * base + digit_value(*p);
    // The value is at most UINT32_MAX before each step, so times 16 plus 15 still fits 64 bits.
    // The loop runs on after an overflow to reach the end of the digits; stopping early would
    // refuse the text.
    if (value > UINT32_MAX) {
      overflow = true;  // saturates, whatever the sign
      value = UINT32_MAX;
    }
  }
  // Without a digit the conversion stops at the start: only an empty text passes.
  const char* stop = p == digits ? text : p;
  const uint32_t magnitude = static_cast<uint32_t>(value);
  // A minus sign wraps modulo 2^32: "-2" becomes 4294967294, stored as -2. A number too large
  // gives -1 and still counts as converted.
  const uint32_t result = overflow ? UINT32_MAX : negative ? 0u - magnitude : magnitude;
  *out_value = static_cast<int32_t>(result);
  return *stop == '\0' ? 0 : -1;
}

namespace {

brovik_settings* settings_of(void* settings) {
  return static_cast<brovik_settings*>(settings);
}

// Returns -1 although nothing is wrong, so that the program stops after the help text instead of
// running.
int32_t show_usage(void*, const char*) {
  print_usage();
  return -1;
}

int32_t set_index(void* settings, const char* value) {
  if (convert_image_index(value, &settings_of(settings)->disk_index) == 0) return 0;
  std::printf("ERROR: illegal image index '%s'\n", value);
  return -1;
}

int32_t set_output(void* settings, const char* value) {
  // Keeps the pointer and not a copy, so the argument text has to outlive the settings.
  settings_of(settings)->output_path = value;
  return 0;
}

int32_t set_overwrite(void* settings, const char*) {
  settings_of(settings)->overwrite = true;
  return 0;
}

// The options that use a value carry the message for its absence; for the two that ignore it,
// missing_value is null.
constexpr tool_option brovik_options[] = {
    {.short_name = "-?", .long_name = "--help", .missing_value = nullptr, .apply = show_usage},
    {.short_name = "-i",
     .long_name = "--index",
     .missing_value = "ERROR: no image index",
     .apply = set_index},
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

// The defaults go in first, so whatever the arguments leave out keeps them. A null output_path
// means that the name is derived from the input path.
int32_t parse_brovik_arguments(int32_t argc, const char* const* argv, brovik_settings* settings) {
  *settings = brovik_settings{brovik_default_input, 0, nullptr, false};
  return parse_tool_options(argc, argv, brovik_options,
                            static_cast<int32_t>(std::size(brovik_options)), settings,
                            &settings->input_path);
}
