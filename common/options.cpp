// The options loop both tools share: the arguments read left to right
// against a tool's table of options.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/common.h"

namespace {

bool is_named(const char* argument, const tool_option& option) {
  return (option.short_name != nullptr && std::strcmp(argument, option.short_name) == 0) ||
         std::strcmp(argument, option.long_name) == 0;
}

// The option of the table `argument` names, or none.
const tool_option* find_option(const char* argument, const tool_option* options, int32_t count) {
  for (int32_t k = 0; k < count; ++k) {
    if (is_named(argument, options[k])) return &options[k];
  }
  return nullptr;
}

}  // namespace

int32_t parse_tool_options(int32_t argc, const char* const* argv, const tool_option* options,
                           int32_t option_count, void* settings, const char** input_path) {
  bool have_input = false;
  for (int32_t i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (argument[0] != '-') {
      if (have_input) {
        std::printf("ERROR: illegal parameter '%s'\n", argument);
        return -1;
      }
      *input_path = argument;
      have_input = true;
      continue;
    }
    const tool_option* option = find_option(argument, options, option_count);
    if (option == nullptr) {
      std::printf("ERROR: unknown option '%s'\n", argument);
      return -1;
    }
    const char* value = nullptr;
    if (option->missing_value != nullptr) {
      if (++i >= argc) {
        std::printf("%s\n", option->missing_value);
        return -1;
      }
      value = argv[i];  // taken as it is, even when it begins with '-'
    }
    if (option->apply(settings, value) != 0) return -1;
  }
  return 0;
}
