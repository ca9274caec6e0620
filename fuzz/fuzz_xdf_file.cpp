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

// The saved file holds the volume's bytes, every one of them.
void check_saved(const xdf_volume& v, const char* path) {
  if (save_without_alarm(v, path) != 0) return;
  uint8_t* saved = nullptr;
  int32_t saved_size = 0;
  FUZZ_CHECK(read_whole_file(path, &saved, &saved_size) == file_read_done);
  FUZZ_CHECK(saved_size == v.file_size && std::memcmp(saved, v.image, saved_size) == 0);
  std::free(saved);
}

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
  if (open_xdf_volume(&v, path.c_str(), 0) != 0) {
    const xdf_volume zero = {};
    FUZZ_CHECK(std::memcmp(&v, &zero, sizeof v) == 0);
    return 0;
  }
  check_opened(v, image);
  check_arithmetic(v);
  check_subdirectory(v, data, size);
  check_newgame(v, image);
  check_saved(v, path.c_str());
  free_xdf_volume(&v, false);
  return 0;
}
