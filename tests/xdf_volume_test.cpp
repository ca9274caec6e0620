// The XDF volume: geometries by size, FAT12 decoding, cluster arithmetic,
// saving and release.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "fixtures/fixtures.h"
#include "tests/read_fake.h"
#include "tests/support.h"
#include "tools/tesmar/tesmar.h"
#include "xdf/xdf.h"

namespace {

// A call's return value together with all it printed to stdout, so that a test can check the
// message, or its absence, along with the code.
struct opened {
  int32_t result;
  std::string out;
};

// Writes the file before the capture starts, so `out` holds just what the open call prints. Each
// call overwrites image.xdf, which lets a loop over cases share one directory. After a result of 0
// the caller has to release the volume with free_xdf_volume.
opened open_bytes(const scratch_dir& dir, const bytes& file, xdf_volume* volume,
                  int32_t image_offset = 0) {
  write_file(dir / "image.xdf", file);
  testing::internal::CaptureStdout();
  const int32_t result = open_xdf_volume(volume, (dir / "image.xdf").c_str(), image_offset);
  return {result, testing::internal::GetCapturedStdout()};
}

// Opens a copy of `file` from memory under the name "memory.xdf".
opened open_memory(const bytes& file, xdf_volume* volume, int32_t image_offset = 0) {
  // The extra byte keeps the request above zero: malloc(0) may return null, and a null image is a
  // different case from an image of size 0. The block is not freed here, as the call below takes
  // it over, even when it fails.
  uint8_t* image = static_cast<uint8_t*>(std::malloc(file.size() + 1));
  // data() of an empty vector may be null, which memcpy does not accept even for zero bytes.
  if (!file.empty()) std::memcpy(image, file.data(), file.size());
  testing::internal::CaptureStdout();
  const int32_t result = open_xdf_volume_from_memory(
      volume, "memory.xdf", image, static_cast<int32_t>(file.size()), image_offset);
  return {result, testing::internal::GetCapturedStdout()};
}

// The three formats as the format documents them, against the volume a
// file of each size opens as.
TEST(XdfVolume, ChoosesTheGeometryByFileSize) {
  // The numbers are literals, not taken from all_geometries, so a mistake in the builder's table
  // shows up here. They hang together: for 0xB4000, 80 * 2 * 9 = 1440 sectors of 512 bytes, 112
  // root entries of 32 bytes fill 7 sectors, data starts at 7 + 7 = 14, and (1440 - 14) / 2 gives
  // 713 clusters.
  const struct {
    int32_t image_size, cylinders, sectors_per_track, sector_size, total_sectors;
    int32_t fat_start, fat_sectors, root_start, root_entries, root_sectors;
    int32_t data_start, sectors_per_cluster, cluster_count;
  } documented[] = {
      {0x134000, 77, 8, 1024, 1232, 1, 2, 5, 192, 6, 11, 1, 1221},
      {0xB4000, 80, 9, 512, 1440, 1, 3, 7, 112, 7, 14, 2, 713},
      {0xA0000, 80, 8, 512, 1280, 1, 2, 5, 112, 7, 12, 2, 634},
  };
  for (const auto& d : documented) {
    const fx_geometry* g = nullptr;
    for (const fx_geometry& candidate : all_geometries) {
      if (candidate.image_size == d.image_size) g = &candidate;
    }
    // Stops the test before the loop body dereferences a null geometry.
    ASSERT_NE(g, nullptr) << d.image_size;
    scratch_dir dir;
    xdf_volume v = {};
    ASSERT_EQ(open_bytes(dir, build_xdf(*g, {}), &v).result, 0) << g->what;
    EXPECT_EQ(v.file_size, d.image_size);
    EXPECT_EQ(v.image_size, d.image_size);
    EXPECT_EQ(v.cylinders, d.cylinders);
    EXPECT_EQ(v.heads, 2);
    EXPECT_EQ(v.sectors_per_track, d.sectors_per_track);
    EXPECT_EQ(v.sector_size, d.sector_size);
    EXPECT_EQ(v.total_sectors, d.total_sectors);
    EXPECT_EQ(v.fat_start, d.fat_start);
    EXPECT_EQ(v.fat_sectors, d.fat_sectors);
    EXPECT_EQ(v.root_start, d.root_start);
    EXPECT_EQ(v.root_entries, d.root_entries);
    EXPECT_EQ(v.root_sectors, d.root_sectors);
    EXPECT_EQ(v.data_start, d.data_start);
    EXPECT_EQ(v.sectors_per_cluster, d.sectors_per_cluster);
    EXPECT_EQ(v.cluster_count, d.cluster_count);
    EXPECT_EQ(v.image_offset, 0);
    // Data clusters count from 2, so cluster 2 is the one at data_start. In the 720 format the
    // last, 714, starts at 14 + 712 * 2 = 1438 and ends with sector 1439.
    EXPECT_EQ(cluster_to_sector(&v, 2), d.data_start);
    // The last data cluster ends with the image's last sector.
    EXPECT_EQ(cluster_to_sector(&v, d.cluster_count + 1) + d.sectors_per_cluster, d.total_sectors);
    // Just 2 to cluster_count + 1 map to a sector: 0 and 1 have no data area, and cluster_count +
    // 2 is the first number past the end.
    for (int32_t cluster : {-1, 0, 1, d.cluster_count + 2, 0xFFF}) {
      EXPECT_EQ(cluster_to_sector(&v, cluster), -1) << cluster;
    }
    // Entries 0 and 1 can be read although they map to no sector, so the table's valid range
    // starts lower than that of cluster_to_sector. Both end at cluster_count + 1.
    EXPECT_EQ(get_fat12_entry(&v, 0), 0xFF0);
    EXPECT_EQ(get_fat12_entry(&v, 1), 0xFFF);
    EXPECT_EQ(get_fat12_entry(&v, d.cluster_count + 1), 0);
    EXPECT_EQ(get_fat12_entry(&v, -1), -1);
    EXPECT_EQ(get_fat12_entry(&v, d.cluster_count + 2), -1);
    // `false` because the record is a local variable: its buffers are released, the record itself
    // is not.
    free_xdf_volume(&v, false);
  }
}

TEST(XdfVolume, SectorPositionsAndDiskAddresses) {
  scratch_dir dir;
  xdf_volume v = {};
  ASSERT_EQ(open_bytes(dir, build_xdf(geometry_720, {}), &v).result, 0);
  EXPECT_EQ(cluster_to_sector(&v, 2), 14);
  // 14 * 512 = 7168, with no image offset to add.
  EXPECT_EQ(sector_to_offset(&v, 14), 7168);
  EXPECT_EQ(sector_to_offset(&v, 15), 7680);
  struct row {
    int32_t cluster, cylinder, head, record;
  };
  // 18 sectors a cylinder: cluster 3 starts at sector 16, head 1 record 8.
  const row rows[] = {{2, 0, 1, 6}, {3, 0, 1, 8}, {4, 1, 0, 1}, {714, 79, 1, 8}};
  // Cylinders and heads count from 0, records from 1. Cluster 4 is sector 14 + 2 * 2 = 18, the
  // first of cylinder 1. Cluster 714 is sector 1438 = 79 * 18 + 16, and 16 is past the 9 sectors
  // of head 0, so it is head 1, record 16 - 9 + 1 = 8.
  for (const row& r : rows) {
    // 0 is a valid cylinder and head, so the variables start at -1 to show that the call has set
    // them.
    int32_t c = -1, h = -1, rec = -1;
    EXPECT_EQ(cluster_to_chr(&v, r.cluster, &c, &h, &rec), 0);
    EXPECT_EQ(c, r.cylinder) << r.cluster;
    EXPECT_EQ(h, r.head) << r.cluster;
    EXPECT_EQ(rec, r.record) << r.cluster;
    int32_t remainder = -1;
    EXPECT_EQ(chr_to_cluster(&v, r.cylinder, r.head, r.record, &remainder), r.cluster);
    EXPECT_EQ(remainder, 0);
    // The remainder is optional: null is accepted and the cluster stays the same.
    EXPECT_EQ(chr_to_cluster(&v, r.cylinder, r.head, r.record, nullptr), r.cluster);
  }
  int32_t remainder = -1;
  // Sector 17 is 3 past the data start: 3 / 2 gives the second data cluster, number 3, and the
  // remainder 1 says it is that cluster's second sector.
  EXPECT_EQ(sector_to_cluster(&v, 17, &remainder), 3);
  EXPECT_EQ(remainder, 1);
  EXPECT_EQ(chr_to_cluster(&v, 0, 1, 9, &remainder), 3);  // the second sector of cluster 3
  EXPECT_EQ(remainder, 1);
  free_xdf_volume(&v, false);
}

TEST(XdfVolume, DecodesBothEntriesOfEachGroupAndTheOddLastOne) {
  scratch_dir dir;
  bytes image = build_xdf(geometry_1232, {});
  // Two groups of three bytes. In 03 40 00 the even entry is 0x03 plus the low half of 0x40 as its
  // top digit, 0x003; the odd one is the high half of 0x40 plus 0x00 above it, 0x004.
  const uint8_t head[] = {0xF0, 0xFF, 0xFF, 0x03, 0x40, 0x00};
  // Byte 1024 is sector 1, where the first FAT copy starts. The second copy stays as built, so the
  // values expected below can come from the first copy alone.
  std::memcpy(image.data() + 1024, head, sizeof head);
  // 1223 entries: the last, 1222, is the even entry of bytes 1833 and 1834.
  image[1024 + 1833] = 0x34;
  image[1024 + 1834] = 0xA2;  // its high half belongs to entry 1223, outside the table
  // Decoding a whole last group would give entry 1223 the value 0x77A. The table has to end at
  // 1222, whose own value takes just the low half of 0xA2: 0x234.
  image[1024 + 1835] = 0x77;
  xdf_volume v = {};
  ASSERT_EQ(open_bytes(dir, image, &v).result, 0);
  EXPECT_EQ(v.fat[0], 0xFF0);
  EXPECT_EQ(v.fat[1], 0xFFF);
  EXPECT_EQ(v.fat[2], 0x003);
  EXPECT_EQ(v.fat[3], 0x004);
  EXPECT_EQ(get_fat12_entry(&v, 1222), 0x234);
  EXPECT_EQ(get_fat12_entry(&v, 1223), -1);
  free_xdf_volume(&v, false);
}

TEST(XdfVolume, DecodingChecksTheRoomOfTheFatCopy) {
  // A hand-made volume of 128 sectors of 512 bytes: 123 data clusters, so the
  // table needs 125 entries and one FAT sector holds 341.
  bytes image(128 * 512, 0);
  // Entries 0xFF8, 0xFFF, 0x003 and 0xFFF: cluster 2 leads to cluster 3, which ends the chain.
  const uint8_t head[] = {0xF8, 0xFF, 0xFF, 0x03, 0xF0, 0xFF};
  std::memcpy(image.data() + 512, head, sizeof head);
  struct row {
    int32_t fat_start, fat_sectors;
    int32_t result;
    const char* out;
  };
  // A FAT with too few sectors for the table is reported with a line, while a copy that lies
  // outside the image fails silently. Sector 128 starts at byte 65536, exactly the file's size.
  const row rows[] = {
      {1, 1, 0, ""},
      {1, 0, -1, "can't calculate FAT size\n"},
      {128, 1, -1, ""},  // the copy would lie past the image
      {-1, 1, -1, ""},
  };
  for (const row& r : rows) {
    xdf_volume v = {};
    // The volume borrows the vector's bytes here, so it must not go to free_xdf_volume, which
    // would release them. The loop frees just the decoded table.
    v.image = image.data();
    v.file_size = static_cast<int32_t>(image.size());
    v.sector_size = 512;
    v.total_sectors = 128;
    v.data_start = 5;
    v.sectors_per_cluster = 1;
    v.fat_start = r.fat_start;
    v.fat_sectors = r.fat_sectors;
    testing::internal::CaptureStdout();
    EXPECT_EQ(decode_fat12(&v), r.result) << r.fat_start << " " << r.fat_sectors;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), r.out);
    // The count, 128 - 5, is stored in the failing rows too, so a filled cluster_count does not
    // prove that decoding succeeded.
    EXPECT_EQ(v.cluster_count, 123);
    if (r.result == 0) {
      EXPECT_EQ(get_fat12_entry(&v, 2), 0x003);
      EXPECT_EQ(get_fat12_entry(&v, 3), 0xFFF);
      // 123 clusters plus the two reserved entries make 125, numbered 0 to 124.
      EXPECT_EQ(get_fat12_entry(&v, 124), 0);
      EXPECT_EQ(get_fat12_entry(&v, 125), -1);
    }
    std::free(v.fat);
  }
  // A zeroed record has no image and no sectors per cluster; it has to be refused before either is
  // used.
  xdf_volume none = {};
  EXPECT_EQ(decode_fat12(&none), -1);
  EXPECT_EQ(decode_fat12(nullptr), -1);
}

