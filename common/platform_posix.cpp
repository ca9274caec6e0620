// File access on POSIX systems: whole-file reads, safe replacement of an
// output file, and the existence test before the overwrite question.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/common.h"
#include "common/platform.h"

namespace {

// Symbolic links followed before a path is taken as a loop.
constexpr int32_t max_link_hops = 40;
// Largest buffer the allocator may keep in the heap (its own upper limit).
constexpr int32_t max_heap_buffer = 32 * 1024 * 1024;
// New names tried for the temporary file before giving up.
constexpr int32_t max_temp_attempts = 100;

// A new text joining `a` (its first `a_length` characters) and `b`, or none.
char* join_text(const char* a, size_t a_length, const char* b) {
  const size_t b_length = std::strlen(b);
  char* text = static_cast<char*>(std::malloc(a_length + b_length + 1));
  if (text == nullptr) return nullptr;
  std::memcpy(text, a, a_length);
  std::memcpy(text + a_length, b, b_length + 1);
  return text;
}

// Length of the directory part of `path`, its last '/' included.
size_t directory_length(const char* path) {
  size_t length = 0;
  for (size_t i = 0; path[i] != '\0'; ++i) {
    if (path[i] == '/') length = i + 1;
  }
  return length;
}

// The file `path` names once its symbolic links are followed (a missing file
// stays as named); a new text, or none when it cannot be told.
char* resolve_links(const char* path) {
  char* current = join_text(path, std::strlen(path), "");
  for (int32_t hop = 0; current != nullptr; ++hop) {
    struct stat info {};
    if (lstat(current, &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    char target[PATH_MAX];
    const ssize_t length = readlink(current, target, sizeof target - 1);
    if (hop == max_link_hops || length <= 0) break;
    target[length] = '\0';
    char* next = target[0] == '/' ? join_text(target, static_cast<size_t>(length), "")
                                  : join_text(current, directory_length(current), target);
    std::free(current);
    current = next;
  }
  std::free(current);
  return nullptr;
}

// Creates a new, empty file beside `target` with the bits a plain create
// gives; its descriptor, or -1. `out_name` receives its name.
int create_temporary(const char* target, char** out_name) {
  const size_t dir = directory_length(target);
  const size_t room = std::strlen(target) + 64;
  for (int32_t attempt = 0; attempt < max_temp_attempts; ++attempt) {
    char* name = static_cast<char*>(std::malloc(room));
    if (name == nullptr) return -1;
    std::snprintf(name, room, "%.*s.%s.%ld.%d.tmp", static_cast<int>(dir), target, target + dir,
                  static_cast<long>(getpid()), attempt);
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      *out_name = name;
      return fd;
    }
    std::free(name);
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Writes every byte, taking short writes and interruptions as they come.
bool write_all(int fd, const uint8_t* data, int32_t size) {
  int32_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, static_cast<size_t>(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<int32_t>(n);
  }
  return true;
}

// Makes the rename itself durable; a file system that cannot is no failure.
void sync_directory(const char* target) {
  const size_t dir = directory_length(target);
  char* name = dir == 0 ? join_text(".", 1, "") : join_text(target, dir, "");
  if (name == nullptr) return;
  const int fd = open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::free(name);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Fills the temporary file, gives it the old file's bits, flushes it to the
// disk and renames it over `target`: 0, or -1 with the temporary file gone.
int32_t commit_temporary(int fd, char* temp, const char* target, const struct stat* old,
                         const uint8_t* data, int32_t size) {
  bool ok = write_all(fd, data, size);
  if (ok && old != nullptr) {
    // Keeping the owner needs rights that a user may not have; the bits do not.
    if (fchown(fd, old->st_uid, old->st_gid) != 0) errno = 0;
    ok = fchmod(fd, old->st_mode & 07777) == 0;
  }
  if (ok) ok = fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (ok) ok = rename(temp, target) == 0;
  if (!ok) unlink(temp);
  std::free(temp);
  return ok ? 0 : -1;
}

}  // namespace

void advise_large_buffer(void* buffer, int64_t size) {
  // Huge pages spare a large buffer thousands of page faults; only whole
  // aligned ones inside it can be asked for.
  constexpr uintptr_t huge_page = 2 * 1024 * 1024;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(buffer) + huge_page - 1) & ~(huge_page - 1);
  const uintptr_t end =
      (reinterpret_cast<uintptr_t>(buffer) + static_cast<uintptr_t>(size)) & ~(huge_page - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

bool is_path_separator(char c) {
  return c == '/';
}

FILE* open_file_for_reading(const char* path, bool* out_is_directory) {
  *out_is_directory = false;
  FILE* file = std::fopen(path, "rb");
  struct stat info {};
  if (file != nullptr && fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
    *out_is_directory = true;
    std::fclose(file);
    return nullptr;
  }
  return file;
}

int64_t tell_file(FILE* file) {
  return ftello(file);
}

int32_t write_file_replacing(const char* path, const uint8_t* data, int32_t size) {
  char* target = resolve_links(path);
  if (target == nullptr) {
    std::printf("open error '%s'\n", path);
    return -1;
  }
  // Only a regular file is replaced: never a directory, a device or a fifo.
  struct stat old {};
  const bool exists = stat(target, &old) == 0;
  char* temp = nullptr;
  const int fd = exists && !S_ISREG(old.st_mode) ? -1 : create_temporary(target, &temp);
  if (fd < 0) {
    std::printf("open error '%s'\n", path);
    std::free(target);
    return -1;
  }
  const int32_t result = commit_temporary(fd, temp, target, exists ? &old : nullptr, data, size);
  if (result == 0) sync_directory(target);
  std::free(target);
  if (result != 0) std::printf("write error '%s'\n", path);
  return result;
}

int32_t path_exists(const char* path) {
  struct stat info {};
  return stat(path, &info) == 0 ? 1 : 0;
}

void prepare_tool_process() {
  std::signal(SIGXFSZ, SIG_IGN);
#if defined(__GLIBC__)
  // A run holds one image two or three times over: as the file's bytes, as
  // records and as the bytes to write. Keeping freed memory in the heap lets
  // the last reuse the first instead of mapping and faulting in fresh pages.
  mallopt(M_MMAP_THRESHOLD, max_heap_buffer);
  mallopt(M_TRIM_THRESHOLD, 2 * max_heap_buffer);
#endif
}

char** get_tool_arguments(int, char** argv) {
  return argv;  // already the bytes the user typed
}

void release_tool_arguments(char**, char**) {}
