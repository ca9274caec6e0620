// The file operations on POSIX systems, the console and process set-up, and
// the clean-up of a temporary file when a signal ends the program.
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/common.h"
#include "common/platform.h"

namespace {

// Signals whose default action is not to end the program, and those that
// cannot be caught; every other one removes the temporary file first.
constexpr int lasting_signals[] = {SIGKILL, SIGSTOP, SIGCHLD, SIGCONT, SIGTSTP,
                                   SIGTTIN, SIGTTOU, SIGURG,  SIGWINCH};
// Bits a plain create asks for, before the umask.
constexpr mode_t plain_create_bits = 0666;
// Bits that run a program as its owner or group: kept only with the owner.
constexpr mode_t set_id_bits = S_ISUID | S_ISGID;
// Where the standard streams go when the program starts without them.
constexpr char null_device[] = "/dev/null";
// Faults of the program's own: never held, as a held fault ends it anyway.
constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

// What the signal handler must reach: a handler gets no argument, so the
// name of the temporary file to remove is the program's one global. The rest
// lets the previous dispositions and signal mask come back afterwards.
struct interrupt_guard {
  std::atomic<const char*> temporary;
  bool installed;
  bool held;
  bool tool_process;  // a tool finishes its run once its output is in place
  struct sigaction previous[NSIG];
  sigset_t handled;  // the signals a handler is installed for
  sigset_t held_mask;
};
static_assert(std::atomic<const char*>::is_always_lock_free, "the handler reads it");
interrupt_guard guard;

bool ends_the_program(int signal_number) {
  for (int lasting : lasting_signals) {
    if (signal_number == lasting) return false;
  }
  return true;
}

// Removes the temporary file, then ends the program as the signal would have.
extern "C" void remove_temporary_and_end(int signal_number) {
  const char* name = guard.temporary.load();
  if (name != nullptr) unlink(name);
  std::signal(signal_number, SIG_DFL);
  raise(signal_number);  // delivered when the handler returns
}

void install_interrupt_handlers() {
  struct sigaction action {};
  action.sa_handler = remove_temporary_and_end;
  sigemptyset(&guard.handled);
  for (int n = 1; n < NSIG; ++n) {
    guard.previous[n] = {};
    // A signal the system keeps for itself, or one ignored when the program
    // started (a hang-up under nohup), is left as it is.
    if (!ends_the_program(n) || sigaction(n, nullptr, &guard.previous[n]) != 0 ||
        guard.previous[n].sa_handler == SIG_IGN) {
      continue;
    }
    sigaddset(&guard.handled, n);
  }
  // One handler at a time: a second signal waits until the first has ended the program.
  action.sa_mask = guard.handled;
  for (int n = 1; n < NSIG; ++n) {
    if (sigismember(&guard.handled, n) == 1) sigaction(n, &action, nullptr);
  }
  guard.installed = true;
}

void restore_interrupt_handlers() {
  for (int n = 1; n < NSIG; ++n) {
    if (sigismember(&guard.handled, n) == 1) sigaction(n, &guard.previous[n], nullptr);
  }
  guard.installed = false;
}

int file_descriptor(native_file file) {
  return static_cast<int>(file);
}

file_kind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return file_kind_regular;
  if (S_ISDIR(mode)) return file_kind_directory;
  if (S_ISLNK(mode)) return file_kind_link;
  return file_kind_other;
}

int32_t posix_get_info(void*, const char* path, bool follow_links, file_info* out) {
  *out = file_info{};
  struct stat info {};
  const int status = follow_links ? stat(path, &info) : lstat(path, &info);
  if (status != 0) {
    if (errno != ENOENT) return -1;
    out->kind = file_kind_missing;
    return 0;
  }
  out->kind = kind_of(info.st_mode);
  out->mode = info.st_mode & 07777;
  out->owner = info.st_uid;
  out->group = info.st_gid;
  return 0;
}