// One FAT sector of 512 bytes holds 341 entries: 339 data clusters fit, 340
// do not. A FAT copy ending with the file's last byte is still inside it.
TEST(XdfVolume, TheRoomCheckAtItsBoundary) {
  struct row {
    int32_t total_sectors;
    int32_t fat_start;
    int32_t result;
    const char* out;
  };
  // 339 clusters need 341 entries, which take 512 bytes (511.5 rounded up). One cluster more needs
  // 342 entries and 513 bytes, so the sector is one byte short.
  const row rows[] = {
      {5 + 339, 1, 0, ""},
      {5 + 340, 1, -1, "can't calculate FAT size\n"},
      {5 + 339, 5 + 339 - 1, 0, ""},  // the copy in the file's last sector
      {5 + 339, 5 + 339, -1, ""},     // one sector further: past the file
  };
  for (const row& r : rows) {
    bytes image(static_cast<size_t>(r.total_sectors) * 512, 0);
    // The last row's fat_start equals total_sectors, which is outside the vector. The remainder
    // turns it into sector 0, so the test's own writes stay in bounds while decode_fat12 still
    // gets the sector past the end.
    uint8_t* fat = image.data() + static_cast<size_t>(r.fat_start % r.total_sectors) * 512;
    put_fat12_entry(fat, 0, 0xFF8);
    // Entry 340 is even and starts at byte 340 * 3 / 2 = 510, so it uses the sector's last two
    // bytes. Reading it back proves that decoding reaches the very end.
    put_fat12_entry(fat, 340, 0xABC);  // the last entry of the sector
    xdf_volume v = {};
    v.image = image.data();
    v.file_size = static_cast<int32_t>(image.size());
    v.sector_size = 512;
    v.total_sectors = r.total_sectors;
    v.data_start = 5;
    v.sectors_per_cluster = 1;
    v.fat_start = r.fat_start;
    v.fat_sectors = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(decode_fat12(&v), r.result) << r.total_sectors << " " << r.fat_start;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), r.out);
    if (r.result == 0) {
      EXPECT_EQ(get_fat12_entry(&v, 0), 0xFF8);
      EXPECT_EQ(get_fat12_entry(&v, 340), 0xABC);
      EXPECT_EQ(get_fat12_entry(&v, 341), -1);
    }
    std::free(v.fat);
  }
}

