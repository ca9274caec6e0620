// The system's reads under a fake that counts them and may change the file
// after one of them, for the readers' tests.
#pragma once

#include <cstdint>
#include <functional>

#include "common/common.h"

// The system's reads with a change of the file after the read numbered
// `change_at` (from 1; 0: none), counting the reads.
struct changing_reads {
  const file_ops* real = system_file_ops();
  int32_t reads = 0;
  int32_t change_at = 0;
  std::function<void()> change;
};

inline changing_reads& reads_of(void* context) {
  return *static_cast<changing_reads*>(context);
}

// The reads of a file that changing_ops opened: the system's own, counted,
// with the change after the one numbered `change_at`.
inline constexpr open_file_ops changing_file_ops = {
    .read =
        [](void* c, native_file file, uint8_t* data, int32_t size) {
          changing_reads& r = reads_of(c);
          const int32_t result = r.real->files->read(r.real->context, file, data, size);
          if (++r.reads == r.change_at) r.change();
          return result;
        },
    .write = nullptr,  // a read writes nothing
    .flush = nullptr,
    .seek_end =
        [](void* c, native_file file) {
          return reads_of(c).real->files->seek_end(reads_of(c).real->context, file);
        },
    .seek_start =
        [](void* c, native_file file) {
          return reads_of(c).real->files->seek_start(reads_of(c).real->context, file);
        },
    .get_version =
        [](void* c, native_file file, file_version* out) {
          return reads_of(c).real->files->get_version(reads_of(c).real->context, file, out);
        },
    .close =
        [](void* c, native_file file) {
          return reads_of(c).real->files->close(reads_of(c).real->context, file);
        },
};

inline file_ops changing_ops(changing_reads* state) {
  file_ops ops = {};
  ops.context = state;
  ops.files = &changing_file_ops;
  ops.open_read = [](void* c, const char* path, native_file* out, bool* out_not_regular) {
    return reads_of(c).real->open_read(reads_of(c).real->context, path, out, out_not_regular);
  };
  return ops;
}
