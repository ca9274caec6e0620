// The page's system: the file operations of the tools over one folder in
// the module's memory, and the rest of what a platform gives a tool. The
// folder stands for the system's own table of files: it lives as long as
// the module, and the entry fills it with the chosen file and takes the
// tools' output from it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/common.h"
#include "common/platform.h"
#include "web/page_files.h"

#include <emscripten/emscripten.h>

// Tells the worker how far a run's output has come, for the page's bar.
EM_JS(void, note_written, (double end), { Module["wrote"](end); });

namespace {

// The chosen file, an output, a temporary file beside it, and room for one
// more: a run never holds more at once.
constexpr int32_t file_slots = 4;
// The one folder's handle; a file's handle is its slot and this.
constexpr native_file folder_handle = 1;
constexpr native_file first_file_handle = 2;
// The bits a new file gets with the usual umask of 022.
constexpr uint32_t file_mode = 0644;
constexpr uint32_t folder_mode = 0755;
// The chosen file goes in under no name until the entry names it.
constexpr char unnamed[] = "";

struct page_file {
  bool used;
  char* name;
  uint8_t* data;
  int32_t size;
  int32_t room;
  int32_t position;  // of its one reader
  int64_t changes;   // counts its writes: its change time
};

struct page_folder {
  page_file files[file_slots];
  uint32_t names_made;  // for the temporary files' names
};

page_folder folder = {};

// The name a path gives a file of the folder: the path without a leading
// "./"; none for a path into another folder or for the folder itself.
const char* name_in_folder(const char* path) {
  if (path[0] == '.' && path[1] == '/') path += 2;
  if (path[0] == '\0' || std::strchr(path, '/') != nullptr) return nullptr;
  if (std::strcmp(path, ".") == 0 || std::strcmp(path, "..") == 0) return nullptr;
  return path;
}

bool is_the_folder(const char* path) {
  return std::strcmp(path, ".") == 0 || std::strcmp(path, "./") == 0;
}

page_file* find_file(const char* name) {
  if (name == nullptr) return nullptr;
  for (page_file& file : folder.files) {
    if (file.used && std::strcmp(file.name, name) == 0) return &file;
  }
  return nullptr;
}

page_file* file_of(native_file handle) {
  const native_file slot = handle - first_file_handle;
  if (slot < 0 || slot >= file_slots || !folder.files[slot].used) return nullptr;
  return &folder.files[slot];
}

native_file handle_of(const page_file* file) {
  return first_file_handle + (file - folder.files);
}

void release_file(page_file* file) {
  std::free(file->name);
  std::free(file->data);
  *file = page_file{};
}

// A new empty file `name` in a free slot, or none.
page_file* add_file(const char* name) {
  for (page_file& file : folder.files) {
    if (file.used) continue;
    const size_t length = std::strlen(name);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, name, length + 1);
    file = page_file{};
    file.used = true;
    file.name = copy;
    return &file;
  }
  return nullptr;
}

// Room for `size` bytes in all: 0, or -1 with the file as it was.
int32_t make_room(page_file* file, int64_t size) {
  if (size <= file->room) return 0;
  if (size > INT32_MAX) return -1;
  int64_t room = file->room > 0 ? file->room : 1024 * 1024;
  while (room < size)
    room *= 2;
  if (room > INT32_MAX) room = INT32_MAX;
  uint8_t* data = static_cast<uint8_t*>(std::realloc(file->data, static_cast<size_t>(room)));
  if (data == nullptr) return -1;
  file->data = data;
  file->room = static_cast<int32_t>(room);
  return 0;
}

// ---- the file operations ------------------------------------------------

int32_t page_get_info(void*, const char* path, bool, file_info* out) {
  *out = file_info{};
  if (is_the_folder(path)) {
    out->kind = file_kind_directory;
    out->mode = folder_mode;
    return 0;
  }
  const page_file* file = find_file(name_in_folder(path));
  out->kind = file != nullptr ? file_kind_regular : file_kind_missing;
  out->mode = file != nullptr ? file_mode : 0;
  return 0;
}

char* page_read_link(void*, const char*) {
  return nullptr;  // the folder holds no links
}

uint32_t page_caller_owner(void*) {
  return 0;
}

// No one else works in the page's folder: a count makes the names apart.
int32_t page_random_bytes(void*, uint8_t* out, int32_t size) {
  uint32_t count = ++folder.names_made;
  for (int32_t i = 0; i < size; ++i) {
    out[i] = static_cast<uint8_t>(count & 0x1F);
    count >>= 5;
  }
  return 0;
}

int32_t page_may_write(void*, const char* path) {
  return find_file(name_in_folder(path)) != nullptr ? 0 : -1;
}

int32_t page_open_folder(void*, const char* path, native_file* out) {
  if (!is_the_folder(path)) return -1;
  *out = folder_handle;
  return 0;
}

int32_t page_check_replaceable(void*, native_file, const char*) {
  return 0;
}

int32_t page_create_temporary(void*, native_file, const char* name, native_file* out) {
  if (find_file(name) != nullptr) return file_already_exists;
  page_file* file = add_file(name);
  if (file == nullptr) return -1;
  *out = handle_of(file);
  return 0;
}

int32_t page_write(void*, native_file handle, const uint8_t* data, int32_t size) {
  page_file* file = file_of(handle);
  if (file == nullptr || size < 0 || make_room(file, int64_t{file->size} + size) != 0) return -1;
  std::memcpy(file->data + file->size, data, static_cast<size_t>(size));
  file->size += size;
  ++file->changes;
  note_written(file->size);
  return 0;
}

int32_t page_succeed(void*, native_file) {
  return 0;
}

int32_t page_copy_attributes(void*, native_file, native_file, const char*) {
  return 0;
}

