// Whole-file reads: one request for the whole size, each failure named by
// the caller's own line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "common/common.h"
#include "common/platform.h"

namespace {

// Loads an open file whole: none, or the line of what stopped it. A buffer
// of the size is made even for an empty file, which then fails at the read.
const char* load_open_file(FILE* file, const file_read_messages* m, uint8_t** out_data,
                           int32_t* out_size) {
  if (std::fseek(file, 0, SEEK_END) != 0) return m->seek_end;
  const int64_t size = tell_file(file);
  if (size < 0) return m->seek_end;
  if (std::fseek(file, 0, SEEK_SET) != 0) return m->seek_set;
  if (size > INT32_MAX) return m->read;  // sizes and offsets are 32-bit throughout
  uint8_t* data = static_cast<uint8_t*>(std::malloc(size > 0 ? static_cast<size_t>(size) : 1));
  if (data == nullptr) return m->memory;
  advise_large_buffer(data, size);
  if (std::fread(data, static_cast<size_t>(size), 1, file) != 1) {
    std::free(data);
    return m->read;
  }
  *out_data = data;
  *out_size = static_cast<int32_t>(size);
  return nullptr;
}

}  // namespace

int32_t read_whole_file(const char* path, const file_read_messages* messages, uint8_t** out_data,
                        int32_t* out_size) {
  bool is_directory = false;
  FILE* file = open_file_for_reading(path, &is_directory);
  if (file == nullptr && !is_directory) {
    std::printf(messages->open, path);
    return -1;
  }
  // A folder is refused at the read, where reading it fails.
  const char* failure =
      file == nullptr ? messages->read : load_open_file(file, messages, out_data, out_size);
  if (file != nullptr) std::fclose(file);
  if (failure != nullptr) std::printf(failure, path);
  return failure == nullptr ? 0 : -1;
}
