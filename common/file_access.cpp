// File access over the tables of file operations: reads that notice a file
// changing under them, the safe replacement of an output file and the
// existence test before the overwrite question, written once for every
// system.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/common.h"
#include "common/platform.h"

namespace {

// Symbolic links followed before a path is taken as a loop.
constexpr int32_t max_link_hops = 40;
// New names tried for the temporary file before giving up.
constexpr int32_t max_temp_attempts = 16;
// A temporary name is ".tmp" and 8 characters of 5 random bits each: 12
// bytes, so it fits wherever the output's own name could.
constexpr char temp_prefix[] = ".tmp";
constexpr int32_t temp_random_chars = 8;
constexpr char temp_alphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
// Bits of a folder where anyone may add entries but only owners remove them.
constexpr uint32_t mode_sticky = 01000;
constexpr uint32_t mode_other_write = 0002;

// ---- reads ------------------------------------------------------------

// Bytes read at a time where the caller wants none of them: the rest of the
// measured size before the end is checked.
constexpr int32_t skip_chunk = 512;

// Opens `path` and measures it: done with the handle open and the size, or
// what failed with nothing left open.
file_read_result open_and_measure(const file_ops* ops, const char* path, native_file* out_file,
                                  int32_t* out_size) {
  bool not_regular = false;
  if (ops->open_read(ops->context, path, out_file, &not_regular) != 0) {
    // A folder, a fifo, a socket or a device is refused at the read, where reading a
    // folder has always failed.
    return not_regular ? file_read_read_failed : file_read_open_failed;
  }
  file_read_result result = file_read_done;
  const int64_t size = ops->files->seek_end(ops->context, *out_file);
  if (size < 0) {
    result = file_read_seek_end_failed;
  } else if (ops->files->seek_start(ops->context, *out_file) != 0) {
    result = file_read_seek_set_failed;
  } else if (size > INT32_MAX || size == 0) {
    // Sizes and offsets are 32-bit throughout; a read of no bytes is no read.
    result = file_read_read_failed;
  }
  if (result != file_read_done) {
    ops->files->close(ops->context, *out_file);
    return result;
  }
  *out_size = static_cast<int32_t>(size);
  return file_read_done;
}

// True when the open file is still the version measured: its end where it
// was (a read past it gives nothing), its size and change time as they were.
bool is_same_version(const file_reading* r) {
  const file_ops* ops = r->ops;
  uint8_t probe = 0;
  if (ops->files->read(ops->context, r->file, &probe, 1) != 0) return false;
  file_version now{};
  if (ops->files->get_version(ops->context, r->file, &now) != 0) return false;
  return now.size == r->size && now.size == r->version.size && now.changed == r->version.changed;
}

// ---- paths -------------------------------------------------------------

// A new text joining the first `a_length` characters of `a` and `b`, or none.
char* join_text(const char* a, size_t a_length, const char* b) {
  const size_t b_length = std::strlen(b);
  char* text = static_cast<char*>(std::malloc(a_length + b_length + 1));
  if (text == nullptr) return nullptr;
  std::memcpy(text, a, a_length);
  std::memcpy(text + a_length, b, b_length + 1);
  return text;
}

// Length of the directory part of `path`, its last separator included.
size_t directory_length(const char* path) {
  size_t length = 0;
  for (size_t i = 0; path[i] != '\0'; ++i) {
    if (is_path_separator(path[i])) length = i + 1;
  }
  return length;
}

// The folder holding `path`, as a new text ("." for a bare name), or none.
char* directory_of(const char* path) {
  const size_t length = directory_length(path);
  return length == 0 ? join_text(".", 1, "") : join_text(path, length, "");
}

// True when the link at `link` may be followed: anywhere but in a sticky,
// world-writable folder, where only the caller's links and those of the
// folder's owner are (another user could have planted it there).
bool may_follow_link(const file_ops* ops, const char* link, const file_info* info) {
  char* folder = directory_of(link);
  if (folder == nullptr) return false;
  file_info dir{};
  const bool known = ops->get_info(ops->context, folder, true, &dir) == 0;
  std::free(folder);
  if (!known) return false;
  const bool shared = (dir.mode & mode_sticky) != 0 && (dir.mode & mode_other_write) != 0;
  return !shared || info->owner == ops->caller_owner(ops->context) || info->owner == dir.owner;
}

// The path a link at `link` leads to, as a new text, or none.
char* follow_link(const file_ops* ops, const char* link) {
  char* text = ops->read_link(ops->context, link);
  if (text == nullptr || text[0] == '\0') {
    std::free(text);
    return nullptr;
  }
  char* next = is_path_separator(text[0]) ? join_text(text, std::strlen(text), "")
                                          : join_text(link, directory_length(link), text);
  std::free(text);
  return next;
}

// True when `path` can name a file: it is not empty and does not end in a
// separator, which makes it a folder's name (a rename to it would fail only
// after the whole file is written).
bool names_a_file(const char* path) {
  return path[directory_length(path)] != '\0';
}

// The file `path` names once its links are followed (a missing one stays as
// named), as a new text; none when it is no file that may be replaced.
char* resolve_target(const file_ops* ops, const char* path) {
  char* current = join_text(path, std::strlen(path), "");
  for (int32_t hop = 0; current != nullptr; ++hop) {
    file_info info{};
    if (!names_a_file(current) || ops->get_info(ops->context, current, false, &info) != 0) break;
    if (info.kind == file_kind_missing) return current;
    // A file the caller could not open for writing stays as it is.
    if (info.kind == file_kind_regular && ops->may_write(ops->context, current) == 0) {
      return current;
    }
    // Only a regular file is replaced: never a folder, a device or a fifo.
    if (info.kind != file_kind_link || hop == max_link_hops) break;
    if (!may_follow_link(ops, current, &info)) break;
    char* next = follow_link(ops, current);
    std::free(current);
    current = next;
  }
  std::free(current);
  return nullptr;
}

// ---- replacement -------------------------------------------------------

// A new name for a temporary file, or none.
char* make_temp_name(const file_ops* ops) {
  uint8_t random[temp_random_chars] = {};
  if (ops->random_bytes(ops->context, random, temp_random_chars) != 0) return nullptr;
  char name[sizeof temp_prefix + temp_random_chars] = {};
  std::memcpy(name, temp_prefix, sizeof temp_prefix - 1);
  for (int32_t i = 0; i < temp_random_chars; ++i)
    name[sizeof temp_prefix - 1 + i] = temp_alphabet[random[i] % (sizeof temp_alphabet - 1)];
  return join_text(name, std::strlen(name), "");
}

// Opens the target's folder once, for every later step, and checks that
// the system lets its file be replaced: 0, or -1.
int32_t open_target_folder(file_replacement* r) {
  const file_ops* ops = r->ops;
  const size_t length = directory_length(r->target);
  r->name = join_text(r->target + length, std::strlen(r->target + length), "");
  char* folder = directory_of(r->target);
  if (r->name == nullptr || folder == nullptr) {
    std::free(folder);
    return -1;
  }
  r->folder_open = ops->open_folder(ops->context, folder, &r->folder) == 0;
  std::free(folder);
  if (!r->folder_open) return -1;
  return ops->check_replaceable(ops->context, r->folder, r->name);
}

// Creates the temporary file exclusively under a new name, watched so that
// an interrupt removes it: 0, or -1.
int32_t create_temporary(file_replacement* r) {
  const file_ops* ops = r->ops;
  const interrupt_ops* interrupts = r->interrupts;
  for (int32_t attempt = 0; attempt < max_temp_attempts; ++attempt) {
    char* name = make_temp_name(ops);
    if (name == nullptr) return -1;
    interrupts->hold(interrupts->context, true);
    const int32_t created = ops->create_temporary(ops->context, r->folder, name, &r->file);
    if (created == 0) interrupts->watch_temporary(interrupts->context, r->folder, name, r->file);
    interrupts->hold(interrupts->context, false);
    if (created == 0) {
      r->temp = name;
      return 0;
    }
    std::free(name);
    if (created != file_already_exists) return -1;
  }
  return -1;
}

// Frees what the record owns, closes its folder and zeroes the record.
void release_replacement(file_replacement* r) {
  if (r->folder_open) r->ops->close_folder(r->ops->context, r->folder);
  std::free(r->path);
  std::free(r->target);
  std::free(r->name);
  std::free(r->temp);
  *r = file_replacement{};
}

// Removes the temporary file, which is then no longer watched, and closes it.
void remove_temporary(file_replacement* r) {
  const file_ops* ops = r->ops;
  const interrupt_ops* interrupts = r->interrupts;
  interrupts->hold(interrupts->context, true);
  ops->remove_temporary(ops->context, r->folder, r->temp, r->file);
  interrupts->watch_temporary(interrupts->context, 0, nullptr, 0);
  interrupts->hold(interrupts->context, false);
  ops->files->close(ops->context, r->file);
}

// Puts the filled temporary file in the target's place: 0, or -1 with it
// still there and open.
int32_t finish_temporary(file_replacement* r) {
  const file_ops* ops = r->ops;
  const interrupt_ops* interrupts = r->interrupts;
  // Only now may others read it: what the file replaced has at this moment.
  if (r->failed || ops->files->flush(ops->context, r->file) != 0 ||
      ops->copy_attributes(ops->context, r->file, r->folder, r->name) != 0) {
    return -1;
  }
  // The rename is the commit point: an interrupt that comes with it waits
  // until the folder is flushed (and, in a tool, until its last line).
  interrupts->hold(interrupts->context, true);
  if (ops->rename_over(ops->context, r->folder, r->file, r->temp, r->name) != 0) {
    interrupts->hold(interrupts->context, false);
    return -1;
  }
  interrupts->watch_temporary(interrupts->context, 0, nullptr, 0);
  return 0;
}

// Closes the file in its place and makes the rename durable, interrupts
// still held. Its bytes reached the disk before the rename, and a file
// system that cannot make a folder durable is no failure: the new file is
// in place by now.
void make_rename_durable(file_replacement* r) {
  const file_ops* ops = r->ops;
  ops->files->close(ops->context, r->file);
  ops->sync_folder(ops->context, r->folder);
  r->interrupts->commit_done(r->interrupts->context);
}

}  // namespace

