// tesmar [options] [DISK-IMG]
#include <cstdint>  // before the test of __GLIBC__, which a C library header defines
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "common/common.h"
#include "tools/tesmar/tesmar.h"

namespace {

// The volume is one buffer of the whole file: kept in the heap rather than
// mapped for it and given back at its release, the run takes about a tenth
// of a durable copy less on every image size (bench/README.md). brovik
// streams its image through small buffers and gains nothing from it.
void keep_large_buffers_in_the_heap() {
#if defined(__GLIBC__)
  constexpr int32_t heap_buffer_limit = 32 * 1024 * 1024;
  mallopt(M_MMAP_THRESHOLD, heap_buffer_limit);
  mallopt(M_TRIM_THRESHOLD, 2 * heap_buffer_limit);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  prepare_tool_process();
  keep_large_buffers_in_the_heap();
  char** arguments = get_tool_arguments(&argc, argv);
  if (arguments == nullptr) return 1;
  tesmar_settings settings = {};
  const int32_t status =
      parse_tesmar_arguments(argc, arguments, &settings) != 0 ? 1 : run_tesmar(&settings);
  release_tool_arguments(arguments, argv);
  finish_tool_process();
  return status;
}
