// The XDF volume and file access on arbitrary bytes. The first input byte
// picks the file size: 0 to 2 one of the three supported ones, 3 to 5 the
// same ones through a file on disk, any other value the input's own. The
// rest is the start of the image, zeros after it.
//
// Most runs open the volume from the bytes in memory; the few through a file
// also save the volume and read the saved file back.
#include <unistd.h>

#include <algorithm>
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
constexpr int32_t size_choices = 3;
constexpr uint8_t first_file_selector = size_choices;
constexpr int32_t newgame_size = 47526;
constexpr status_layout newgame_layout = {18130, 52, 4};
constexpr size_t largest_input = 0x200000;
constexpr const char* memory_name = "fuzz.xdf";

// The input as the image it stands for.
struct fuzz_image {
  const uint8_t* head;  // the input after its first byte
  size_t head_size;     // at most `size`
  size_t size;          // the file size: the head, then zeros
  int32_t choice;       // the supported size picked, or -1 for the input's own
  bool through_file;
};

fuzz_image image_of(const uint8_t* data, size_t size) {
  fuzz_image image = {};
  image.size = size;
  image.choice = -1;
  if (size > 0 && data[0] < 2 * size_choices) {
    image.choice = data[0] % size_choices;
    image.size = static_cast<size_t>(image_sizes[image.choice]);
    image.through_file = data[0] >= first_file_selector;
  }
  image.head = size > 1 ? data + 1 : nullptr;
  image.head_size = size > 1 ? std::min(size - 1, image.size) : 0;
  return image;
}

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

// A buffer for each supported size, kept from run to run: a fresh
// allocation of a megabyte costs more than all the rest of a run. Each has
// the exact size, so that a read past the image is still caught.
uint8_t*& spare_buffer(int32_t choice) {
  static uint8_t* spares[size_choices] = {};
  return spares[choice];
}

// The image's bytes from malloc, as a volume takes them over.
uint8_t* copy_image(const fuzz_image& image) {
  uint8_t* bytes = nullptr;
  if (image.choice >= 0) std::swap(bytes, spare_buffer(image.choice));
  if (bytes == nullptr) bytes = static_cast<uint8_t*>(std::malloc(std::max<size_t>(image.size, 1)));
  if (bytes == nullptr) return nullptr;
  if (image.head_size > 0) std::memcpy(bytes, image.head, image.head_size);
  std::memset(bytes + image.head_size, 0, image.size - image.head_size);
  return bytes;
}

// Releases the volume, keeping its buffer for the next run of its size.
void close_volume(xdf_volume* v, const fuzz_image& image) {
  if (!image.through_file && image.choice >= 0) {
    spare_buffer(image.choice) = v->image;
    v->image = nullptr;
  }
  free_xdf_volume(v, false);
}

int32_t open_volume(xdf_volume* v, const fuzz_image& image) {
  if (image.through_file) {
    if (!write_image(image_path(), image)) return -1;
    return open_xdf_volume(v, image_path().c_str(), 0);
  }
  uint8_t* bytes = copy_image(image);
  if (bytes == nullptr) return -1;
  return open_xdf_volume_from_memory(v, memory_name, bytes, static_cast<int32_t>(image.size), 0);
}

// The first `end` bytes of the volume are still those of the input.
bool unchanged_before(const xdf_volume& v, const fuzz_image& image, size_t end) {
  static const uint8_t zeros[4096] = {};
  const size_t head = std::min(image.head_size, end);
  if (head > 0 && std::memcmp(v.image, image.head, head) != 0) return false;
  for (size_t at = head; at < end; at += sizeof zeros) {
    if (std::memcmp(v.image + at, zeros, std::min(sizeof zeros, end - at)) != 0) return false;
  }
  return true;
}

// The disk address of a data cluster leads back to it.
void check_disk_address(const xdf_volume& v, int32_t cluster) {
  int32_t c = 0, h = 0, r = 0, remainder = -1;
  cluster_to_chr(&v, cluster, &c, &h, &r);
  FUZZ_CHECK(chr_to_cluster(&v, c, h, r, &remainder) == cluster && remainder == 0);
}

// Every FAT entry and every data cluster's address. They depend on the
// geometry alone, so the runs through a file check them all; the others,
// the data cluster the input names.
void check_arithmetic(const xdf_volume& v, const fuzz_image& image) {
  if (!image.through_file) {
    const int32_t cluster = image.head_size >= 2 ? get_le16(image.head) : 0;
    if (cluster_to_sector(&v, cluster) >= 0) check_disk_address(v, cluster);
    return;
  }
  for (int32_t cluster = 0; cluster < v.cluster_count + 2; ++cluster) {
    const int32_t entry = get_fat12_entry(&v, cluster);
    FUZZ_CHECK(entry >= 0 && entry <= 0xFFF);
    if (cluster >= 2) check_disk_address(v, cluster);
  }
}

// A subdirectory walk from a cluster and a limit the input chooses.
void check_subdirectory(xdf_volume& v, const uint8_t* data, size_t size) {
  if (size < 5) return;
  uint8_t key[xdf_dir_key_size];
  make_dir_name(key, "newgame.x");
  const int32_t cluster = data[1] | (data[2] << 8);
  const int32_t limit = static_cast<int32_t>(get_le16(data + 3)) * 64;
  uint8_t* entry = find_dir_entry(&v, cluster, limit, key, data[4] & 1);
  FUZZ_CHECK(entry == nullptr || (entry >= v.image && entry + 32 <= v.image + v.file_size));
}

// Reads "newgame.x", writes back what was read (which must change nothing),
// then corrects and writes it; directory, FAT and boot sectors never change.
void check_newgame(xdf_volume& v, const fuzz_image& image) {
  std::vector<uint8_t> buffer(newgame_size, 0);
  const int32_t size = get_file_size(&v, "newgame.x", 1);
  if (read_file_from_volume(&v, "newgame.x", buffer.data(), newgame_size, 1) != 0) return;
  FUZZ_CHECK(size <= newgame_size);
  const int32_t written = write_file_to_volume(&v, "newgame.x", buffer.data(), newgame_size, 1);
  FUZZ_CHECK(written == (size == newgame_size ? 0 : -1));
  FUZZ_CHECK(unchanged_before(v, image, image.size));
  if (correct_status_records(buffer.data(), &newgame_layout) != 0) return;
  write_file_to_volume(&v, "newgame.x", buffer.data(), newgame_size, 1);
  const size_t fixed = static_cast<size_t>(v.data_start) * v.sector_size;
  FUZZ_CHECK(unchanged_before(v, image, fixed));
}

// The saved file holds the volume's bytes, every one of them.
void check_saved(const xdf_volume& v) {
  const char* path = image_path().c_str();
  if (save_xdf_volume(&v, path) != 0) return;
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
  if (size > largest_input) return 0;
  const fuzz_image image = image_of(data, size);
  xdf_volume v = {};
  if (open_volume(&v, image) != 0) {
    const xdf_volume zero = {};
    FUZZ_CHECK(std::memcmp(&v, &zero, sizeof v) == 0);
    return 0;
  }
  FUZZ_CHECK(v.cluster_count > 0 &&
             v.file_size == static_cast<int32_t>(v.total_sectors) * v.sector_size);
  FUZZ_CHECK(unchanged_before(v, image, image.size));
  check_arithmetic(v, image);
  check_subdirectory(v, data, size);
  check_newgame(v, image);
  if (image.through_file) check_saved(v);
  close_volume(&v, image);
  return 0;
}
