// Directory look-up and file transfer along cluster chains.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "common/common.h"
#include "fixtures/fixtures.h"
#include "tests/support.h"
#include "tools/tesmar/tesmar.h"
#include "xdf/xdf.h"

namespace {

// A volume opened from built bytes, released at the end of the test.
struct volume_from {
  // The image goes through a real file, as the opener takes a path. What it prints is captured and
  // dropped, so a test that captures later sees only the lines of its own calls; the return value
  // stays in `result` for the test to check.
  volume_from(const bytes& image) {
    write_file(dir / "image.xdf", image);
    testing::internal::CaptureStdout();
    result = open_xdf_volume(&volume, (dir / "image.xdf").c_str(), 0);
    testing::internal::GetCapturedStdout();
  }
  // Runs before the members are destroyed, so the scratch directory still exists while the volume
  // is released.
  ~volume_from() {
    free_xdf_volume(&volume, false);
  }
  scratch_dir dir;
  xdf_volume volume = {};
  int32_t result = -1;
  // A copy of the volume's bytes in memory, so one taken before a write can be compared with one
  // taken after it.
  bytes image() const {
    return bytes(volume.image, volume.image + volume.file_size);
  }
};

TEST(DirName, BuildsTheEightDotThreeKey) {
  struct row {
    const char* name;
    const char* key;  // 11 characters
    int32_t result;
  };
  // The name splits at its first dot: "name.t.x" gives the extension "t.x". Each part is padded
  // with blanks, and letters keep their case. A part that is too long returns -1 but still leaves
  // a cut key: an overlong base blanks the extension, an overlong extension keeps its first three
  // characters. A leading 0xE5 becomes 0x05, because FAT marks deleted entries with 0xE5.
  const row rows[] = {
      {"newgame.x", "newgame x  ", 0},
      {"NEWGAME.X", "NEWGAME X  ", 0},
      {"name.t.x", "name    t.x", 0},
      {".x", "        x  ", 0},
      {"", "           ", 0},
      {"name.", "name       ", 0},
      {"name", "name       ", 0},
      {"abcdefgh.txt", "abcdefghtxt", 0},
      {"verylongname.x", "verylong   ", -1},
      {"name.text", "name    tex", -1},
      {"abcdefghi", "abcdefgh   ", -1},
      {"\xE5"
       "bc.d",
       "\x05"
       "bc     d  ",
       0},
      {"\xE5"
       "bcdefghij",
       "\x05"
       "bcdefgh   ",
       -1},
  };
  for (const row& r : rows) {
    uint8_t key[12];
    // The filler makes any byte that make_dir_name leaves unset show up, the closing zero in
    // key[11] included.
    std::memset(key, 0xAA, sizeof key);
    EXPECT_EQ(make_dir_name(key, r.name), r.result) << r.name;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 11), r.key) << r.name;
    EXPECT_EQ(key[11], 0);
  }
}

TEST(DirLookup, FindsNamesWithAndWithoutRegardToCase) {
  // The size field is 32 bits: BIG.X holds more than 64 KiB, its size a
  // different value in each of the field's low three bytes.
  constexpr int32_t big_size = 0x012345;
  std::vector<int32_t> big_chain;
  // 0x012345 is 74565 bytes, which rounds up to 73 clusters of 1024: 4 to 76, clear of clusters 2
  // and 3 used by the small files.
  for (int32_t cluster = 4; cluster < 4 + (big_size + 1023) / 1024; ++cluster)
    big_chain.push_back(cluster);
  volume_from v(build_xdf(geometry_1232, {{"NEWGAME X  ", bytes(10, 1), {2}},
                                          {"other   dat", bytes(10, 2), {3}},
                                          {"BIG     X  ", bytes(big_size, 3), big_chain}}));
  ASSERT_EQ(v.result, 0);
  struct row {
    const char* name;
    int32_t ignore_case;
    int32_t size;
    std::string out;
  };
  // "other   dat" is stored in lower case, so OTHER.DAT matches it only with case ignored: folding
  // has to cover the stored name as well as the one asked for. A name that does not fit the key
  // gets its own line instead of "can't find".
  const row rows[] = {
      {"NEWGAME.X", 0, 10, ""},
      {"newgame.x", 1, 10, ""},
      {"NewGame.X", 1, 10, ""},
      {"newgame.x", 0, -1, "can't find 'newgame.x'\n"},
      {"OTHER.DAT", 1, 10, ""},
      {"OTHER.DAT", 0, -1, "can't find 'OTHER.DAT'\n"},
      {"big.x", 1, big_size, ""},
      {"missing", 1, -1, "can't find 'missing'\n"},
      {"verylongname.x", 1, -1, "illegal filename 'verylongname.x'\n"},
  };
  for (const row& r : rows) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(get_file_size(&v.volume, r.name, r.ignore_case), r.size) << r.name;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), r.out) << r.name;
  }
}

