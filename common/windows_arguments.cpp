// The command line on Windows: the C runtime's split of its UTF-16 form,
// turned into UTF-8 texts.
#include <windows.h>  // before the other system headers, which need its types

#include <cstdio>
#include <cstdlib>

#include "common/common.h"
#include "common/windows_platform.h"

namespace {

// What the C runtime's start-up takes besides the texts.
struct runtime_startup_info {
  int new_mode;
};

}  // namespace

// The C runtime's own split of the wide command line, by the rules it used
// for the narrow `argv` (msvcrt exports it).
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment,
                              int expand_wildcards, runtime_startup_info* info);

char** get_tool_arguments(int* argc, char** argv) {
  int count = 0;
  wchar_t** wide = nullptr;
  wchar_t** environment = nullptr;
  runtime_startup_info info{};
  // The wide split always: the narrow one is of the ANSI code page's best
  // fit, where a full-width quote (U+FF02) becomes a quote that splits.
  if (__wgetmainargs(&count, &wide, &environment, 0, &info) != 0 || wide == nullptr || count < 1) {
    return argv;  // no wide split to be had: the narrow one and its count
  }
  char** arguments =
      static_cast<char**>(std::calloc(static_cast<size_t>(count) + 1, sizeof(char*)));
  bool ok = arguments != nullptr;
  for (int i = 0; ok && i < count; ++i)
    ok = (arguments[i] = utf8_of(wide[i])) != nullptr;
  if (!ok) {
    release_tool_arguments(arguments, argv);
    std::printf("ERROR: memory exhausted!\n");
    return nullptr;
  }
  *argc = count;
  return arguments;
}

void release_tool_arguments(char** arguments, char** argv) {
  if (arguments == nullptr || arguments == argv) return;
  for (size_t i = 0; arguments[i] != nullptr; ++i)
    std::free(arguments[i]);
  std::free(arguments);
}
