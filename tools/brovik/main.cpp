// brovik [options] [DISK-IMG]
#include "common/common.h"
#include "tools/brovik/brovik.h"

int main(int argc, char** argv) {
  brovik_settings settings = {};
  if (parse_brovik_arguments(argc, argv, &settings) != 0) return 1;
  prepare_tool_process();
  return run_brovik(&settings);
}
