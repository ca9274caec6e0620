// tesmar [options] [DISK-IMG]
#include "common/common.h"
#include "tools/tesmar/tesmar.h"

// The settings keep pointers into the argument list, so it is released only after the run; help
// also exits with status 1.
int main(int argc, char** argv) {
  prepare_tool_process();
  char** arguments = get_tool_arguments(argc, argv);
  if (arguments == nullptr) return 1;
  tesmar_settings settings = {};
  const int32_t status =
      parse_tesmar_arguments(argc, arguments, &settings) != 0 ? 1 : run_tesmar(&settings);
  release_tool_arguments(arguments, argv);
  finish_tool_process();
  return status;
}