// decode_fat12 takes the geometry as it finds it in the record: a FAT at
// sector 0 and a volume without data clusters are geometries too; no
// sectors per cluster is none.
TEST(XdfVolume, DecodingOddGeometries) {
  bytes image(16 * 512, 0);
  const uint8_t head[] = {0xF8, 0xFF, 0xFF};
  std::memcpy(image.data(), head, sizeof head);
  struct row {
    int32_t fat_start, data_start, sectors_per_cluster;
    int32_t result, cluster_count;
  };
  // 16 - 5 leaves 11 clusters. A data start of 16 leaves none, yet entries 0 and 1 still decode
  // and entry 2 is the first refused. Zero sectors per cluster cannot be divided by, so it fails
  // with a count of 0.
  const row rows[] = {
      {0, 5, 1, 0, 11},
      {0, 16, 1, 0, 0},
      {0, 5, 0, -1, 0},
  };
  for (const row& r : rows) {
    xdf_volume v = {};
    v.image = image.data();
    v.file_size = static_cast<int32_t>(image.size());
    v.sector_size = 512;
    v.total_sectors = 16;
    v.fat_start = r.fat_start;
    v.fat_sectors = 1;
    v.data_start = r.data_start;
    v.sectors_per_cluster = r.sectors_per_cluster;
    EXPECT_EQ(decode_fat12(&v), r.result) << r.data_start << " " << r.sectors_per_cluster;
    EXPECT_EQ(v.cluster_count, r.cluster_count);
    if (r.result == 0) {
      EXPECT_EQ(get_fat12_entry(&v, 0), 0xFF8);
      EXPECT_EQ(get_fat12_entry(&v, 1), 0xFFF);
      EXPECT_EQ(get_fat12_entry(&v, r.cluster_count + 2), -1);
    }
    std::free(v.fat);
  }
}