char* posix_read_link(void*, const char* path) {
  struct stat info {};
  if (lstat(path, &info) != 0 || info.st_size < 0 || info.st_size > INT32_MAX - 1) return nullptr;
  // One byte more than the link claims tells whether it grew meanwhile.
  const size_t room = static_cast<size_t>(info.st_size) + 2;
  char* text = static_cast<char*>(std::malloc(room));
  if (text == nullptr) return nullptr;
  const ssize_t length = readlink(path, text, room - 1);
  if (length < 0 || static_cast<size_t>(length) >= room - 1) {
    std::free(text);
    return nullptr;
  }
  text[length] = '\0';
  return text;
}

uint32_t posix_caller_owner(void*) {
  return geteuid();
}

// getentropy is found on every system the tools build for, the web page's
// included; it hands out at most 256 bytes a call.
int32_t posix_random_bytes(void*, uint8_t* out, int32_t size) {
  constexpr int32_t most_per_call = 256;
  for (int32_t done = 0; done < size; done += most_per_call) {
    const int32_t part = std::min(size - done, most_per_call);
    if (getentropy(out + done, static_cast<size_t>(part)) != 0) return -1;
  }
  return 0;
}

// Holds every signal that ends the program but the program's own faults.
void posix_hold_interrupts(void*, bool hold) {
  if (hold == guard.held) return;
  if (hold) {
    sigset_t block;
    sigfillset(&block);
    for (int lasting : lasting_signals)
      sigdelset(&block, lasting);
    for (int fault : fault_signals)
      sigdelset(&block, fault);
    sigprocmask(SIG_BLOCK, &block, &guard.held_mask);
  } else {
    sigprocmask(SIG_SETMASK, &guard.held_mask, nullptr);
  }
  guard.held = hold;
}

// A tool keeps interrupts held until its last line is out.
void posix_commit_done(void*) {
  if (!guard.tool_process) posix_hold_interrupts(nullptr, false);
}

void posix_watch_temporary(void*, const char* path) {
  guard.temporary.store(path);
  if (path != nullptr && !guard.installed) install_interrupt_handlers();
  if (path == nullptr && guard.installed) restore_interrupt_handlers();
}

// As an open for writing would judge it, for the caller's effective ids.
int32_t posix_may_write(void*, const char* path) {
  return faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0 ? 0 : -1;
}

int32_t posix_create_exclusive(void*, const char* path, native_file* out) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? file_already_exists : -1;
  *out = fd;
  return 0;
}

