// The file operations on POSIX systems: the system's side of the tables
// that the reads and the replacement are written over.
#include <fcntl.h>
// Linux's own calls: file flags, access lists, statx and leases.
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#define HAS_LINUX_FILE_CALLS 1
#else
#define HAS_LINUX_FILE_CALLS 0
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/common.h"
#include "common/platform.h"
#include "common/posix_signals.h"
#if HAS_LINUX_FILE_CALLS
#include "common/acl_list.h"
#endif

namespace {

// Bits a plain create asks for, before the umask or a folder's default list.
constexpr mode_t plain_create_bits = 0666;
constexpr int64_t nanoseconds_per_second = 1000000000;
// The clock that change times come from.
#if defined(CLOCK_REALTIME_COARSE)
constexpr clockid_t change_clock = CLOCK_REALTIME_COARSE;
#else
constexpr clockid_t change_clock = CLOCK_REALTIME;
#endif
// The coarsest tick of a change time, FAT's two seconds, and how long a
// read of a file changed just before may wait for it to pass, in steps.
constexpr int64_t coarsest_tick = 2 * nanoseconds_per_second;
constexpr int64_t wait_step = 10000000;  // 10 ms, in nanoseconds
constexpr int32_t most_waits = 300;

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

// As an open for writing would judge it, for the caller's effective ids.
int32_t posix_may_write(void*, const char* path) {
  return faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0 ? 0 : -1;
}

int32_t posix_open_folder(void*, const char* path, native_file* out) {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#if defined(O_PATH)
  // A folder the caller may write and enter but not list serves for names
  // alone: it cannot be flushed then, and its flags and lists are read by
  // other ways (is_kept_by_its_flags, get_attribute).
  if (fd < 0 && errno == EACCES) fd = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
  if (fd < 0) return -1;
  *out = fd;
  return 0;
}

// Opens the file `name` in `folder` to ask for its attributes, without
// following a link or waiting for a fifo: a descriptor, or -1 with errno.
int open_to_ask(int folder, const char* name) {
  constexpr int asking = O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
  const int fd = openat(folder, name, O_RDONLY | asking);
  // A file the caller may write but not read.
  return fd < 0 && errno == EACCES ? openat(folder, name, O_WRONLY | asking) : fd;
}

#if HAS_LINUX_FILE_CALLS
// A file's access list, and the list a folder hands to what is created in it.
constexpr char access_list_name[] = "system.posix_acl_access";
constexpr char default_list_name[] = "system.posix_acl_default";
// Where the system shows each open descriptor of the process as a path.
constexpr char descriptor_folder[] = "/proc/self/fd/";
// The flags that keep a file from being changed or replaced, in the two
// forms the system tells them.
constexpr int kept_flags = FS_APPEND_FL | FS_IMMUTABLE_FL;
constexpr uint64_t kept_attributes = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;

// True for a descriptor opened for names alone (a folder the caller may
// write and enter but not list): neither its extended attributes nor its
// flags can be asked through it.
bool is_for_names_alone(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags != -1 && (flags & O_PATH) != 0;
}

// True for the error of a file or file system that holds no such list.
bool is_no_list(int error) {
  return error == ENODATA || error == ENOTSUP || error == EOPNOTSUPP;
}

// True for the error of a file system that keeps no flags.
bool is_no_flags(int error) {
  return error == ENOTTY || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS ||
         error == EINVAL;
}

// fgetxattr of the open `fd`, or for one opened for names alone the same
// through its path: the attribute's size, or -1 with errno.
ssize_t get_attribute(int fd, const char* name, uint8_t* data, size_t room) {
  if (!is_for_names_alone(fd)) return fgetxattr(fd, name, data, room);
  char path[sizeof descriptor_folder + 16] = {};
  std::snprintf(path, sizeof path, "%s%d", descriptor_folder, fd);
  return getxattr(path, name, data, room);
}

// The extended attribute `name` of the open `fd` as a new buffer (free())
// of `out_size` bytes: 0, 0 with no buffer when it has none, or -1 when it
// cannot be read.
int32_t read_attribute(int fd, const char* name, uint8_t** out, int32_t* out_size) {
  *out = nullptr;
  *out_size = 0;
  const ssize_t size = get_attribute(fd, name, nullptr, 0);
  if (size < 0) return is_no_list(errno) ? 0 : -1;
  if (size == 0) return 0;
  uint8_t* data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
  if (data == nullptr) return -1;
  const ssize_t got = get_attribute(fd, name, data, static_cast<size_t>(size));
  if (got != size) {  // it changed meanwhile
    std::free(data);
    return -1;
  }
  *out = data;
  *out_size = static_cast<int32_t>(size);
  return 0;
}

// 1 when the flags of the open `fd` keep it from being changed or replaced
// (append-only, immutable), 0 when they do not or its file system keeps no
// flags, -1 when they cannot be read. A descriptor for names alone cannot
// be asked for them: its status tells them, where the file system says so.
int32_t is_kept_by_its_flags(int fd) {
  if (is_for_names_alone(fd)) {
    struct statx status {};
    if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &status) != 0) return -1;
    if ((status.stx_attributes_mask & kept_attributes) != kept_attributes) return -1;
    return (status.stx_attributes & kept_attributes) != 0 ? 1 : 0;
  }
  int flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return is_no_flags(errno) ? 0 : -1;
  return (flags & kept_flags) != 0 ? 1 : 0;
}

