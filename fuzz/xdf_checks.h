// What the XDF fuzz targets share: the image an input stands for, and the
// checks on the volume opened from it. The first input byte picks the file
// size: 0 to 2 one of the three supported ones, any other value the
// input's own. The rest is the start of the image, zeros after it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/common.h"
#include "fuzz/fuzz_check.h"
#include "tools/tesmar/tesmar.h"
#include "xdf/xdf.h"

constexpr int32_t image_sizes[] = {0x134000, 0xB4000, 0xA0000};
constexpr int32_t size_choices = 3;
constexpr size_t largest_input = 0x200000;

struct fuzz_image {
  const uint8_t* head;  // the input after its first byte
  size_t head_size;     // at most `size`
  size_t size;          // the file size: the head, then zeros
  int32_t choice;       // the supported size picked, or -1 for the input's own
};

inline fuzz_image image_of(const uint8_t* data, size_t size) {
  fuzz_image image = {};
  image.size = size;
  image.choice = -1;
  if (size > 0 && data[0] < size_choices) {
    image.choice = data[0];
    image.size = static_cast<size_t>(image_sizes[image.choice]);
  }
  image.head = size > 1 ? data + 1 : nullptr;
  image.head_size = size > 1 ? std::min(size - 1, image.size) : 0;
  return image;
}

// The first `end` bytes of the volume are still those of the input.
inline bool unchanged_before(const xdf_volume& v, const fuzz_image& image, size_t end) {
  static const uint8_t zeros[4096] = {};
  const size_t head = std::min(image.head_size, end);
  if (head > 0 && std::memcmp(v.image, image.head, head) != 0) return false;
  for (size_t at = head; at < end; at += sizeof zeros) {
    if (std::memcmp(v.image + at, zeros, std::min(sizeof zeros, end - at)) != 0) return false;
  }
  return true;
}

// What holds for every volume that opened.
inline void check_opened(const xdf_volume& v, const fuzz_image& image) {
  FUZZ_CHECK(v.cluster_count > 0 &&
             v.file_size == static_cast<int32_t>(v.total_sectors) * v.sector_size);
  FUZZ_CHECK(unchanged_before(v, image, image.size));
}

// The disk address of a data cluster leads back to it.
inline void check_disk_address(const xdf_volume& v, int32_t cluster) {
  int32_t c = 0, h = 0, r = 0, remainder = -1;
  cluster_to_chr(&v, cluster, &c, &h, &r);
  FUZZ_CHECK(chr_to_cluster(&v, c, h, r, &remainder) == cluster && remainder == 0);
}

// A subdirectory walk from a cluster and a limit the input chooses.
inline void check_subdirectory(xdf_volume& v, const uint8_t* data, size_t size) {
  if (size < 5) return;
  uint8_t key[xdf_dir_key_size];
  make_dir_name(key, tesmar_status_file);
  const int32_t cluster = data[1] | (data[2] << 8);
  const int32_t limit = get_le16(data + 3);
  uint8_t* entry = find_dir_entry(&v, cluster, limit, key, data[4] & 1);
  FUZZ_CHECK(entry == nullptr || (entry >= v.image && entry + 32 <= v.image + v.file_size));
}

// Reads the game file, writes back what was read (which must change nothing),
// then corrects and writes it; directory, FAT and boot sectors never change.
inline void check_newgame(xdf_volume& v, const fuzz_image& image) {
  std::vector<uint8_t> buffer(tesmar_status_file_size, 0);
  const int32_t size = get_file_size(&v, tesmar_status_file, tesmar_ignore_case);
  if (read_file_from_volume(&v, tesmar_status_file, buffer.data(), tesmar_status_file_size,
                            tesmar_ignore_case) != 0)
    return;
  FUZZ_CHECK(size <= tesmar_status_file_size);
  const int32_t written = write_file_to_volume(&v, tesmar_status_file, buffer.data(),
                                               tesmar_status_file_size, tesmar_ignore_case);
  FUZZ_CHECK(written == (size == tesmar_status_file_size ? 0 : -1));
  FUZZ_CHECK(unchanged_before(v, image, image.size));
  if (correct_status_records(buffer.data(), &tesmar_status_layout) != 0) return;
  write_file_to_volume(&v, tesmar_status_file, buffer.data(), tesmar_status_file_size,
                       tesmar_ignore_case);
  const size_t fixed = static_cast<size_t>(v.data_start) * v.sector_size;
  FUZZ_CHECK(unchanged_before(v, image, fixed));
}
