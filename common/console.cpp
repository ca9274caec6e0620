// Console helpers: the default output name, the yes/no question and whether
// the console window must stay open at the end.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/common.h"
#include "common/platform.h"

namespace {

// Position of the '.' that begins the extension of the last path component,
// or the length of the text when that component has none.
size_t find_extension(const char* input, size_t length) {
  size_t dot = length;
  for (size_t i = 0; i < length; ++i) {
    if (is_path_separator(input[i])) dot = length;
    if (input[i] == '.') dot = i;
  }
  return dot;
}

}  // namespace

char* make_output_filename(const char* input) {
  static const char insert[] = ".NEW";
  const size_t length = std::strlen(input);
  char* name = static_cast<char*>(std::malloc(length + sizeof insert));
  if (name == nullptr) {
    std::printf("ERROR: memory exhausted!\n");
    return nullptr;
  }
  const size_t dot = find_extension(input, length);
  std::memcpy(name, input, dot);
  std::memcpy(name + dot, insert, sizeof insert - 1);
  std::memcpy(name + dot + sizeof insert - 1, input + dot, length - dot + 1);
  return name;
}

const char* choose_output_path(const char* given, const char* input, char** out_derived) {
  *out_derived = nullptr;
  if (given != nullptr) return given;
  *out_derived = make_output_filename(input);
  if (*out_derived == nullptr) std::printf("ERROR: can't create output filename\n");
  return *out_derived;
}

int32_t ask_yes_no(const char* question) {
  std::printf("%s (Y or N): ", question);
  std::fflush(stdout);
  for (;;) {
    const int c = std::getchar();
    if (c == 'Y' || c == 'y') return 1;
    if (c == 'N' || c == 'n' || c == EOF) return 0;
  }
}

int32_t confirm_overwrite(const char* output_path, bool forced) {
  if (forced || !path_exists(output_path)) return 0;
  std::printf("already exists '%s'\n", output_path);
  if (ask_yes_no("overwrite ?") != 0) return 0;
  std::printf("aborted!\n");
  return -1;
}

bool should_wait_before_closing(uint32_t console_process_count, bool output_is_console,
                                bool input_is_console) {
  return console_process_count == 1 && output_is_console && input_is_console;
}
