// The XDF volume and file access on arbitrary bytes. The first input byte
// picks the file size (one of the three supported ones, or the input's own);
// the rest is the start of the image, zeros after it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/common.h"
#include "fuzz/fuzz_check.h"
#include "xdf/xdf.h"

namespace {

constexpr int32_t image_sizes[] = {0x134000, 0xB4000, 0xA0000};
constexpr int32_t newgame_size = 47526;
constexpr status_layout newgame_layout = {18130, 52, 4};

// The one scratch file of this process, removed when it ends.
const std::string& image_path() {
  static const std::string path = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                                  "/fuzz-xdf-" + std::to_string(getpid()) + ".xdf";
  return path;
}

void remove_image() {
  std::remove(image_path().c_str());
}

// The input after its first byte, then zeros up to the chosen size; the
// zeros are a hole in the file, so only the input's bytes are written.
bool write_image(const std::string& path, const uint8_t* data, size_t size) {
  size_t image_size = size;
  if (size > 0 && data[0] < 3) image_size = static_cast<size_t>(image_sizes[data[0]]);
  const size_t head = size > 1 ? std::min(size - 1, image_size) : 0;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = head == 0 || std::fwrite(data + 1, head, 1, file) == 1;
  ok = std::fflush(file) == 0 && ok;
  ok = ftruncate(fileno(file), static_cast<off_t>(image_size)) == 0 && ok;
  return std::fclose(file) == 0 && ok;
}

void check_arithmetic(const xdf_volume& v) {
  for (int32_t cluster = 0; cluster < v.cluster_count + 2; ++cluster) {
    const int32_t entry = get_fat12_entry(&v, cluster);
    FUZZ_CHECK(entry >= 0 && entry <= 0xFFF);
    if (cluster < 2) continue;
    int32_t c = 0, h = 0, r = 0, remainder = -1;
    cluster_to_chr(&v, cluster, &c, &h, &r);
    FUZZ_CHECK(chr_to_cluster(&v, c, h, r, &remainder) == cluster && remainder == 0);
  }
}

// Reads "newgame.x", writes back what was read (which must change nothing),
// then corrects and writes it; directory, FAT and boot sectors never change.
void check_newgame(xdf_volume& v) {
  std::vector<uint8_t> buffer(newgame_size, 0);
  const int32_t size = get_file_size(&v, "newgame.x", 1);
  if (read_file_from_volume(&v, "newgame.x", buffer.data(), newgame_size, 1) != 0) return;
  FUZZ_CHECK(size <= newgame_size);
  const std::vector<uint8_t> before(v.image, v.image + v.file_size);
  const int32_t written = write_file_to_volume(&v, "newgame.x", buffer.data(), newgame_size, 1);
  FUZZ_CHECK(written == (size == newgame_size ? 0 : -1));
  FUZZ_CHECK(std::memcmp(before.data(), v.image, before.size()) == 0);
  if (correct_status_records(buffer.data(), &newgame_layout) != 0) return;
  write_file_to_volume(&v, "newgame.x", buffer.data(), newgame_size, 1);
  const size_t fixed = static_cast<size_t>(v.data_start) * v.sector_size;
  FUZZ_CHECK(std::memcmp(before.data(), v.image, fixed) == 0);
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
  if (size > 0x200000 || !write_image(path, data, size)) return 0;
  xdf_volume v = {};
  if (open_xdf_volume(&v, path.c_str(), 0) != 0) {
    const xdf_volume zero = {};
    FUZZ_CHECK(std::memcmp(&v, &zero, sizeof v) == 0);
    return 0;
  }
  FUZZ_CHECK(v.cluster_count > 0 &&
             v.file_size == static_cast<int32_t>(v.total_sectors) * v.sector_size);
  check_arithmetic(v);
  // Subdirectory walks from a cluster and a limit the input chooses.
  if (size >= 5) {
    uint8_t key[xdf_dir_key_size];
    make_dir_name(key, "newgame.x");
    const int32_t cluster = data[1] | (data[2] << 8);
    const int32_t limit = static_cast<int32_t>(get_le16(data + 3)) * 64;
    uint8_t* entry = find_dir_entry(&v, cluster, limit, key, data[4] & 1);
    FUZZ_CHECK(entry == nullptr || (entry >= v.image && entry + 32 <= v.image + v.file_size));
  }
  check_newgame(v);
  free_xdf_volume(&v, false);
  return 0;
}
