// Directory look-up and file transfer along FAT12 cluster chains. Writing
// only overwrites bytes of clusters a file already owns.
//
// Directory entry, 32 bytes; only these fields are used:
//   0   11  name: 8 base and 3 extension characters, space padded
//   26   2  first cluster
//   28   4  file size, signed
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/common.h"
#include "xdf/xdf.h"

namespace {

constexpr int32_t entry_name_size = 11;
constexpr int32_t entry_first_cluster = 26;
constexpr int32_t entry_file_size = 28;
constexpr int32_t base_length = 8;
constexpr int32_t extension_length = 3;
// A first name byte of 0xE5 marks a deleted entry; a name beginning with it
// is stored as 0x05.
constexpr uint8_t deleted_mark = 0xE5;
constexpr uint8_t escaped_e5 = 0x05;

uint8_t fold_case(uint8_t c) {
  return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c - 'A' + 'a') : c;
}

bool names_match(const uint8_t* entry, const uint8_t* key, int32_t ignore_case) {
  for (int32_t i = 0; i < entry_name_size; ++i) {
    const uint8_t a = ignore_case != 0 ? fold_case(entry[i]) : entry[i];
    const uint8_t b = ignore_case != 0 ? fold_case(key[i]) : key[i];
    if (a != b) return false;
  }
  return true;
}

// The root directory entry of `name`, or none after its line.
uint8_t* find_root_file(xdf_volume* volume, const char* name, int32_t ignore_case) {
  uint8_t key[xdf_dir_key_size];
  if (make_dir_name(key, name) != 0) {
    std::printf("illegal filename '%s'\n", name);
    return nullptr;
  }
  uint8_t* entry = find_dir_entry(volume, 0, volume->root_entries, key, ignore_case);
  if (entry == nullptr) std::printf("can't find '%s'\n", name);
  return entry;
}

// The data clusters a chain walk has entered, a bit for each number of the
// FAT table: every walk along a chain, a file's or a subdirectory's, ends
// when the chain comes back to a cluster it has already passed.
struct chain_marks {
  uint8_t* bits;
};

constexpr int32_t bits_per_byte = 8;

// 0, or -1 after "memory exhausted!".
int32_t begin_chain_marks(const xdf_volume* volume, chain_marks* marks) {
  const size_t size =
      static_cast<size_t>(volume->cluster_count + 2 + bits_per_byte - 1) / bits_per_byte;
  marks->bits = static_cast<uint8_t*>(std::calloc(size, 1));
  if (marks->bits == nullptr) {
    std::printf("memory exhausted!\n");
    return -1;
  }
  return 0;
}

void end_chain_marks(chain_marks* marks) {
  std::free(marks->bits);
  marks->bits = nullptr;
}

// Marks a data cluster as entered: true when it was already marked.
bool mark_entered(chain_marks* marks, int32_t cluster) {
  uint8_t& byte = marks->bits[cluster / bits_per_byte];
  const uint8_t bit = static_cast<uint8_t>(1u << (cluster % bits_per_byte));
  const bool seen = (byte & bit) != 0;
  byte = static_cast<uint8_t>(byte | bit);
  return seen;
}

// The first sector of the next cluster of a chain, or -1 after the line of
// the broken link. A chain that comes back to a cluster it has already
// passed is broken too: written along, its second pass would overwrite the
// bytes of the first.
int32_t enter_cluster(const xdf_volume* volume, int32_t cluster, chain_marks* marks) {
  if (cluster < 2 || cluster > fat12_last_chain_value) {
    std::printf("illegal cluster 0x%X\n", static_cast<uint32_t>(cluster));
    return -1;
  }
  const int32_t first = cluster_to_sector(volume, cluster);
  if (first < 0) {
    std::printf("can't get sector from cluster 0x%X\n", static_cast<uint32_t>(cluster));
    return -1;
  }
  if (mark_entered(marks, cluster)) {
    std::printf("illegal cluster 0x%X\n", static_cast<uint32_t>(cluster));
    return -1;
  }
  return first;
}

// Visits the sectors of the chain from `cluster` that hold the first
// `length` bytes of a file, with the count of bytes before each and in it:
// 0, or -1 after the line of the broken link.
template <typename visit_fn>
int32_t walk_chain(xdf_volume* volume, int32_t cluster, int32_t length, visit_fn visit) {
  chain_marks marks = {};
  if (begin_chain_marks(volume, &marks) != 0) return -1;
  int32_t result = 0;
  for (int32_t done = 0; done < length; cluster = get_fat12_entry(volume, cluster)) {
    const int32_t first = enter_cluster(volume, cluster, &marks);
    if (first < 0) {
      result = -1;
      break;
    }
    for (int32_t s = 0; s < volume->sectors_per_cluster && done < length; ++s) {
      const int32_t count = std::min(length - done, volume->sector_size);
      visit(volume->image + sector_to_offset(volume, first + s), done, count);
      done += count;
    }
  }
  end_chain_marks(&marks);
  return result;
}