// True when the default list of the open folder `fd`, or its lack of one,
// can be read.
bool is_default_list_known(int fd) {
  uint8_t* list = nullptr;
  int32_t size = 0;
  const int32_t result = read_attribute(fd, default_list_name, &list, &size);
  std::free(list);
  return result == 0;
}

// A folder whose flags or default list cannot be read is refused, not
// taken as having none: a new file there could get other rights than the
// shell's `>` gives, and an append-only folder would show only at the rename.
int32_t posix_check_replaceable(void*, native_file folder, const char* name) {
  const int dir = file_descriptor(folder);
  if (is_kept_by_its_flags(dir) != 0 || !is_default_list_known(dir)) return -1;
  const int fd = open_to_ask(dir, name);
  // Nothing there yet, or nothing the system tells; an open refused as
  // such (EPERM) is its answer.
  if (fd < 0) return errno == EPERM ? -1 : 0;
  const int32_t kept = is_kept_by_its_flags(fd);
  close(fd);
  return kept != 0 ? -1 : 0;
}
#else
int32_t posix_check_replaceable(void*, native_file, const char*) {
  return 0;
}
#endif

int32_t posix_create_temporary(void*, native_file folder, const char* name, native_file* out) {
  const int fd = openat(file_descriptor(folder), name,
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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

#if HAS_LINUX_FILE_CALLS
// What a plain create gives: with a folder's default list, that list made
// the file's; without, the bits the umask leaves.
int32_t give_new_file_attributes(int fd, int folder) {
  uint8_t* list = nullptr;
  int32_t size = 0;
  if (read_attribute(folder, default_list_name, &list, &size) != 0) return -1;
  int32_t result = 0;
  if (list == nullptr) {
    const mode_t mask = umask(0);  // the only way to read it
    umask(mask);
    result = fchmod(fd, plain_create_bits & ~mask) == 0 ? 0 : -1;
  } else if (make_acl_of_new_file(list, size, plain_create_bits) != 0 ||
             fsetxattr(fd, access_list_name, list, static_cast<size_t>(size), 0) != 0) {
    result = -1;
  }
  std::free(list);
  return result;
}

// The bits, then the access list of `old` whole: the one the temporary
// file inherited from its folder goes, as the file replaced may have none.
int32_t give_bits_and_list(int fd, int old, mode_t bits) {
  uint8_t* list = nullptr;
  int32_t size = 0;
  if (read_attribute(old, access_list_name, &list, &size) != 0) return -1;
  bool ok = fremovexattr(fd, access_list_name) == 0 || is_no_list(errno);
  // The bits first: a list given after them keeps its own mask.
  ok = ok && fchmod(fd, bits) == 0;
  if (ok && list != nullptr) {
    ok = fsetxattr(fd, access_list_name, list, static_cast<size_t>(size), 0) == 0;
  }
  std::free(list);
  return ok ? 0 : -1;
}
#else
int32_t give_new_file_attributes(int fd, int) {
  const mode_t mask = umask(0);  // the only way to read it
  umask(mask);
  return fchmod(fd, plain_create_bits & ~mask) == 0 ? 0 : -1;
}

int32_t give_bits_and_list(int fd, int, mode_t bits) {
  return fchmod(fd, bits) == 0 ? 0 : -1;
}
#endif

// Keeping the owner and the group needs rights that a user may not have;
// the bits do not. Each is kept on its own where it can be, and each goes
// before the bits, as a change of owner drops set-id bits; a file that
// cannot keep its owner loses set-user-ID, one that cannot keep its group
// set-group-ID, or it would run with the rights meant for the old one.
int32_t give_old_file_attributes(int fd, int old) {
  struct stat info {};
  if (fstat(old, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  mode_t bits = info.st_mode & 07777;
  if (fchown(fd, info.st_uid, static_cast<gid_t>(-1)) != 0) bits &= ~S_ISUID;
  if (fchown(fd, static_cast<uid_t>(-1), info.st_gid) != 0) bits &= ~S_ISGID;
  return give_bits_and_list(fd, old, bits);
}

// Read as the file is just before the rename, not as it was at the start.
int32_t posix_copy_attributes(void*, native_file file, native_file folder, const char* name) {
  const int fd = file_descriptor(file);
  const int dir = file_descriptor(folder);
  const int old = open_to_ask(dir, name);
  if (old < 0) return errno == ENOENT ? give_new_file_attributes(fd, dir) : -1;
  const int32_t result = give_old_file_attributes(fd, old);
  close(old);
  return result;
}

int32_t posix_rename_over(void*, native_file folder, native_file, const char* from,
                          const char* to) {
  const int dir = file_descriptor(folder);
  return renameat(dir, from, dir, to) == 0 ? 0 : -1;
}

int32_t posix_remove_temporary(void*, native_file folder, const char* name, native_file) {
  return unlinkat(file_descriptor(folder), name, 0) == 0 ? 0 : -1;
}

int32_t posix_sync_folder(void*, native_file folder) {
  return fsync(file_descriptor(folder)) == 0 ? 0 : -1;
}

int32_t posix_close(void*, native_file file) {
  return close(file_descriptor(file)) == 0 ? 0 : -1;
}

#if HAS_LINUX_FILE_CALLS
// In a tool's process, takes a read lease on the open `fd` where the system
// grants one (on the caller's own file, or with CAP_LEASE, while no one has
// it open for writing): until the file is closed, a program that opens it
// for writing or cuts it waits (up to /proc/sys/fs/lease-break-time), so
// that the read sees one version. The system tells the holder that a
// program waits by a signal, here one that is ignored unless handled, so
// that the read goes on to its end. Elsewhere a lease could hold up the
// process's own writes to a file it reads, which would wait for itself.
void hold_read_lease(int fd) {
  if (is_tool_process() && fcntl(fd, F_SETSIG, SIGURG) == 0) fcntl(fd, F_SETLEASE, F_RDLCK);
}
#else
void hold_read_lease(int) {}
#endif

// A fifo opened to read waits for a writer, and a device may never end: the
// open does not wait, and only a regular file stays open.
int32_t posix_open_read(void*, const char* path, native_file* out, bool* out_not_regular) {
  *out_not_regular = false;
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat info {};
  if (fd < 0) {
    // A socket, or a device with no driver, cannot be opened at all.
    *out_not_regular = errno == ENXIO && stat(path, &info) == 0 && !S_ISREG(info.st_mode);
    return -1;
  }
  const int flags = fstat(fd, &info) == 0 ? fcntl(fd, F_GETFL) : -1;
  if (flags != -1 && !S_ISREG(info.st_mode)) *out_not_regular = true;
  if (flags == -1 || *out_not_regular || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  hold_read_lease(fd);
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

// A change time as one count of nanoseconds.
int64_t nanoseconds_of(const timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * nanoseconds_per_second +
         static_cast<int64_t>(time.tv_nsec);
}

// A change time comes from the system's coarse clock, cut to what the file
// system keeps: a change made in the same tick as the one before, or in the
// same second where only seconds are kept (ext2 and ext3 with 128-byte
// inodes; FAT keeps two), leaves it as it was. So the version is told once
// the clock has passed the change time, by the coarsest tick where the time
// has no fraction of a second: any change after it then moves the time.
// Only a file changed just before its read waits, and at most a few
// seconds; a change time ahead of the clock (set by another machine)
// cannot be waited out.
int32_t posix_get_version(void*, native_file file, file_version* out) {
  for (int32_t wait = 0;; ++wait) {
    struct stat info {};
    timespec clock_now{};
    if (fstat(file_descriptor(file), &info) != 0 || clock_gettime(change_clock, &clock_now) != 0) {
      return -1;
    }
    const int64_t changed = nanoseconds_of(info.st_ctim);
    const int64_t now = nanoseconds_of(clock_now);
    const int64_t tick = info.st_ctim.tv_nsec == 0 ? coarsest_tick : 0;
    if (now > changed + tick || changed > now + coarsest_tick || wait == most_waits) {
      out->size = static_cast<int64_t>(info.st_size);
      out->changed = changed;
      return 0;
    }
    const timespec pause = {0, static_cast<long>(wait_step)};
    nanosleep(&pause, nullptr);
  }
}

constexpr open_file_ops posix_open_file_ops = {
    .read = posix_read,
    .write = posix_write,
    .flush = posix_flush,
    .seek_end = posix_seek_end,
    .seek_start = posix_seek_start,
    .get_version = posix_get_version,
    .close = posix_close,
};

constexpr file_ops posix_file_ops = {
    .context = nullptr,
    .files = &posix_open_file_ops,
    .get_info = posix_get_info,
    .read_link = posix_read_link,
    .caller_owner = posix_caller_owner,
    .random_bytes = posix_random_bytes,
    .may_write = posix_may_write,
    .open_read = posix_open_read,
    .open_folder = posix_open_folder,
    .check_replaceable = posix_check_replaceable,
    .create_temporary = posix_create_temporary,
    .copy_attributes = posix_copy_attributes,
    .rename_over = posix_rename_over,
    .remove_temporary = posix_remove_temporary,
    .sync_folder = posix_sync_folder,
    .close_folder = posix_close,
};

}  // namespace

const file_ops* system_file_ops() {
  return &posix_file_ops;
}

bool is_path_separator(char c) {
  return c == '/';
}
