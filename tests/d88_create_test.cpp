// Blank disks of the built-in formats and runs of sectors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>

#include "d88/d88.h"
#include "tests/support.h"

namespace {

// Owns one created disk and frees it at the end of the scope, also when an ASSERT leaves the test
// early. A disk must have just one such owner, or it would be freed twice.
struct disk_ptr {
  explicit disk_ptr(d88_disk* d) : disk(d) {}
  ~disk_ptr() {
    free_d88_disk(disk, true);
  }
  d88_disk* disk;
};

// Counts over the whole slot table, not just the expected range, so a track made beyond the
// format's last one shows up in the count.
int32_t filled_slots(const d88_disk* disk) {
  int32_t count = 0;
  for (int32_t slot = 0; slot < d88_track_slots; ++slot)
    count += disk->tracks[slot].sectors != nullptr;
  return count;
}

TEST(D88Create, EachFormatFillsItsTracks) {
  struct row {
    int32_t format;
    uint8_t media;
    int32_t slots, per_track, data_size;
    uint8_t first_r, head_base;
  };
  // Slots are cylinders times two heads: 80 slots are 40 cylinders. `first_r` and `head_base` are
  // what the sectors carry in their own R and H, apart from the first sector of track 0, which
  // formats 5 and 6 number differently.
  const row rows[] = {
      {0, 0x00, 80, 16, 256, 1, 0},     {1, 0x10, 160, 8, 512, 1, 0},
      {2, 0x10, 160, 9, 512, 1, 0},     {3, 0x20, 154, 8, 1024, 1, 0},
      {4, 0x20, 160, 8, 1024, 1, 0},    {5, 0x20, 160, 9, 1024, 10, 0},
      {6, 0x20, 160, 9, 1024, 1, 0x80}, {7, 0x20, 160, 15, 512, 1, 0},
      {8, 0x20, 160, 18, 512, 1, 0},    {9, 0x20, 154, 26, 256, 1, 0},
  };
  for (const row& r : rows) {
    disk_ptr made(create_d88_disk("FORMAT", r.format));
    ASSERT_NE(made.disk, nullptr) << r.format;
    const d88_disk* d = made.disk;
    EXPECT_EQ(d->media_type, r.media);
    EXPECT_EQ(d->write_protect, 0);
    EXPECT_EQ(filled_slots(d), r.slots) << r.format;
    // The header takes 688 bytes and each sector 16 more than its data. Format 0 gives 688 + 80 *
    // 16 * (16 + 256) = 348848.
    EXPECT_EQ(d->disk_size, 688 + r.slots * r.per_track * (16 + r.data_size)) << r.format;
    EXPECT_EQ(d->disk_size, get_d88_disk_size(d));
    for (int32_t slot = 0; slot < r.slots; ++slot) {
      const d88_track& t = d->tracks[slot];
      ASSERT_EQ(t.sector_count, r.per_track);
      for (int32_t i = slot == 0 ? 1 : 0; i < r.per_track; ++i) {  // track 0's first is special
        const d88_sector& s = t.sectors[i];
        EXPECT_EQ(s.c, slot / 2);
        // Even slots are head 0 and odd ones head 1, so slot 5 is cylinder 2, head 1, and its H is
        // 0x81 in format 6.
        EXPECT_EQ(s.h, r.head_base + slot % 2);
        EXPECT_EQ(s.r, r.first_r + i);
        EXPECT_EQ(s.data_size, r.data_size);
        EXPECT_EQ(s.sectors_in_track, r.per_track);
        EXPECT_EQ(s.data[0], 0xE5);
        EXPECT_EQ(s.data[s.data_size - 1], 0xE5);
      }
    }
    const d88_sector& first = d->tracks[0].sectors[0];
    // Format 5 numbers its sectors from 10 but starts the disk with R=1; format 6 has H from 0x80
    // but starts with H=0. The line for track 1 below shows that the exception ends with track 0.
    EXPECT_EQ(first.r, r.format == 5 ? 1 : r.first_r) << r.format;
    EXPECT_EQ(first.h, r.format == 6 ? 0 : r.head_base) << r.format;
    EXPECT_EQ(d->tracks[1].sectors[0].h, r.head_base + 1);
  }
  // The total is written out as a number here, so an error shared by the formula above and the
  // code would still show. The temporary owner lives until the comparison is done, so the disk is
  // still there when its size is read.
  EXPECT_EQ(disk_ptr(create_d88_disk("X", 0)).disk->disk_size, 348848);
}

TEST(D88Create, NamesAreCutOrPaddedToSixteen) {
  const std::pair<const char*, std::string> cases[] = {
      {"TWENTY CHARACTERS!!", "TWENTY CHARACTER"},
      {"ABC", "ABC" + std::string(13, ' ')},
      {"", std::string(16, ' ')},
      {nullptr, std::string(16, ' ')},
  };
  for (const auto& [name, expected] : cases) {
    disk_ptr made(create_d88_disk(name, 1));
    ASSERT_NE(made.disk, nullptr);
    // The length is given, so the padding spaces are compared too and the result does not depend
    // on a terminator, which the next line checks at byte 16.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(made.disk->name), 16), expected);
    EXPECT_EQ(made.disk->name[16], 0);
  }
}

TEST(D88Create, SectorRunsNumberAndSizeTheirSectors) {
  // R is one byte and wraps: the sixth sector is 255 and the seventh 0. Size code 6 gives 128 << 6
  // = 8192 bytes.
  d88_sector* run = create_d88_sectors(81, 0x81, 250, 6, 9, 0x40);
  ASSERT_NE(run, nullptr);
  const uint8_t records[] = {250, 251, 252, 253, 254, 255, 0, 1, 2};
  for (int32_t i = 0; i < 9; ++i) {
    EXPECT_EQ(run[i].r, records[i]);
    EXPECT_EQ(run[i].c, 81);
    EXPECT_EQ(run[i].h, 0x81);
    EXPECT_EQ(run[i].density, 0x40);
    EXPECT_EQ(run[i].data_size, 8192);
  }
  free_d88_sectors(run, 9);
  const uint8_t r_list[] = {9, 3, 200};
  const uint8_t n_list[] = {1, 6, 3};
  // R and size code come from the two lists entry by entry, so sectors of one track may differ in
  // size and need not be in order: code 6 gives 8192 bytes and code 3 gives 1024.
  d88_sector* custom = create_d88_custom_sectors(0, 1, r_list, n_list, 3, 0);
  ASSERT_NE(custom, nullptr);
  EXPECT_EQ(custom[0].r, 9);
  EXPECT_EQ(custom[1].data_size, 8192);
  EXPECT_EQ(custom[2].r, 200);
  EXPECT_EQ(custom[2].data_size, 1024);
  EXPECT_EQ(custom[2].sectors_in_track, 3);
  free_d88_sectors(custom, 3);
  // Without a list of records the sectors are numbered from 1; the list of size codes cannot be
  // left out, as the refusals below show.
  custom = create_d88_custom_sectors(0, 0, nullptr, n_list, 3, 0);
  ASSERT_NE(custom, nullptr);
  EXPECT_EQ(custom[0].r, 1);
  EXPECT_EQ(custom[2].r, 3);
  free_d88_sectors(custom, 3);
}

// Each size code gets 128 << n bytes of 0xE5; a run of one sector is a run.
TEST(D88Create, EverySizeCodeGetsItsDataSize) {
  for (uint8_t n = 1; n <= 6; ++n) {
    d88_sector* one = create_d88_sectors(0, 0, 1, n, 1, 0);
    ASSERT_NE(one, nullptr) << int(n);
    EXPECT_EQ(one[0].data_size, 128 << n) << int(n);
    EXPECT_EQ(one[0].sectors_in_track, 1);
    EXPECT_EQ(one[0].data[0], 0xE5);
    // The last byte shows that the fill covers the whole sector, up to byte 8191 for size code 6.
    EXPECT_EQ(one[0].data[(128 << n) - 1], 0xE5);
    free_d88_sectors(one, 1);
    const uint8_t n_list[] = {n};
    d88_sector* custom = create_d88_custom_sectors(0, 0, nullptr, n_list, 1, 0);
    ASSERT_NE(custom, nullptr) << int(n);
    EXPECT_EQ(custom[0].data_size, 128 << n) << int(n);
    free_d88_sectors(custom, 1);
  }
}

TEST(D88Create, RefusesParametersOutsideTheFormat) {
  const uint8_t good[] = {1, 2};
  const uint8_t bad_n[] = {1, 7};
  const uint8_t zero_n[] = {0, 1};
  struct row {
    d88_sector* made;
    int32_t count;
    const char* routine;
  };
  // The capture must start before the table, because the calls that print are made while the table
  // is initialized. A braced list is evaluated from left to right, so the messages come in the
  // order of the rows.
  testing::internal::CaptureStdout();
  // Most rows break one limit and keep the rest valid. Cylinder 0x52 is one past the 81 accepted
  // above, and size codes 0 and 7 lie on either side of 1 to 6. In the lists one bad code is
  // enough, whether it comes first or last.
  const row rows[] = {
      {create_d88_sectors(0x52, 0, 1, 1, 1, 0), 1, "create_d88_sectors"},
      {create_d88_sectors(0, 2, 1, 1, 1, 0), 1, "create_d88_sectors"},
      {create_d88_sectors(0, 0x82, 1, 1, 1, 0), 1, "create_d88_sectors"},
      {create_d88_sectors(0, 0, 1, 0, 1, 0), 1, "create_d88_sectors"},
      {create_d88_sectors(0, 0, 1, 7, 1, 0), 1, "create_d88_sectors"},
      {create_d88_sectors(0, 0, 1, 1, 0, 0), 0, "create_d88_sectors"},
      {create_d88_sectors(0, 0, 1, 1, -1, 0), 0, "create_d88_sectors"},
      {create_d88_sectors(0, 0, 1, 1, 1, 0x20), 1, "create_d88_sectors"},
      {create_d88_custom_sectors(0, 0, nullptr, nullptr, 2, 0), 2, "create_d88_custom_sectors"},
      {create_d88_custom_sectors(0, 0, nullptr, bad_n, 2, 0), 2, "create_d88_custom_sectors"},
      {create_d88_custom_sectors(0, 0, nullptr, zero_n, 2, 0), 2, "create_d88_custom_sectors"},
      {create_d88_custom_sectors(0x52, 0, nullptr, good, 2, 0), 2, "create_d88_custom_sectors"},
      {create_d88_custom_sectors(0, 0, nullptr, good, 2, 0x41), 2, "create_d88_custom_sectors"},
  };
  const std::string out = testing::internal::GetCapturedStdout();
  std::string expected;
  for (const row& r : rows) {
    EXPECT_EQ(r.made, nullptr) << r.routine;
    expected += std::string(r.routine) + ": illegal parameter\n";
  }
  EXPECT_EQ(out, expected);
  testing::internal::CaptureStdout();
  EXPECT_EQ(create_d88_disk("X", -1), nullptr);
  EXPECT_EQ(create_d88_disk("X", 10), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "create_d88_disk: illegal parameter\ncreate_d88_disk: illegal parameter\n");
}

TEST(D88Create, ACreatedDiskWrittenAndReadBackIsUnchanged) {
  for (int32_t format = 0; format < d88_format_count; ++format) {
    scratch_dir dir;
    disk_ptr made(create_d88_disk("ROUND TRIP", format));
    ASSERT_NE(made.disk, nullptr);
    const std::string path = dir / "blank.d88";
    ASSERT_EQ(write_d88_disk_to_file(made.disk, path.c_str()), 0);
    const bytes file = read_file(path);
    EXPECT_EQ(file.size(), static_cast<size_t>(made.disk->disk_size));
    d88_image image = {};
    ASSERT_EQ(read_d88_image_from_file(&image, path.c_str()), 1);
    const d88_disk* back = image.first;
    EXPECT_EQ(0, std::memcmp(back->name, made.disk->name, 17));
    EXPECT_EQ(back->media_type, made.disk->media_type);
    EXPECT_EQ(back->disk_size, made.disk->disk_size);
    for (int32_t slot = 0; slot < d88_track_slots; ++slot) {
      const d88_track& a = made.disk->tracks[slot];
      const d88_track& b = back->tracks[slot];
      // Stops the test on a difference, since the loop below indexes both tracks by the count of
      // the first. Unformatted slots are compared here too.
      ASSERT_EQ(a.sector_count, b.sector_count) << format << " " << slot;
      for (int32_t i = 0; i < a.sector_count; ++i) {
        const d88_sector& x = a.sectors[i];
        const d88_sector& y = b.sectors[i];
        EXPECT_EQ(std::tie(x.c, x.h, x.r, x.n, x.sectors_in_track, x.density, x.data_size),
                  std::tie(y.c, y.h, y.r, y.n, y.sectors_in_track, y.density, y.data_size));
        EXPECT_EQ(0, std::memcmp(x.data, y.data, static_cast<size_t>(x.data_size)));
      }
    }
    // Writing the image once more must give the same file, which also covers sector fields that
    // the comparison above leaves out, such as the deleted mark and the status.
    uint8_t* again = nullptr;
    int32_t size = 0;
    ASSERT_EQ(write_d88_image_to_buffer(&image, &again, &size), 0);
    EXPECT_EQ(bytes(again, again + size), file);
    std::free(again);
    free_d88_image(&image, false);
  }
}

}  // namespace
