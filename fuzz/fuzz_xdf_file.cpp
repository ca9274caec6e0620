// The XDF volume's whole file path on arbitrary bytes: the image written
// to a file (fuzz/xdf_checks.h says how an input stands for one), opened
// from it, checked as fuzz_xdf_volume checks it in memory, saved back and
// read again.
#ifndef _WIN32
#include <sys/time.h>
#endif
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/common.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/system_reads.h"
#include "fuzz/xdf_checks.h"
#include "xdf/xdf.h"

namespace {

// The one scratch file of this process, removed when it ends.
const std::string& image_path() {
  static const std::string path = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                                  "/fuzz-xdf-" + std::to_string(getpid()) + ".xdf";
  return path;
}

void remove_image() {
  std::remove(image_path().c_str());
}

// The zeros after the head are a hole in the file, so only the input's
// bytes are written.
bool write_image(const std::string& path, const fuzz_image& image) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = image.head_size == 0 || std::fwrite(image.head, image.head_size, 1, file) == 1;
  ok = std::fflush(file) == 0 && ok;
  ok = ftruncate(fileno(file), static_cast<off_t>(image.size)) == 0 && ok;
  return std::fclose(file) == 0 && ok;
}

// Every FAT entry and every data cluster's disk address.
void check_arithmetic(const xdf_volume& v) {
  for (int32_t cluster = 0; cluster < v.cluster_count + 2; ++cluster) {
    const int32_t entry = get_fat12_entry(&v, cluster);
    FUZZ_CHECK(entry >= 0 && entry <= 0xFFF);
    if (cluster >= 2) check_disk_address(v, cluster);
  }
}

// libFuzzer's SIGALRM, from an interval timer, watches how long a run
// takes, and any thread may take it. While a save watches its temporary
// file, a signal that ends the program removes the file and ends it, as in
// a tool; so the timer stands still over the save.
int32_t save_without_alarm(const xdf_volume& v, const char* path) {
#ifdef _WIN32
  return save_xdf_volume(&v, path);
#else
  const itimerval stopped = {};
  itimerval kept = {};
  const bool paused = setitimer(ITIMER_REAL, &stopped, &kept) == 0;
  const int32_t result = save_xdf_volume(&v, path);
  if (paused) setitimer(ITIMER_REAL, &kept, nullptr);
  return result;
#endif
}

// True when the file at `path` holds exactly the `size` bytes of `data`.
// Compared a block at a time through one buffer: a new buffer of the whole
// image would take fresh pages on every run.
bool holds_bytes(const char* path, const uint8_t* data, size_t size) {
  static uint8_t block[65536];
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  bool same = true;
  size_t at = 0;
  while (same) {
    const size_t got = std::fread(block, 1, sizeof block, file);
    same = got <= size - at && std::memcmp(block, data + at, got) == 0;
    at += got;
    if (got < sizeof block) break;
  }
  same = same && at == size && std::ferror(file) == 0;
  std::fclose(file);
  return same;
}

// The saved file holds the volume's bytes, every one of them.
void check_saved(const xdf_volume& v, const char* path) {
  if (save_without_alarm(v, path) != 0) return;
  FUZZ_CHECK(holds_bytes(path, v.image, static_cast<size_t>(v.file_size)));
}

// One run in this many saves the volume and reads it back: the save writes
// the same way whatever the bytes, and a whole new file on every run would
// take most of the time.
constexpr uint32_t save_share = 4;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  silence_stdout();
  // The name first, so that it outlives the removal at the end.
  image_path();
  std::atexit(remove_image);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = image_path();
  if (size > largest_input) return 0;
  const fuzz_image image = image_of(data, size);
  if (!write_image(path, image)) return 0;
  xdf_volume v = {};
  if (open_xdf_volume_using(fuzz_system_file_ops(), &v, path.c_str(), 0) != 0) {
    const xdf_volume zero = {};
    FUZZ_CHECK(std::memcmp(&v, &zero, sizeof v) == 0);
    return 0;
  }
  check_opened(v, image);
  check_arithmetic(v);
  check_subdirectory(v, data, size);
  check_newgame(v, image);
  if (is_in_share(data, size, save_share)) check_saved(v, path.c_str());
  free_xdf_volume(&v, false);
  return 0;
}
