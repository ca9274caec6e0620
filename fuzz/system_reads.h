// The system's file operations for a fuzz target that reads a file it has
// just written. The system tells a file's version only once the clock has
// passed its change time (a guard for coarse change times, which no fuzz
// target is about), so every run would wait a clock tick for its new file;
// here the version is the file's status at once, and every other operation
// is the system's own.
#pragma once

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdint>

#include "common/common.h"

inline const file_ops* fuzz_system_file_ops() {
#ifdef _WIN32
  return system_file_ops();  // its reads do not wait for the clock
#else
  static const open_file_ops files = [] {
    open_file_ops own = *system_file_ops()->files;
    own.get_version = [](void*, native_file file, file_version* out) {
      struct stat info {};
      if (fstat(static_cast<int>(file), &info) != 0) return -1;
      constexpr int64_t nanoseconds_per_second = 1000000000;
      out->size = static_cast<int64_t>(info.st_size);
      out->changed = static_cast<int64_t>(info.st_ctim.tv_sec) * nanoseconds_per_second +
                     static_cast<int64_t>(info.st_ctim.tv_nsec);
      return 0;
    };
    return own;
  }();
  static const file_ops ops = [] {
    file_ops own = *system_file_ops();
    own.files = &files;
    return own;
  }();
  return &ops;
#endif
}