// A record handed in dirty is zeroed before it is filled.
TEST(XdfVolume, OpensIntoADirtyRecord) {
  scratch_dir dir;
  xdf_volume* v = static_cast<xdf_volume*>(std::malloc(sizeof(xdf_volume)));
  ASSERT_NE(v, nullptr);
  // The fill turns the image and table pointers into garbage, so opening must not free what it
  // finds in the record. It follows that a volume still open has to be released before its record
  // is opened into again, or its buffers are lost.
  std::memset(v, 0xAB, sizeof *v);
  ASSERT_EQ(open_bytes(dir, build_xdf(geometry_720, {}), v).result, 0);
  EXPECT_EQ(v->cluster_count, 713);
  EXPECT_EQ(v->image_offset, 0);
  EXPECT_EQ(decode_fat12(v), 0);  // decoded again: the old table is released
  EXPECT_EQ(get_fat12_entry(v, 1), 0xFFF);
  // `true` releases the record along with its buffers, so it is for records from malloc or calloc.
  // A null record is accepted with either flag.
  free_xdf_volume(v, true);
  free_xdf_volume(nullptr, true);
  free_xdf_volume(nullptr, false);
  EXPECT_EQ(open_xdf_volume(nullptr, (dir / "image.xdf").c_str(), 0), -1);
}