file_read_result begin_file_reading_using(const file_ops* ops, file_reading* r, const char* path) {
  *r = file_reading{};
  native_file file = 0;
  int32_t size = 0;
  const file_read_result result = open_and_measure(ops, path, &file, &size);
  if (result != file_read_done) return result;
  file_version version{};
  // Taken after the measure: a change between the two shows at the end.
  if (ops->files->get_version(ops->context, file, &version) != 0) {
    ops->files->close(ops->context, file);
    return file_read_read_failed;
  }
  r->ops = ops;
  r->file = file;
  r->size = size;
  r->version = version;
  return file_read_done;
}

file_read_result begin_file_reading(file_reading* r, const char* path) {
  return begin_file_reading_using(system_file_ops(), r, path);
}

int32_t read_file_part(file_reading* r, uint8_t* data, int32_t size) {
  if (r->ops == nullptr || size < 0 || size > r->size - r->position) return -1;
  if (size == 0) return 0;
  if (r->ops->files->read(r->ops->context, r->file, data, size) != size) return -1;
  r->position += size;
  return 0;
}

file_read_result end_file_reading(file_reading* r) {
  if (r->ops == nullptr) return file_read_read_failed;
  bool ok = true;
  uint8_t skipped[skip_chunk];
  while (ok && r->position < r->size)
    ok = read_file_part(r, skipped, std::min(skip_chunk, r->size - r->position)) == 0;
  ok = ok && is_same_version(r);
  close_file_reading(r);
  return ok ? file_read_done : file_read_read_failed;
}

