/*
 * Lays out FAT12 images byte by byte and makes the status file they carry. build_xdf gives each
 * file a root entry, links its clusters in both FAT copies and copies its content along the chain.
 * Positions come from the geometry alone; callers must keep entries and clusters within it, as
 * nothing checks them.
 */
#include "tests/xdf_builder.h"

#include <algorithm>
#include <cstring>

#include "common/common.h"

// The fields must agree: two FATs of 2 sectors from sector 1 put the root at 5, its 192 entries of
// 32 bytes fill 6 sectors, and data from 11 leaves 1221 clusters.
const fx_geometry geometry_1232 = {"1232 x 1024", 0x134000, 1024, 1232, 1, 2, 5,
                                   192,           11,       1,    1221, 8};
const fx_geometry geometry_720 = {"1440 x 512", 0xB4000, 512, 1440, 1, 3, 7, 112, 14, 2, 713, 9};
const fx_geometry geometry_640 = {"1280 x 512", 0xA0000, 512, 1280, 1, 2, 5, 112, 12, 2, 634, 8};
const fx_geometry all_geometries[3] = {geometry_1232, geometry_720, geometry_640};

size_t root_entry_at(const fx_geometry& g, int32_t index) {
  return static_cast<size_t>(g.root_start) * g.sector_size + 32 * static_cast<size_t>(index);
}

// Data clusters are numbered from 2, so cluster 2 lies at data_start.
size_t cluster_at(const fx_geometry& g, int32_t cluster) {
  return static_cast<size_t>(g.data_start + (cluster - 2) * g.sectors_per_cluster) * g.sector_size;
}

void put_fat12_entry(uint8_t* fat, int32_t cluster, int32_t value) {
  uint8_t* p = fat + cluster / 2 * 3;
  // Cluster 3 set to 0xFF8 puts 8 in the high half of byte 4 and 0xFF in byte 5; the masks keep
  // the neighbour's half.
  if (cluster % 2 == 0) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>((p[1] & 0xF0) | ((value >> 8) & 0x0F));
  } else {
    p[1] = static_cast<uint8_t>((p[1] & 0x0F) | ((value & 0x0F) << 4));
    p[2] = static_cast<uint8_t>(value >> 4);
  }
}

void set_fat_entry(bytes& image, const fx_geometry& g, int32_t cluster, int32_t value) {
  for (int32_t copy = 0; copy < 2; ++copy) {
    put_fat12_entry(image.data() + (g.fat_start + copy * g.fat_sectors) * g.sector_size, cluster,
                    value);
  }
}

bytes build_xdf(const fx_geometry& g, const std::vector<fx_file>& files) {
  bytes image(static_cast<size_t>(g.image_size), 0);
  for (size_t i = 0; i < static_cast<size_t>(g.sector_size); ++i)
    image[i] = static_cast<uint8_t>(i);
  image[0] = 0xEB;  // a boot sector the volume does not read
  set_fat_entry(image, g, 0, 0xFF0);
  set_fat_entry(image, g, 1, 0xFFF);
  int32_t next_entry = 0;
  for (const fx_file& file : files) {
    // An explicit entry does not advance the counter, so a caller mixing both kinds must avoid
    // collisions.
    const int32_t index = file.entry >= 0 ? file.entry : next_entry++;
    uint8_t* entry = image.data() + root_entry_at(g, index);
    std::memcpy(entry, file.name.data(), std::min<size_t>(file.name.size(), 11));
    entry[11] = file.attributes;
    put_le16(entry + 26, file.chain.empty() ? 0 : file.chain[0]);
    put_le32(entry + 28, static_cast<int32_t>(file.content.size()));
    size_t done = 0;
    for (size_t i = 0; i < file.chain.size(); ++i) {
      set_fat_entry(image, g, file.chain[i], i + 1 < file.chain.size() ? file.chain[i + 1] : 0xFFF);
      const size_t room = static_cast<size_t>(g.sector_size) * g.sectors_per_cluster;
      // Content beyond the chain is not stored, though the size field still counts it.
      const size_t count = std::min(room, file.content.size() - done);
      std::memcpy(image.data() + cluster_at(g, file.chain[i]), file.content.data() + done, count);
      done += count;
    }
  }
  return image;
}

std::vector<int32_t> spread_chain(const fx_geometry& g, int32_t size, int32_t first, int32_t step) {
  const int32_t per_cluster = g.sector_size * g.sectors_per_cluster;
  std::vector<int32_t> chain;
  for (int32_t done = 0, c = first; done < size; done += per_cluster, c += step)
    chain.push_back(c);
  return chain;
}

namespace {

bytes status_file(size_t size, bool corrected) {
  bytes content(size);
  // The shifted term makes each 256-byte block differ, so misplaced clusters show.
  for (size_t i = 0; i < size; ++i)
    content[i] = static_cast<uint8_t>(i * 13 + (i >> 8));
  for (int32_t i = 0; i < status_record_count; ++i) {
    for (int32_t v = 0; v < 3; ++v) {
      // A correction swaps the second and third values; the first stays.
      const int32_t from = corrected && v > 0 ? 3 - v : v;
      const size_t at = 18130 + 52 * static_cast<size_t>(i) + 4 * static_cast<size_t>(v);
      if (at + 4 <= size) put_be32(content.data() + at, expected_status[i][from]);
    }
  }
  return content;
}

}  // namespace

bytes newgame_bytes(size_t size) {
  return status_file(size, false);
}

bytes corrected_newgame_bytes(size_t size) {
  return status_file(size, true);
}
