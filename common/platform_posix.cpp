// The file operations on POSIX systems, the console and process set-up, and
// the clean-up of a temporary file when a signal ends the program.
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/common.h"
#include "common/platform.h"

namespace {

// Signals that end a program at a user's or the system's request; each
// removes the temporary file first.
constexpr int interrupt_signals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t interrupt_signal_count = sizeof interrupt_signals / sizeof interrupt_signals[0];
// Bits a plain create asks for, before the umask.
constexpr mode_t plain_create_bits = 0666;

// What the signal handler must reach: a handler gets no argument, so the
// name of the temporary file to remove is the program's one global. The rest
// lets the previous dispositions and signal mask come back afterwards.
struct interrupt_guard {
  std::atomic<const char*> temporary;
  bool installed;
  struct sigaction previous[interrupt_signal_count];
  sigset_t held_mask;
};
static_assert(std::atomic<const char*>::is_always_lock_free, "the handler reads it");
interrupt_guard guard;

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
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < interrupt_signal_count; ++i) {
    sigaction(interrupt_signals[i], nullptr, &guard.previous[i]);
    // An ignored signal (say, a hang-up under nohup) stays ignored.
    if (guard.previous[i].sa_handler != SIG_IGN) sigaction(interrupt_signals[i], &action, nullptr);
  }
  guard.installed = true;
}

void restore_interrupt_handlers() {
  for (size_t i = 0; i < interrupt_signal_count; ++i)
    sigaction(interrupt_signals[i], &guard.previous[i], nullptr);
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
    const int32_t part = size - done < most_per_call ? size - done : most_per_call;
    if (getentropy(out + done, static_cast<size_t>(part)) != 0) return -1;
  }
  return 0;
}

void posix_hold_interrupts(void*, bool hold) {
  if (hold) {
    sigset_t block;
    sigemptyset(&block);
    for (int signal_number : interrupt_signals)
      sigaddset(&block, signal_number);
    sigprocmask(SIG_BLOCK, &block, &guard.held_mask);
  } else {
    sigprocmask(SIG_SETMASK, &guard.held_mask, nullptr);
  }
}

void posix_watch_temporary(void*, const char* path) {
  guard.temporary.store(path);
  if (path != nullptr && !guard.installed) install_interrupt_handlers();
  if (path == nullptr && guard.installed) restore_interrupt_handlers();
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
  // not. The owner goes first, as a change of owner drops set-id bits.
  if (fchown(fd, like->owner, like->group) != 0) errno = 0;
  return fchmod(fd, like->mode) == 0 ? 0 : -1;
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

int32_t posix_sync_directory(void*, const char* path) {
  size_t length = 0;
  for (size_t i = 0; path[i] != '\0'; ++i) {
    if (path[i] == '/') length = i + 1;
  }
  char* folder = static_cast<char*>(std::malloc(length + 2));
  if (folder == nullptr) return -1;
  if (length == 0) {
    std::memcpy(folder, ".", 2);
  } else {
    std::memcpy(folder, path, length);
    folder[length] = '\0';
  }
  const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::free(folder);
  if (fd < 0) return -1;
  const int status = fsync(fd);
  close(fd);
  return status == 0 ? 0 : -1;
}

int32_t posix_open_read(void*, const char* path, native_file* out, bool* out_is_directory) {
  *out_is_directory = false;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *out_is_directory = errno == EISDIR;
    return -1;
  }
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    *out_is_directory = true;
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
    if (n <= 0) return -1;  // the file ended early: no whole read
    done += static_cast<int32_t>(n);
  }
  return 0;
}

int32_t posix_map(void*, native_file file, int32_t size, const uint8_t** out) {
  void* address =
      mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, file_descriptor(file), 0);
  if (address == MAP_FAILED) return -1;
  *out = static_cast<const uint8_t*>(address);
  return 0;
}

void posix_unmap(void*, const uint8_t* data, int32_t size) {
  munmap(const_cast<uint8_t*>(data), static_cast<size_t>(size));
}

constexpr file_ops posix_file_ops = {
    nullptr,
    posix_get_info,
    posix_read_link,
    posix_caller_owner,
    posix_random_bytes,
    posix_hold_interrupts,
    posix_watch_temporary,
    posix_create_exclusive,
    posix_write,
    posix_flush,
    posix_set_bits,
    posix_close,
    posix_rename_over,
    posix_remove,
    posix_sync_directory,
    posix_open_read,
    posix_seek_end,
    posix_seek_start,
    posix_read,
    posix_map,
    posix_unmap,
};

}  // namespace

const file_ops* system_file_ops() {
  return &posix_file_ops;
}

bool is_path_separator(char c) {
  return c == '/';
}

void prepare_tool_process() {
  std::signal(SIGXFSZ, SIG_IGN);
#if defined(__GLIBC__)
  // Measured: with these thresholds tesmar, whose volume is one buffer of the
  // whole file, runs about a tenth of a durable copy faster on every image
  // size; brovik, which streams and maps its image, gains nothing either way.
  constexpr int32_t heap_buffer_limit = 32 * 1024 * 1024;
  mallopt(M_MMAP_THRESHOLD, heap_buffer_limit);
  mallopt(M_TRIM_THRESHOLD, 2 * heap_buffer_limit);
#endif
}

void finish_tool_process() {
  std::fflush(stdout);
}

char** get_tool_arguments(int, char** argv) {
  return argv;  // already the bytes the user typed
}

void release_tool_arguments(char**, char**) {}