// The matching entry in the `sectors_per_cluster` sectors from `sector` on,
// or none. Every entry looked at counts against `entry_limit`; a sector past
// the image uses it up.
uint8_t* search_sectors(xdf_volume* volume, int32_t sector, int32_t* entry_limit,
                        const uint8_t* key, int32_t ignore_case) {
  const int32_t per_sector = volume->sector_size / xdf_dir_entry_size;
  int32_t left = *entry_limit;
  uint8_t* found = nullptr;
  for (int32_t s = 0; s < volume->sectors_per_cluster && left > 0 && found == nullptr; ++s) {
    if (sector + s >= volume->total_sectors) {
      left = 0;
      break;
    }
    uint8_t* entries = volume->image + sector_to_offset(volume, sector + s);
    for (int32_t e = 0; e < per_sector && left > 0; ++e, --left) {
      if (names_match(entries + e * xdf_dir_entry_size, key, ignore_case)) {
        found = entries + e * xdf_dir_entry_size;
        break;
      }
    }
  }
  *entry_limit = left;
  return found;
}

// The root directory is contiguous: its sectors one after another.
uint8_t* search_root(xdf_volume* volume, int32_t entry_limit, const uint8_t* key,
                     int32_t ignore_case) {
  for (int32_t sector = volume->root_start; entry_limit > 0;
       sector += volume->sectors_per_cluster) {
    uint8_t* entry = search_sectors(volume, sector, &entry_limit, key, ignore_case);
    if (entry != nullptr) return entry;
  }
  return nullptr;
}

// A subdirectory along its chain, up to its end, a broken link or a loop.
// An entry that ends the chain (below 2, or 0xFF0 and up) names no data
// cluster either, so cluster_to_sector ends the walk there too.
uint8_t* search_subdirectory(xdf_volume* volume, int32_t cluster, int32_t entry_limit,
                             const uint8_t* key, int32_t ignore_case) {
  chain_marks marks = {};
  if (begin_chain_marks(volume, &marks) != 0) return nullptr;
  uint8_t* found = nullptr;
  while (found == nullptr && entry_limit > 0) {
    const int32_t sector = cluster_to_sector(volume, cluster);
    if (sector < 0 || mark_entered(&marks, cluster)) break;
    found = search_sectors(volume, sector, &entry_limit, key, ignore_case);
    cluster = get_fat12_entry(volume, cluster);
  }
  end_chain_marks(&marks);
  return found;
}

}  // namespace

int32_t make_dir_name(uint8_t* key, const char* name) {
  std::memset(key, ' ', entry_name_size);
  key[entry_name_size] = 0;
  const char* p = name;
  for (int32_t i = 0; i < base_length && *p != '\0' && *p != '.'; ++i) {
    key[i] = static_cast<uint8_t>(*p++);
  }
  if (*p == '.') {
    ++p;
    for (int32_t i = 0; i < extension_length && *p != '\0'; ++i) {
      key[base_length + i] = static_cast<uint8_t>(*p++);
    }
  }
  if (key[0] == deleted_mark) key[0] = escaped_e5;
  return *p == '\0' ? 0 : -1;
}

uint8_t* find_dir_entry(xdf_volume* volume, int32_t dir_cluster, int32_t entry_limit,
                        const uint8_t* key, int32_t ignore_case) {
  if (volume->image == nullptr) return nullptr;
  if (dir_cluster < 2) return search_root(volume, entry_limit, key, ignore_case);
  return search_subdirectory(volume, dir_cluster, entry_limit, key, ignore_case);
}

int32_t get_file_size(xdf_volume* volume, const char* name, int32_t ignore_case) {
  const uint8_t* entry = find_root_file(volume, name, ignore_case);
  return entry == nullptr ? -1 : get_le32(entry + entry_file_size);
}

int32_t read_file_from_volume(xdf_volume* volume, const char* name, uint8_t* buffer,
                              int32_t capacity, int32_t ignore_case) {
  const uint8_t* entry = find_root_file(volume, name, ignore_case);
  if (entry == nullptr) return -1;
  const int32_t cluster = get_le16(entry + entry_first_cluster);
  const int32_t size = get_le32(entry + entry_file_size);
  if (size > capacity) {
    std::printf("file size error '%s' %d > %d\n", name, size, capacity);
    return -1;
  }
  if (size < capacity) {
    std::printf("file size mismatch '%s' %d != %d ... ignored\n", name, size, capacity);
  }
  return walk_chain(volume, cluster, size, [buffer](uint8_t* sector, int32_t done, int32_t count) {
    std::memcpy(buffer + done, sector, static_cast<size_t>(count));
  });
}

int32_t write_file_to_volume(xdf_volume* volume, const char* name, const uint8_t* data,
                             int32_t length, int32_t ignore_case) {
  const uint8_t* entry = find_root_file(volume, name, ignore_case);
  if (entry == nullptr) return -1;
  const int32_t cluster = get_le16(entry + entry_first_cluster);
  const int32_t size = get_le32(entry + entry_file_size);
  if (size < length) {
    std::printf("file size error '%s' %d < %d\n", name, size, length);
    return -1;
  }
  if (length < size) {
    std::printf("file size mismatch '%s' %d != %d ... ignored\n", name, size, length);
  }
  return walk_chain(volume, cluster, length, [data](uint8_t* sector, int32_t done, int32_t count) {
    std::memcpy(sector, data + done, static_cast<size_t>(count));
  });
}
