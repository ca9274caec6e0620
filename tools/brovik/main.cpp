// brovik [options] [DISK-IMG]
#include "common/common.h"
#include "tools/brovik/brovik.h"

// Turns the command line into settings and runs on them; a nonzero parse result skips the run and
// becomes exit status 1.
int main(int argc, char** argv) {
  prepare_tool_process();
  char** arguments = get_tool_arguments(&argc, argv);
  if (arguments == nullptr) return 1;
  brovik_settings settings = {};
  const int32_t status =
      parse_brovik_arguments(argc, arguments, &settings) != 0 ? 1 : run_brovik(&settings);
  release_tool_arguments(arguments, argv);
  finish_tool_process();
  return status;
}