TEST(XdfVolume, OpenFailuresNameThePathAndLeaveTheVolumeZeroed) {
  scratch_dir dir;
  const std::string path = dir / "image.xdf";
  struct row {
    bytes file;
    int32_t image_offset;
    std::string out;
  };
  // The offset is taken from the file size before the format is chosen: 0x134000 less 512 fits no
  // format. In the last row the sum does work out, 0x134000 - 512 + 512, so the negative offset
  // itself has to be what refuses it.
  const std::vector<row> rows = {
      {{}, 0, "read error '" + path + "'\n"},
      {bytes(0xB4000 + 1), 0, "unsupported image '" + path + "'\n"},
      {bytes(0xA0000 - 1), 0, "unsupported image '" + path + "'\n"},
      {bytes(512), 0, "unsupported image '" + path + "'\n"},
      {bytes(0x134000), 512, "unsupported image '" + path + "'\n"},
      {bytes(0x134000), -512, "unsupported image '" + path + "'\n"},
      {bytes(0x134000 - 512), -512,
       "unsupported image '" + path + "'\n"},  // no image before the file
  };
  const xdf_volume zero = {};
  for (const row& r : rows) {
    xdf_volume v = {};
    // A value that is not zero beforehand, so the comparison below shows that the failure cleared
    // the record.
    v.file_size = 99;
    const opened o = open_bytes(dir, r.file, &v, r.image_offset);
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.out, r.out);
    EXPECT_EQ(std::memcmp(&v, &zero, sizeof v), 0);
    free_xdf_volume(&v, false);  // a zeroed volume may be released again
  }
  xdf_volume v = {};
  testing::internal::CaptureStdout();
  // A missing file fails at the open and a directory at the read, hence the two different messages
  // below.
  EXPECT_EQ(open_xdf_volume(&v, (dir / "missing.xdf").c_str(), 0), -1);
  EXPECT_EQ(open_xdf_volume(&v, dir.path.c_str(), 0), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "open error '" + (dir / "missing.xdf") + "'\nread error '" + dir.path + "'\n");
}

