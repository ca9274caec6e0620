// A tool's process on POSIX systems: its start, its end and its command line.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "common/common.h"
#include "common/posix_signals.h"

namespace {

// Where the standard streams go when the program starts without them.
constexpr char null_device[] = "/dev/null";

// Each of the standard streams that the program started without gets the
// null device, so that no file the run opens can take its number: an image
// written through descriptor 1 would take in the messages' lines.
void fill_closed_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open(null_device, O_RDWR);
    if (opened >= 0 && opened != fd) close(opened);  // not the lowest free number: give up
  }
}

}  // namespace

void prepare_tool_process() {
  fill_closed_standard_streams();
  keep_interrupts_held_after_commit();
  std::signal(SIGXFSZ, SIG_IGN);
}

void finish_tool_process() {
  std::fflush(stdout);
  release_interrupts();
}

char** get_tool_arguments(int*, char** argv) {
  return argv;  // already the bytes the user typed
}

void release_tool_arguments(char**, char**) {}
