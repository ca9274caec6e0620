// tesmar [options] [DISK-IMG]
#include "common/common.h"
#include "tools/tesmar/tesmar.h"

int main(int argc, char** argv) {
  tesmar_settings settings = {};
  if (parse_tesmar_arguments(argc, argv, &settings) != 0) return 1;
  prepare_tool_process();
  return run_tesmar(&settings);
}