void close_file_reading(file_reading* r) {
  if (r->ops != nullptr) r->ops->files->close(r->ops->context, r->file);
  *r = file_reading{};
}

file_read_result read_whole_file_using(const file_ops* ops, const char* path, uint8_t** out_data,
                                       int32_t* out_size) {
  file_reading r;
  file_read_result result = begin_file_reading_using(ops, &r, path);
  if (result != file_read_done) return result;
  uint8_t* data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(r.size)));
  const int32_t size = r.size;
  if (data == nullptr) {
    close_file_reading(&r);
    return file_read_out_of_memory;
  }
  result = read_file_part(&r, data, size) == 0 ? end_file_reading(&r) : file_read_read_failed;
  close_file_reading(&r);
  if (result != file_read_done) {
    std::free(data);
    return result;
  }
  *out_data = data;
  *out_size = size;
  return file_read_done;
}

file_read_result read_whole_file(const char* path, uint8_t** out_data, int32_t* out_size) {
  return read_whole_file_using(system_file_ops(), path, out_data, out_size);
}

int32_t begin_file_replacing_using(const file_ops* ops, const interrupt_ops* interrupts,
                                   file_replacement* r, const char* path) {
  *r = file_replacement{};
  r->ops = ops;
  r->interrupts = interrupts;
  r->path = join_text(path, std::strlen(path), "");
  if (r->path != nullptr) r->target = resolve_target(ops, path);
  if (r->target == nullptr || open_target_folder(r) != 0 || create_temporary(r) != 0) {
    std::printf("open error '%s'\n", path);
    release_replacement(r);
    return -1;
  }
  return 0;
}

int32_t begin_file_replacing(file_replacement* r, const char* path) {
  return begin_file_replacing_using(system_file_ops(), system_interrupt_ops(), r, path);
}

int32_t write_file_replacing_part(file_replacement* r, const uint8_t* data, int32_t size) {
  if (r->failed || size < 0 || (size > 0 && data == nullptr)) {
    r->failed = true;
    return -1;
  }
  if (size > 0 && r->ops->files->write(r->ops->context, r->file, data, size) != 0) r->failed = true;
  return r->failed ? -1 : 0;
}

int32_t commit_file_replacing(file_replacement* r) {
  if (r->ops == nullptr) return -1;  // never begun, or released already
  const int32_t result = finish_temporary(r);
  if (result == 0) {
    make_rename_durable(r);
  } else {
    remove_temporary(r);
    std::printf("write error '%s'\n", r->path);
  }
  release_replacement(r);
  return result;
}

int32_t write_file_replacing_using(const file_ops* ops, const interrupt_ops* interrupts,
                                   const char* path, const uint8_t* data, int32_t size) {
  file_replacement r;
  if (begin_file_replacing_using(ops, interrupts, &r, path) != 0) return -1;
  write_file_replacing_part(&r, data, size);
  return commit_file_replacing(&r);
}

int32_t write_file_replacing(const char* path, const uint8_t* data, int32_t size) {
  return write_file_replacing_using(system_file_ops(), system_interrupt_ops(), path, data, size);
}

int32_t path_exists(const char* path) {
  const file_ops* ops = system_file_ops();
  file_info info{};
  const bool known = ops->get_info(ops->context, path, true, &info) == 0;
  return known && info.kind != file_kind_missing ? 1 : 0;
}