int32_t page_rename_over(void*, native_file, native_file handle, const char*, const char* to) {
  page_file* file = file_of(handle);
  const size_t length = std::strlen(to);
  char* name = static_cast<char*>(std::malloc(length + 1));
  if (file == nullptr || name == nullptr) {
    std::free(name);
    return -1;
  }
  std::memcpy(name, to, length + 1);
  page_file* old = find_file(to);
  if (old != nullptr && old != file) release_file(old);
  std::free(file->name);
  file->name = name;
  return 0;
}

int32_t page_remove_temporary(void*, native_file, const char* name, native_file) {
  remove_page_file(name);
  return 0;
}

int32_t page_open_read(void*, const char* path, native_file* out, bool* out_not_regular) {
  *out_not_regular = is_the_folder(path);
  page_file* file = find_file(name_in_folder(path));
  if (file == nullptr) return -1;
  file->position = 0;
  *out = handle_of(file);
  return 0;
}

int64_t page_seek_end(void*, native_file handle) {
  page_file* file = file_of(handle);
  if (file == nullptr) return -1;
  file->position = file->size;
  return file->size;
}

int32_t page_seek_start(void*, native_file handle) {
  page_file* file = file_of(handle);
  if (file == nullptr) return -1;
  file->position = 0;
  return 0;
}

int32_t page_read(void*, native_file handle, uint8_t* data, int32_t size) {
  page_file* file = file_of(handle);
  if (file == nullptr || size < 0) return -1;
  const int32_t left = file->size - file->position;
  const int32_t count = size < left ? size : left;
  std::memcpy(data, file->data + file->position, static_cast<size_t>(count));
  file->position += count;
  return count;
}

int32_t page_get_version(void*, native_file handle, file_version* out) {
  const page_file* file = file_of(handle);
  if (file == nullptr) return -1;
  *out = file_version{.size = file->size, .changed = file->changes};
  return 0;
}

constexpr open_file_ops page_open_file_ops = {
    .read = page_read,
    .write = page_write,
    .flush = page_succeed,
    .seek_end = page_seek_end,
    .seek_start = page_seek_start,
    .get_version = page_get_version,
    .close = page_succeed,
};

constexpr file_ops page_file_ops = {
    .context = nullptr,
    .files = &page_open_file_ops,
    .get_info = page_get_info,
    .read_link = page_read_link,
    .caller_owner = page_caller_owner,
    .random_bytes = page_random_bytes,
    .may_write = page_may_write,
    .open_read = page_open_read,
    .open_folder = page_open_folder,
    .check_replaceable = page_check_replaceable,
    .create_temporary = page_create_temporary,
    .copy_attributes = page_copy_attributes,
    .rename_over = page_rename_over,
    .remove_temporary = page_remove_temporary,
    .sync_folder = page_succeed,
    .close_folder = page_succeed,
};

// Nothing interrupts a run in the page: the worker runs it to its end.
void page_hold(void*, bool) {}
void page_watch_temporary(void*, native_file, const char*, native_file) {}
void page_commit_done(void*) {}

constexpr interrupt_ops page_interrupt_ops = {
    .context = nullptr,
    .hold = page_hold,
    .watch_temporary = page_watch_temporary,
    .commit_done = page_commit_done,
};

}  // namespace

const file_ops* system_file_ops() {
  return &page_file_ops;
}

const interrupt_ops* system_interrupt_ops() {
  return &page_interrupt_ops;
}

bool is_path_separator(char c) {
  return c == '/';
}

void prepare_tool_process() {}

void finish_tool_process() {
  std::fflush(stdout);
}

char** get_tool_arguments(int*, char** argv) {
  return argv;
}

void release_tool_arguments(char**, char**) {}

uint8_t* make_page_input(int32_t size) {
  empty_page_folder();
  page_file* file = add_file(unnamed);
  // Its own size exactly (an empty file too has a place): the largest files
  // the page takes fill much of the module's memory.
  const size_t room = size > 0 ? static_cast<size_t>(size) : 1;
  uint8_t* data = size >= 0 ? static_cast<uint8_t*>(std::malloc(room)) : nullptr;
  if (file == nullptr || data == nullptr) {
    std::free(data);
    empty_page_folder();
    std::printf("ERROR: memory exhausted!\n");
    return nullptr;
  }
  file->data = data;
  file->size = size;
  file->room = static_cast<int32_t>(room);
  return data;
}

int32_t name_page_input(const char* name) {
  page_file* file = find_file(unnamed);
  const char* own = name_in_folder(name);
  if (file == nullptr || own == nullptr || find_file(own) != nullptr) return -1;
  const size_t length = std::strlen(own);
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy == nullptr) return -1;
  std::memcpy(copy, own, length + 1);
  std::free(file->name);
  file->name = copy;
  return 0;
}

page_file_bytes find_page_file(const char* name) {
  const page_file* file = find_file(name_in_folder(name));
  if (file == nullptr) return {};
  return {.data = file->data, .size = file->size};
}

page_file_bytes find_page_input() {
  const page_file* file = find_file(unnamed);
  if (file == nullptr) return {};
  return {.data = file->data, .size = file->size};
}

int32_t replace_page_file(const char* name, uint8_t* data, int32_t size) {
  page_file* file = find_file(name_in_folder(name));
  if (file == nullptr) {
    std::free(data);
    return -1;
  }
  std::free(file->data);
  file->data = data;
  file->size = size;
  file->room = size;
  ++file->changes;
  return 0;
}

void remove_page_file(const char* name) {
  page_file* file = find_file(name_in_folder(name));
  if (file != nullptr) release_file(file);
}

void empty_page_folder() {
  for (page_file& file : folder.files) {
    if (file.used) release_file(&file);
  }
}
