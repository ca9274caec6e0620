// How a read of an image file failed, as each library words it, and the
// check a reader makes before it trusts the bytes of a file it reads in parts.
#include <cstdint>
#include <cstdio>

#include "common/common.h"

namespace {

// The line of one result, or none for a result that has no line.
const file_read_line* find_line(const file_read_texts* texts, file_read_result result) {
  switch (result) {
    case file_read_open_failed:
      return &texts->open_failed;
    case file_read_seek_end_failed:
      return &texts->seek_end_failed;
    case file_read_seek_set_failed:
      return &texts->seek_set_failed;
    case file_read_out_of_memory:
      return &texts->out_of_memory;
    case file_read_read_failed:
      return &texts->read_failed;
    case file_read_done:
      break;
  }
  return nullptr;
}

}  // namespace

void print_file_read_failure(file_read_result result, const char* path,
                             const file_read_texts* texts) {
  const file_read_line* line = find_line(texts, result);
  if (line == nullptr) return;
  if (line->after == nullptr) {
    std::printf("%s\n", line->before);
  } else {
    std::printf("%s%s%s\n", line->before, path, line->after);
  }
}

bool is_file_reading_unchanged(const file_reading* r) {
  if (r->ops == nullptr) return false;
  file_version now{};
  if (r->ops->files->get_version(r->ops->context, r->file, &now) != 0) return false;
  return now.size == r->version.size && now.changed == r->version.changed;
}