// All eleven characters of a name count: a decoy entry that differs from
// the key in one position only comes first in the directory and must not
// match. With case ignored, only the letters A to Z fold.
TEST(DirLookup, ComparesAllElevenCharacters) {
  const std::string key = "AZ@[`{MNOPQ";  // from the name "AZ@[`{MN.OPQ"
  for (size_t at = 0; at < key.size(); ++at) {
    for (const bool case_flip : {false, true}) {
      // Flipping bit 0x20 turns A into a, but also @ into ` and [ into {. These are the neighbours
      // of the letter ranges, which a comparison that simply ignored that bit would wrongly take
      // as equal. The other decoy, '_', equals no character of the key.
      std::string decoy = key;
      decoy[at] = case_flip ? static_cast<char>(decoy[at] ^ 0x20) : '_';
      const bool letter = key[at] >= 'A' && key[at] <= 'Z';
      volume_from v(
          build_xdf(geometry_1232, {{decoy, bytes(11, 1), {2}}, {key, bytes(22, 2), {3}}}));
      ASSERT_EQ(v.result, 0);
      testing::internal::CaptureStdout();
      EXPECT_EQ(get_file_size(&v.volume, "AZ@[`{MN.OPQ", 0), 22) << decoy;
      // The sizes tell which entry was found: 11 is the decoy, 22 the real one. The decoy may win
      // only when the changed position is a letter, its case is flipped and case is ignored.
      EXPECT_EQ(get_file_size(&v.volume, "AZ@[`{MN.OPQ", 1), case_flip && letter ? 11 : 22)
          << decoy;
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
  }
}

// The limit counts single entries, also across the sectors of a cluster and
// from one cluster to the next: the first entry of a sector is compared with
// one entry of the limit left.
TEST(DirLookup, TheLimitReachesTheFirstEntryOfTheNextSector) {
  for (const fx_geometry& g : all_geometries) {
    const int32_t per_sector = g.sector_size / 32;
    // With 1024-byte sectors these are entries 32 and 64, with 512-byte sectors 16 and 32: the
    // first entries of the root's second and third sectors.
    for (const int32_t index : {per_sector, 2 * per_sector}) {
      fx_file file{"EDGE    X  ", bytes(5, 1), {2}, index};
      volume_from v(build_xdf(g, {file}));
      uint8_t key[12];
      make_dir_name(key, "EDGE.X");
      // Entry `index` is number index + 1 in the count, so that limit just reaches it, and a limit
      // of `index` stops at the last entry of the sector before.
      EXPECT_EQ(find_dir_entry(&v.volume, 0, index + 1, key, 0),
                v.volume.image + root_entry_at(g, index))
          << g.what << " " << index;
      EXPECT_EQ(find_dir_entry(&v.volume, 0, index, key, 0), nullptr) << g.what << " " << index;
    }
  }
}

TEST(DirLookup, SearchesExactlyTheRootEntries) {
  for (const fx_geometry& g : all_geometries) {
    // All root entries before this one are zero, so the search has to pass over empty entries and
    // not stop at the first.
    fx_file last{"LAST    X  ", bytes(4, 9), {2}, g.root_entries - 1};
    bytes image = build_xdf(g, {last});
    // An entry just after the root directory is never reached.
    std::memcpy(image.data() + root_entry_at(g, g.root_entries), "AFTER   X  ", 11);
    // The extra name sits where the data area begins, at the first byte of cluster 2. A search
    // that went one entry too far would find it.
    volume_from v(image);
    ASSERT_EQ(v.result, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(get_file_size(&v.volume, "last.x", 1), 4) << g.what;
    EXPECT_EQ(get_file_size(&v.volume, "after.x", 1), -1) << g.what;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "can't find 'after.x'\n");
    uint8_t key[12];
    make_dir_name(key, "LAST.X");
    // One entry short of the root's length misses the last entry. The next call starts at cluster
    // 1, which must lead to the root just as 0 does.
    EXPECT_EQ(find_dir_entry(&v.volume, 0, g.root_entries - 1, key, 0), nullptr);
    EXPECT_NE(find_dir_entry(&v.volume, 1, g.root_entries, key, 0), nullptr);
    // A limit beyond the image ends at its last sector.
    make_dir_name(key, "NOWHERE");
    EXPECT_EQ(find_dir_entry(&v.volume, 0, INT32_MAX, key, 0), nullptr);
  }
}

TEST(DirLookup, FollowsASubdirectoryChainAndStopsAtALoop) {
  const fx_geometry& g = geometry_720;
  bytes image = build_xdf(g, {});
  // A subdirectory in clusters 10 -> 12; its 33rd entry lies in cluster 12.
  set_fat_entry(image, g, 10, 12);
  set_fat_entry(image, g, 12, 0xFFF);
  // A cluster of this geometry is 1024 bytes, or 32 entries, so byte 32 of cluster 12 is the 34th
  // entry of the subdirectory. That is why a limit of 33 misses it and 34 finds it.
  std::memcpy(image.data() + cluster_at(g, 12) + 32, "INNER   TXT", 11);
  // Copied after INNER is in place, so the two images differ only in the link from cluster 12,
  // which here leads back to 10.
  bytes looped = image;
  set_fat_entry(looped, g, 12, 10);
  volume_from v(image);
  volume_from loop(looped);
  uint8_t key[12];
  make_dir_name(key, "inner.txt");
  uint8_t* found = find_dir_entry(&v.volume, 10, 1000, key, 1);
  EXPECT_EQ(found, v.volume.image + cluster_at(g, 12) + 32);
  EXPECT_EQ(find_dir_entry(&v.volume, 10, 33, key, 1), nullptr);  // the limit counts entries
  EXPECT_EQ(find_dir_entry(&v.volume, 10, 34, key, 1), found);
  // An entry in the first cluster ends the walk there; the first entry of
  // the second cluster is the 33rd looked at.
  std::memcpy(image.data() + cluster_at(g, 10) + 5 * 32, "OUTER   TXT", 11);
  // Only volumes opened from here on hold these two names; `v` and `loop` were built from the
  // earlier bytes.
  std::memcpy(image.data() + cluster_at(g, 12), "SECOND  TXT", 11);
  volume_from both(image);
  make_dir_name(key, "outer.txt");
  EXPECT_EQ(find_dir_entry(&both.volume, 10, 1000, key, 1),
            both.volume.image + cluster_at(g, 10) + 5 * 32);
  make_dir_name(key, "second.txt");
  EXPECT_EQ(find_dir_entry(&both.volume, 10, 33, key, 1), both.volume.image + cluster_at(g, 12));
  EXPECT_EQ(find_dir_entry(&both.volume, 10, 32, key, 1), nullptr);
  make_dir_name(key, "none");
  // The data clusters end at 714 here, so a start at 2000 has no sector to read and the search
  // returns null.
  EXPECT_EQ(find_dir_entry(&v.volume, 2000, 10, key, 1), nullptr);
  // A subdirectory whose chain goes on at cluster 2, the first data cluster.
  bytes to_two = image;
  set_fat_entry(to_two, g, 12, 2);
  set_fat_entry(to_two, g, 2, 0xFFF);
  std::memcpy(to_two.data() + cluster_at(g, 2), "TWO     TXT", 11);
  volume_from two(to_two);
  make_dir_name(key, "two.txt");
  EXPECT_EQ(find_dir_entry(&two.volume, 10, 1000, key, 1), two.volume.image + cluster_at(g, 2));
  make_dir_name(key, "none");
  // A start at the root and one at a cluster both have to return null here without touching the
  // null image.
  xdf_volume zeroed = {};  // no image: nothing to walk, however large the limit
  EXPECT_EQ(find_dir_entry(&zeroed, 0, 10, key, 1), nullptr);
  EXPECT_EQ(find_dir_entry(&zeroed, 10, 10, key, 1), nullptr);
  // Without a bound of its own the walk around the loop would only end when
  // the limit runs out, after 2^31 entries; with it, when the chain comes
  // back to a cluster it has passed.
  const auto started = std::chrono::steady_clock::now();
  // The key still holds "none", which no entry has, so the walk cannot end early on a match and
  // has to meet the loop.
  EXPECT_EQ(find_dir_entry(&loop.volume, 10, INT32_MAX, key, 1), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

// A subdirectory chain through every data cluster, its entry in the last one,
// is walked to its end: the bound of the walk is no tighter than the disk.
TEST(DirLookup, ASubdirectoryMayFillEveryCluster) {
  for (const fx_geometry& g : all_geometries) {
    bytes image = build_xdf(g, {});
    // Numbering starts at 2, so the last data cluster is the count plus one: 1222 for 1221
    // clusters.
    const int32_t last = g.cluster_count + 1;
    for (int32_t cluster = 2; cluster < last; ++cluster)
      set_fat_entry(image, g, cluster, cluster + 1);
    set_fat_entry(image, g, last, 0xFFF);
    const size_t per_cluster = static_cast<size_t>(g.sector_size) * g.sectors_per_cluster;
    // The last 32 bytes of the last cluster hold the very last entry, so both the walk and the
    // count have to go the whole way.
    std::memcpy(image.data() + cluster_at(g, last) + per_cluster - 32, "DEEP    TXT", 11);
    volume_from v(image);
    ASSERT_EQ(v.result, 0) << g.what;
    uint8_t key[12];
    make_dir_name(key, "DEEP.TXT");
    // With 1221 clusters of 32 entries this is 39072, the exact number of the entry. One less must
    // miss it.
    const int32_t entries = g.cluster_count * static_cast<int32_t>(per_cluster / 32);
    EXPECT_EQ(find_dir_entry(&v.volume, 2, entries, key, 0),
              v.volume.image + cluster_at(g, last) + per_cluster - 32)
        << g.what;
    EXPECT_EQ(find_dir_entry(&v.volume, 2, entries - 1, key, 0), nullptr) << g.what;
    // With no useful limit, only the walk's own bound could stop it too soon. Starting at cluster
    // 3 also shows that a chain may be entered after its first cluster.
    EXPECT_EQ(find_dir_entry(&v.volume, 3, INT32_MAX, key, 0),
              v.volume.image + cluster_at(g, last) + per_cluster - 32)
        << g.what;
  }
}

TEST(FileTransfer, ReadsAlongFragmentedChainsOfEachGeometry) {
  for (const fx_geometry& g : all_geometries) {
    const bytes content = newgame_bytes();
    const fx_file file{"NEWGAME X  ", content, spread_chain(g, tesmar_status_file_size, 40, 3)};
    fx_file reversed = file;
    reversed.name = "BACK    X  ";
    // The file needs 47 clusters of 1024 bytes in every geometry. One chain runs from 40 up to
    // 178, the other from 400 down to 308, so they share no cluster and both must read back the
    // same content.
    reversed.chain = spread_chain(g, tesmar_status_file_size, 400, -2);
    volume_from v(build_xdf(g, {file, reversed}));
    ASSERT_EQ(v.result, 0);
    for (const char* name : {"newgame.x", "back.x"}) {
      bytes buffer(tesmar_status_file_size, 0);
      testing::internal::CaptureStdout();
      EXPECT_EQ(read_file_from_volume(&v.volume, name, buffer.data(), tesmar_status_file_size, 1),
                0)
          << g.what;
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
      EXPECT_EQ(buffer, content) << g.what << " " << name;
    }
  }
}

TEST(FileTransfer, AMissingOrIllegalNameFailsBeforeAnyByte) {
  // Only the first cluster of the content is stored, which does not matter as each call fails on
  // the name.
  volume_from v(build_xdf(geometry_720, {{"NEWGAME X  ", newgame_bytes(), {2}}}));
  bytes buffer(100, 0x11);
  testing::internal::CaptureStdout();
  EXPECT_EQ(read_file_from_volume(&v.volume, "other.x", buffer.data(), 100, 1), -1);
  EXPECT_EQ(write_file_to_volume(&v.volume, "other.x", buffer.data(), 100, 1), -1);
  // A four-letter extension is refused when the key is built, before the directory is searched,
  // hence the different line.
  EXPECT_EQ(read_file_from_volume(&v.volume, "newgame.xyzw", buffer.data(), 100, 1), -1);
  EXPECT_EQ(write_file_to_volume(&v.volume, "newgame.xyzw", buffer.data(), 100, 1), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "can't find 'other.x'\ncan't find 'other.x'\n"
            "illegal filename 'newgame.xyzw'\nillegal filename 'newgame.xyzw'\n");
  EXPECT_EQ(buffer, bytes(100, 0x11));
}

TEST(FileTransfer, ReadsEachSectorOfAClusterThenLooksUpTheNextEntry) {
  const fx_geometry& g = geometry_720;
  // 1000 bytes fill one 512-byte sector and 488 bytes of the next, both in cluster 5, so the read
  // has to step through the cluster's sectors and stop inside the second.
  bytes content(1000);
  for (size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<uint8_t>(i + 3);
  bytes image = build_xdf(g, {{"SMALL   BIN", content, {5}}});
  set_fat_entry(image, g, 5, 0x000);  // looked up after the last bytes, not followed
  volume_from v(image);
  // The buffer is larger than the file and prefilled. Copying the whole second sector would put
  // the image's zero at buffer[1000] instead of leaving 0xCC.
  bytes buffer(1200, 0xCC);
  testing::internal::CaptureStdout();
  EXPECT_EQ(read_file_from_volume(&v.volume, "small.bin", buffer.data(), 1200, 1), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "file size mismatch 'small.bin' 1000 != 1200 ... ignored\n");
  EXPECT_TRUE(std::equal(content.begin(), content.end(), buffer.begin()));
  EXPECT_EQ(buffer[1000], 0xCC);  // nothing past the file's size
}

TEST(FileTransfer, BrokenChainsAndSizesEndInTheirLines) {
  const fx_geometry& g = geometry_1232;
  struct row {
    const char* what;
    // Applied to a freshly built image before it is opened, so each row carries one kind of
    // damage. Reading and writing have their own results, because a size that only warns in one
    // direction fails in the other.
    std::function<void(bytes&)> damage;
    int32_t read_result;
    std::string read_out;
    int32_t write_result;
    std::string write_out;
  };
  // In the entry, offset 26 holds the first cluster in 16 bits and offset 28 the size in 32 bits.
  const size_t entry = root_entry_at(g, 0);
  const std::string name = "'newgame.x'";
  // The undamaged chain is 2 to 48. Values below 2, the end mark 0xFF8 and a cluster met twice are
  // "illegal"; a number past the last data cluster, 1222, gets the "can't get sector" line. For
  // sizes, a transfer fails when its source is longer than its destination: 47527 bytes do not fit
  // the read buffer, while 47000 leave no room for the write. The opposite cases print "ignored"
  // and go on.
  const std::vector<row> rows = {
      {"a chain that ends early", [&](bytes& i) { set_fat_entry(i, g, 22, 0xFF8); }, -1,
       "illegal cluster 0xFF8\n", -1, "illegal cluster 0xFF8\n"},
      {"a free cluster in the chain", [&](bytes& i) { set_fat_entry(i, g, 30, 0); }, -1,
       "illegal cluster 0x0\n", -1, "illegal cluster 0x0\n"},
      {"first cluster 1", [&](bytes& i) { put_le16(i.data() + entry + 26, 1); }, -1,
       "illegal cluster 0x1\n", -1, "illegal cluster 0x1\n"},
      {"first cluster past the data", [&](bytes& i) { put_le16(i.data() + entry + 26, 1300); }, -1,
       "can't get sector from cluster 0x514\n", -1, "can't get sector from cluster 0x514\n"},
      {"a link past the data", [&](bytes& i) { set_fat_entry(i, g, 10, 0xFEF); }, -1,
       "can't get sector from cluster 0xFEF\n", -1, "can't get sector from cluster 0xFEF\n"},
      // A chain that comes back to a cluster within the file's length is
      // refused: written along, its second pass would undo the first.
      {"a chain that loops back to its first cluster",
       [&](bytes& i) { set_fat_entry(i, g, 20, 2); }, -1, "illegal cluster 0x2\n", -1,
       "illegal cluster 0x2\n"},
      {"a loop back to cluster 26",  // the last bit of its byte in a map of nine
       [&](bytes& i) { set_fat_entry(i, g, 40, 26); }, -1, "illegal cluster 0x1A\n", -1,
       "illegal cluster 0x1A\n"},
      {"a cluster that links to itself", [&](bytes& i) { set_fat_entry(i, g, 47, 47); }, -1,
       "illegal cluster 0x2F\n", -1, "illegal cluster 0x2F\n"},
      {"a loop through the last data cluster",
       [&](bytes& i) {
         // Cluster 1222, or 0x4C6, is valid on its first visit. Only the link to itself is
         // refused, so the record of visited clusters has to reach the highest number.
         set_fat_entry(i, g, 30, 1222);
         set_fat_entry(i, g, 1222, 1222);
       },
       -1, "illegal cluster 0x4C6\n", -1, "illegal cluster 0x4C6\n"},
      {"a link back after the file's last cluster, never followed",
       [&](bytes& i) { set_fat_entry(i, g, 48, 2); }, 0, "", 0, ""},
      {"a negative size", [&](bytes& i) { put_le32(i.data() + entry + 28, -1); }, 0,
       "file size mismatch " + name + " -1 != 47526 ... ignored\n", -1,
       "file size error " + name + " -1 < 47526\n"},
      {"a larger file", [&](bytes& i) { put_le32(i.data() + entry + 28, 47527); }, -1,
       "file size error " + name + " 47527 > 47526\n", 0,
       "file size mismatch " + name + " 47527 != 47526 ... ignored\n"},
      // Every byte of the size field counts.
      {"a size 64 KiB larger",
       [&](bytes& i) { put_le32(i.data() + entry + 28, tesmar_status_file_size + 0x10000); }, -1,
       "file size error " + name + " 113062 > 47526\n", 0,
       "file size mismatch " + name + " 113062 != 47526 ... ignored\n"},
      {"a size 16 MiB larger",
       [&](bytes& i) { put_le32(i.data() + entry + 28, tesmar_status_file_size + 0x1000000); }, -1,
       "file size error " + name + " 16824742 > 47526\n", 0,
       "file size mismatch " + name + " 16824742 != 47526 ... ignored\n"},
      {"a size with only the top bit more",
       [&](bytes& i) { put_le32(i.data() + entry + 28, static_cast<int32_t>(0x8000B9A6u)); }, 0,
       "file size mismatch " + name + " -2147436122 != 47526 ... ignored\n", -1,
       "file size error " + name + " -2147436122 < 47526\n"},
      {"a shorter file", [&](bytes& i) { put_le32(i.data() + entry + 28, 47000); }, 0,
       "file size mismatch " + name + " 47000 != 47526 ... ignored\n", -1,
       "file size error " + name + " 47000 < 47526\n"},
      {"size 0 with no first cluster",
       [&](bytes& i) {
         // With no bytes to copy, the read succeeds without looking at cluster 0, which would
         // otherwise be illegal. The write fails on the size first.
         put_le32(i.data() + entry + 28, 0);
         put_le16(i.data() + entry + 26, 0);
       },
       0, "file size mismatch " + name + " 0 != 47526 ... ignored\n", -1,
       "file size error " + name + " 0 < 47526\n"},
  };
  for (const row& r : rows) {
    // The stored name is in lower case, like the one asked for, since both calls below compare
    // with case.
    bytes image = build_xdf(
        g, {{"newgame x  ", newgame_bytes(), spread_chain(g, tesmar_status_file_size, 2, 1)}});
    r.damage(image);
    volume_from v(image);
    // None of the damage may keep the volume from opening; it has to show up only in the transfer.
    ASSERT_EQ(v.result, 0) << r.what;
    bytes buffer(tesmar_status_file_size, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(
        read_file_from_volume(&v.volume, "newgame.x", buffer.data(), tesmar_status_file_size, 0),
        r.read_result)
        << r.what;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), r.read_out) << r.what;
    testing::internal::CaptureStdout();
    // Only the return value and the printed line are checked for the write. Where the bytes land
    // is checked in WritesOnlyTheFilesBytes.
    const bytes data(tesmar_status_file_size, 0x5C);
    EXPECT_EQ(write_file_to_volume(&v.volume, "newgame.x", data.data(), tesmar_status_file_size, 0),
              r.write_result)
        << r.what;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), r.write_out) << r.what;
  }
}

TEST(FileTransfer, WritesOnlyTheFilesBytes) {
  for (const fx_geometry& g : all_geometries) {
    // The chain runs backwards, from 100 down to 54, so a write that took the clusters to be
    // consecutive would land in the wrong place.
    const fx_file file{"NEWGAME X  ", newgame_bytes(),
                       spread_chain(g, tesmar_status_file_size, 100, -1)};
    volume_from v(build_xdf(g, {{"OTHER   X  ", bytes(3000, 7), {200, 201}}, file}));
    const bytes before = v.image();
    const bytes data = corrected_newgame_bytes();
    testing::internal::CaptureStdout();
    EXPECT_EQ(write_file_to_volume(&v.volume, "NEWGAME.X", data.data(), tesmar_status_file_size, 1),
              0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const bytes after = v.image();
    // The expected image is worked out from the chain and cluster_at, without the code under test.
    // Comparing whole images also covers the FATs, the directory and the other file.
    bytes expected = before;
    size_t done = 0;
    for (int32_t cluster : file.chain) {
      const size_t room = static_cast<size_t>(g.sector_size) * g.sectors_per_cluster;
      // The last of the 47 clusters takes only 47526 - 46 * 1024 = 422 bytes; the other 602 must
      // keep what they held.
      const size_t count = std::min(room, data.size() - done);
      std::memcpy(expected.data() + cluster_at(g, cluster), data.data() + done, count);
      done += count;
    }
    EXPECT_EQ(after, expected) << g.what;
    // Reading the file back through the same volume shows that reader and writer follow the chain
    // alike.
    bytes back(tesmar_status_file_size);
    EXPECT_EQ(
        read_file_from_volume(&v.volume, "newgame.x", back.data(), tesmar_status_file_size, 1), 0);
    EXPECT_EQ(back, data);
  }
}

}  // namespace