// From memory the volume is the one the file gives, over the very bytes
// handed in.
TEST(XdfVolume, OpensFromMemoryAsFromTheFile) {
  bytes prefix(512, 0x11);
  // Each geometry is opened both at the start of the file and behind a 512-byte prefix, from the
  // file and from memory.
  for (const fx_geometry& g : all_geometries) {
    for (int32_t image_offset : {0, 512}) {
      bytes file = build_xdf(g, {{"NEWGAME X  ", newgame_bytes(), {7, 3, 9}}});
      if (image_offset > 0) file.insert(file.begin(), prefix.begin(), prefix.end());
      scratch_dir dir;
      xdf_volume from_file = {};
      ASSERT_EQ(open_bytes(dir, file, &from_file, image_offset).result, 0) << g.what;
      xdf_volume v = {};
      const opened o = open_memory(file, &v, image_offset);
      ASSERT_EQ(o.result, 0) << g.what << " " << image_offset;
      EXPECT_EQ(o.out, "");
      // The two volumes own separate buffers, so the pointers are set equal before the records are
      // compared byte by byte. `same` is a shallow copy and must not be released.
      xdf_volume same = from_file;
      same.image = v.image;
      same.fat = v.fat;
      EXPECT_EQ(std::memcmp(&v, &same, sizeof v), 0) << g.what << " " << image_offset;
      // `image` points at the file's first byte, prefix included. The offset is added when a
      // position is computed, not to the pointer.
      EXPECT_EQ(std::memcmp(v.image, file.data(), file.size()), 0);
      // The table has one int32_t for each cluster and two more for the reserved entries 0 and 1.
      EXPECT_EQ(std::memcmp(v.fat, from_file.fat, (v.cluster_count + 2) * sizeof(int32_t)), 0);
      // Three clusters of 1024 bytes could hold 3072 bytes at most, so the size reported cannot
      // come from the length of the chain.
      EXPECT_EQ(get_file_size(&v, "newgame.x", 1), 47526);
      EXPECT_EQ(save_xdf_volume(&v, (dir / "copy.xdf").c_str()), 0);
      EXPECT_EQ(read_file(dir / "copy.xdf"), file);
      free_xdf_volume(&v, false);
      free_xdf_volume(&from_file, false);
    }
  }
}