// Every byte, taking short writes and interruptions as they come.
int32_t posix_write(void*, native_file file, const uint8_t* data, int32_t size) {
  int32_t done = 0;
  while (done < size) {
    const ssize_t n = write(file_descriptor(file), data + done, static_cast<size_t>(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += static_cast<int32_t>(n);
  }
  return 0;
}

int32_t posix_flush(void*, native_file file) {
  return fsync(file_descriptor(file)) == 0 ? 0 : -1;
}

int32_t posix_set_bits(void*, native_file file, const file_info* like) {
  const int fd = file_descriptor(file);
  if (like == nullptr) {
    const mode_t mask = umask(0);  // the only way to read it
    umask(mask);
    return fchmod(fd, plain_create_bits & ~mask) == 0 ? 0 : -1;
  }
  // Keeping the owner needs rights that a user may not have; the bits do
  // not. The owner goes first, as a change of owner drops set-id bits; a
  // file that cannot keep its owner loses them, or it would run as its new
  // owner with the rights meant for the old one.
  mode_t bits = like->mode;
  if (fchown(fd, like->owner, like->group) != 0) bits &= ~set_id_bits;
  return fchmod(fd, bits) == 0 ? 0 : -1;
}

int32_t posix_close(void*, native_file file) {
  return close(file_descriptor(file)) == 0 ? 0 : -1;
}

int32_t posix_rename_over(void*, const char* from, const char* to) {
  return rename(from, to) == 0 ? 0 : -1;
}

int32_t posix_remove(void*, const char* path) {
  return unlink(path) == 0 ? 0 : -1;
}

int32_t posix_sync_directory(void*, const char* folder) {
  const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int status = fsync(fd);
  close(fd);
  return status == 0 ? 0 : -1;
}

// A fifo opened to read waits for a writer, and a device may never end: the
// open does not wait, and only a regular file stays open.
int32_t posix_open_read(void*, const char* path, native_file* out, bool* out_not_regular) {
  *out_not_regular = false;
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat info {};
  const int flags = fstat(fd, &info) == 0 ? fcntl(fd, F_GETFL) : -1;
  if (flags != -1 && !S_ISREG(info.st_mode)) *out_not_regular = true;
  if (flags == -1 || *out_not_regular || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  *out = fd;
  return 0;
}

int64_t posix_seek_end(void*, native_file file) {
  const off_t end = lseek(file_descriptor(file), 0, SEEK_END);
  return end < 0 ? -1 : static_cast<int64_t>(end);
}

int32_t posix_seek_start(void*, native_file file) {
  return lseek(file_descriptor(file), 0, SEEK_SET) == 0 ? 0 : -1;
}

int32_t posix_read(void*, native_file file, uint8_t* data, int32_t size) {
  int32_t done = 0;
  while (done < size) {
    const ssize_t n = read(file_descriptor(file), data + done, static_cast<size_t>(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;  // the end of the file
    done += static_cast<int32_t>(n);
  }
  return done;
}

int32_t posix_get_version(void*, native_file file, file_version* out) {
  struct stat info {};
  if (fstat(file_descriptor(file), &info) != 0) return -1;
  constexpr int64_t nanoseconds_per_second = 1000000000;
  out->size = static_cast<int64_t>(info.st_size);
  out->changed = static_cast<int64_t>(info.st_ctim.tv_sec) * nanoseconds_per_second +
                 static_cast<int64_t>(info.st_ctim.tv_nsec);
  return 0;
}

constexpr file_ops posix_file_ops = {
    .context = nullptr,
    .get_info = posix_get_info,
    .read_link = posix_read_link,
    .caller_owner = posix_caller_owner,
    .random_bytes = posix_random_bytes,
    .hold_interrupts = posix_hold_interrupts,
    .watch_temporary = posix_watch_temporary,
    .commit_done = posix_commit_done,
    .may_write = posix_may_write,
    .create_exclusive = posix_create_exclusive,
    .write = posix_write,
    .flush = posix_flush,
    .set_bits = posix_set_bits,
    .close = posix_close,
    .rename_over = posix_rename_over,
    .remove = posix_remove,
    .sync_directory = posix_sync_directory,
    .open_read = posix_open_read,
    .seek_end = posix_seek_end,
    .seek_start = posix_seek_start,
    .read = posix_read,
    .get_version = posix_get_version,
};

}  // namespace

const file_ops* system_file_ops() {
  return &posix_file_ops;
}

bool is_path_separator(char c) {
  return c == '/';
}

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

void prepare_tool_process() {
  fill_closed_standard_streams();
  guard.tool_process = true;
  std::signal(SIGXFSZ, SIG_IGN);
#if defined(__GLIBC__)
  // Measured: with these thresholds tesmar, whose volume is one buffer of the
  // whole file, runs about a tenth of a durable copy faster on every image
  // size; brovik streams its image both ways and holds no large buffer.
  constexpr int32_t heap_buffer_limit = 32 * 1024 * 1024;
  mallopt(M_MMAP_THRESHOLD, heap_buffer_limit);
  mallopt(M_TRIM_THRESHOLD, 2 * heap_buffer_limit);
#endif
}

void finish_tool_process() {
  std::fflush(stdout);
  posix_hold_interrupts(nullptr, false);
}

char** get_tool_arguments(int, char** argv) {
  return argv;  // already the bytes the user typed
}

void release_tool_arguments(char**, char**) {}