// The bytes are the volume's from the call on: a failure releases them
// (the leak check of the sanitizer builds sees any that stay) and prints
// the file's line with the name given.
TEST(XdfVolume, OpenFromMemoryFailures) {
  struct row {
    size_t size;
    int32_t image_offset;
    const char* out;
  };
  // Size 0 is an unsupported image here, whereas an empty file opened by its path is a read error.
  const row rows[] = {
      {0, 0, "unsupported image 'memory.xdf'\n"},
      {0xB4000 + 1, 0, "unsupported image 'memory.xdf'\n"},
      {0xA0000 - 1, 0, "unsupported image 'memory.xdf'\n"},
      {0x134000, 512, "unsupported image 'memory.xdf'\n"},
      {0x134000 - 512, -512, "unsupported image 'memory.xdf'\n"},
  };
  const xdf_volume zero = {};
  for (const row& r : rows) {
    xdf_volume v = {};
    v.file_size = 99;
    const opened o = open_memory(bytes(r.size), &v, r.image_offset);
    EXPECT_EQ(o.result, -1) << r.size;
    EXPECT_EQ(o.out, r.out) << r.size;
    EXPECT_EQ(std::memcmp(&v, &zero, sizeof v), 0) << r.size;
  }
  // Without a record or bytes there is nothing to open, and nothing printed.
  const opened none = open_memory(build_xdf(geometry_640, {}), nullptr);
  // open_memory keeps no pointer to its block, so the call has to release it even when there is no
  // record to store it in.
  EXPECT_EQ(none.result, -1);
  EXPECT_EQ(none.out, "");
  xdf_volume v = {};
  v.file_size = 99;
  testing::internal::CaptureStdout();
  // The size is a supported one, so it is the null image that is refused. The record is zeroed all
  // the same.
  EXPECT_EQ(open_xdf_volume_from_memory(&v, "memory.xdf", nullptr, 0xA0000, 0), -1);
  EXPECT_EQ(std::memcmp(&v, &zero, sizeof v), 0);
  v.file_size = 99;
  // A real block goes with the impossible size, so there is something to release. Unlike the sizes
  // in the rows above, a negative one prints nothing.
  uint8_t* negative = static_cast<uint8_t*>(std::malloc(16));
  EXPECT_EQ(open_xdf_volume_from_memory(&v, "memory.xdf", negative, -1, 0), -1);
  EXPECT_EQ(std::memcmp(&v, &zero, sizeof v), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(XdfVolume, AnOffsetMovesEverySectorAndIsSavedBack) {
  scratch_dir dir;
  bytes file(512, 0x11);
  const bytes image = build_xdf(geometry_1232, {{"NEWGAME X  ", newgame_bytes(), {7, 3, 9}}});
  file.insert(file.end(), image.begin(), image.end());
  ASSERT_EQ(file.size(), 1262080u);
  xdf_volume v = {};
  ASSERT_EQ(open_bytes(dir, file, &v, 512).result, 0);
  EXPECT_EQ(v.cluster_count, 1221);
  // Sector 11 is the first data sector, at byte 11776 of the file rather than 11264.
  EXPECT_EQ(sector_to_offset(&v, 11), 512 + 11 * 1024);
  // The chain runs 7, 3, 9 and then the end mark, so following it needs the table: the clusters
  // are neither adjacent nor in rising order.
  EXPECT_EQ(get_fat12_entry(&v, 7), 3);
  EXPECT_EQ(get_fat12_entry(&v, 9), 0xFFF);
  EXPECT_EQ(get_file_size(&v, "newgame.x", 1), tesmar_status_file_size);
  EXPECT_EQ(save_xdf_volume(&v, (dir / "copy.xdf").c_str()), 0);
  EXPECT_EQ(read_file(dir / "copy.xdf"), file);
  free_xdf_volume(&v, false);
}

TEST(XdfVolume, SaveFailsWithoutTouchingTheFile) {
  scratch_dir dir;
  xdf_volume v = {};
  ASSERT_EQ(open_bytes(dir, build_xdf(geometry_640, {}), &v).result, 0);
  make_dir(dir / "folder");
  testing::internal::CaptureStdout();
  EXPECT_EQ(save_xdf_volume(&v, (dir / "folder").c_str()), -1);
  EXPECT_EQ(save_xdf_volume(&v, (dir / "none/x.xdf").c_str()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "open error '" + (dir / "folder") + "'\nopen error '" + (dir / "none/x.xdf") + "'\n");
  // Neither failure leaves a partial file behind or creates the missing directory "none".
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"folder", "image.xdf"}));
  // A volume without an image has nothing to write, which is reported as a write error, not an
  // open error.
  xdf_volume empty = {};
  testing::internal::CaptureStdout();
  EXPECT_EQ(save_xdf_volume(&empty, (dir / "empty.xdf").c_str()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "write error '" + (dir / "empty.xdf") + "'\n");
  // The copy hands v's buffers to a record on the heap. From here on v must not be released as
  // well, or the buffers would be freed twice.
  xdf_volume* owned = static_cast<xdf_volume*>(std::calloc(1, sizeof(xdf_volume)));
  *owned = v;
  free_xdf_volume(owned, true);
}

// The size alone decides the format, so a file of any other size is refused
// with its line before a byte of it is read, however large it is.
TEST(XdfVolume, AFileOfNoSupportedSizeIsRefusedUnread) {
  scratch_dir dir;
  const std::string path = dir / "image.xdf";
  const struct {
    int64_t size;
    int32_t image_offset;
  } rows[] = {{1, 0}, {0xA0000 - 1, 0}, {0xB4000 + 1, 0}, {0x134000, 512}, {int64_t{INT32_MAX}, 0}};
  for (const auto& r : rows) {
    write_file(path, {});
    // Sets the size without the test building the contents, which for the last row would be a
    // buffer of 2 GiB less one byte.
    std::filesystem::resize_file(to_path(path), static_cast<uintmax_t>(r.size));
    changing_reads counted;
    const file_ops ops = changing_ops(&counted);
    xdf_volume v = {};
    testing::internal::CaptureStdout();
    EXPECT_EQ(open_xdf_volume_using(&ops, &v, path.c_str(), r.image_offset), -1) << r.size;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "unsupported image '" + path + "'\n")
        << r.size;
    // The refusal has to come from the size alone, before the first read.
    EXPECT_EQ(counted.reads, 0) << r.size;
    EXPECT_EQ(v.image, nullptr);
  }
  write_file(path, build_xdf(geometry_640, {}));
  changing_reads counted;
  const file_ops ops = changing_ops(&counted);
  xdf_volume v = {};
  ASSERT_EQ(open_xdf_volume_using(&ops, &v, path.c_str(), 0), 0);
  // The counterpart to the zero above: with a supported size the same counter does rise, so it
  // really sees the reads.
  EXPECT_GT(counted.reads, 0);
  free_xdf_volume(&v, false);
}

// A file that changes while it is read is a read error, whatever the
// changed bytes hold: a size no format has is not reported as such.
TEST(XdfVolume, AFileChangedWhileItIsReadIsAReadError) {
#ifdef _WIN32
  GTEST_SKIP() << "the input is shared for reading only: no other program can change it";
#endif
  scratch_dir dir;
  const std::string path = dir / "image.xdf";
  const bytes image = build_xdf(geometry_640, {});
  const struct {
    const char* what;
    std::function<void()> change;
  } changes[] = {
      {"cut to a byte", [&] { write_file(path, bytes(1, 0)); }},
      {"grown by a byte", [&] { write_file_in_place(path, bytes(image.size() + 1, 0)); }},
      {"its FAT rewritten", [&] { write_file_in_place(path, bytes(4096, 0xFF)); }},
  };
  for (const auto& c : changes) {
    // Restores the whole image, since the change made in the previous round left the file altered.
    write_file(path, image);
    changing_reads state;
    state.change_at = 1;
    // The lambda refers to `c` and `path`, and `ops` to `state`, so all of them have to live until
    // the open returns.
    state.change = [&] { change_file_visibly(path, c.change); };
    const file_ops ops = changing_ops(&state);
    xdf_volume v = {};
    testing::internal::CaptureStdout();
    EXPECT_EQ(open_xdf_volume_using(&ops, &v, path.c_str(), 0), -1) << c.what;
    // The grown file has 0xA0001 bytes, a size no format has, yet the change is what gets
    // reported.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "read error '" + path + "'\n") << c.what;
    // With no image left in the record, the loop has nothing to release.
    EXPECT_EQ(v.image, nullptr) << c.what;
  }
}

}  // namespace
