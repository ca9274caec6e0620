// The D88 records: look-ups, sizes and release.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "d88/d88.h"
#include "fixtures/fixtures.h"
#include "tests/support.h"

namespace {

// Loads a built file; the image is released at the end of the test.
struct loaded_image {
  explicit loaded_image(const bytes& file) {
    testing::internal::CaptureStdout();
    result = read_d88_image_from_buffer(&image, file.data(), static_cast<int32_t>(file.size()));
    out = testing::internal::GetCapturedStdout();
  }
  ~loaded_image() {
    free_d88_image(&image, false);
  }
  d88_image image = {};
  int32_t result = -1;
  std::string out;
};

TEST(D88Model, FindsDisksByPositionOnly) {
  loaded_image loaded(build_d88({game_disk("ONE"), game_disk("TWO"), game_disk("THREE")}));
  ASSERT_EQ(loaded.result, 3);
  const std::pair<int32_t, const char*> cases[] = {{0, "ONE"}, {1, "TWO"}, {2, "THREE"}};
  for (const auto& [index, name] : cases) {
    const d88_disk* disk = find_d88_disk(&loaded.image, index);
    ASSERT_NE(disk, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(disk->name), name);
  }
  for (int32_t index : {-1, 3, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(find_d88_disk(&loaded.image, index), nullptr) << index;
  }
  EXPECT_EQ(find_d88_disk(nullptr, 0), nullptr);
}

TEST(D88Model, LooksOnlyInTheFirstTrackOfACylinderAndHead) {
  fx_disk disk;
  disk.tracks[3] = {};                    // unformatted: skipped
  disk.tracks[10] = make_track(5, 0, 3);  // records 1 to 3
  disk.tracks[20] = make_track(5, 0, 6);  // records 1 to 6, never searched
  disk.tracks[30] = make_track(6, 1, 2);
  disk.tracks[30][1].c = 9;  // only the first sector of a track names it
  disk.tracks[30][1].h = 0;
  loaded_image loaded(build_d88({disk}));
  ASSERT_EQ(loaded.result, 1);
  d88_disk* d = loaded.image.first;
  EXPECT_EQ(find_d88_track(d, 5, 0), &d->tracks[10]);
  EXPECT_EQ(find_d88_track(d, 6, 1), &d->tracks[30]);
  EXPECT_EQ(find_d88_track(d, 9, 1), nullptr);
  EXPECT_EQ(find_d88_track(d, 6, 0), nullptr);
  EXPECT_EQ(find_d88_track(d, 9, 0), nullptr);
  EXPECT_EQ(find_d88_sector(d, 5, 0, 1), &d->tracks[10].sectors[0]);
  EXPECT_EQ(find_d88_sector(d, 6, 1, 1), &d->tracks[30].sectors[0]);
  EXPECT_EQ(find_d88_track(d, 0, 0), nullptr);
  EXPECT_EQ(find_d88_sector(d, 5, 0, 3), &d->tracks[10].sectors[2]);
  EXPECT_EQ(find_d88_sector(d, 5, 0, 4), nullptr);  // slot 20 has it, but is not searched
  EXPECT_EQ(find_d88_sector(d, 6, 1, 2), &d->tracks[30].sectors[1]);
  EXPECT_EQ(find_d88_sector(nullptr, 5, 0, 1), nullptr);
}

TEST(D88Model, SizesCountHeadersAndDataOfEveryTrack) {
  fx_disk empty;
  fx_disk mixed;
  mixed.tracks[0] = make_track(0, 0, 2);
  mixed.tracks[1] = {};  // unformatted: adds nothing
  mixed.tracks[163] = make_track(81, 1, 1);
  mixed.tracks[163][0].data.resize(128);
  loaded_image loaded(build_d88({empty, mixed, empty}));
  ASSERT_EQ(loaded.result, 3);
  EXPECT_EQ(get_d88_disk_size(find_d88_disk(&loaded.image, 0)), 688);
  EXPECT_EQ(get_d88_disk_size(find_d88_disk(&loaded.image, 1)), 688 + 2 * (16 + 256) + 16 + 128);
  EXPECT_EQ(get_d88_image_size(&loaded.image), 3 * 688 + 2 * (16 + 256) + 16 + 128);
  loaded.image.count = 2;  // only `count` disks are counted
  EXPECT_EQ(get_d88_image_size(&loaded.image), 2 * 688 + 2 * (16 + 256) + 16 + 128);
  loaded.image.count = 3;
}

TEST(D88Model, SizeRefusesRecordsThatCannotBeWritten) {
  d88_disk disk = {};
  d88_track tracks[d88_track_slots] = {};
  d88_sector sectors[2] = {};
  disk.tracks = tracks;
  disk.tracks[0] = {2, sectors};
  sectors[0].data_size = -1;
  EXPECT_EQ(get_d88_disk_size(&disk), -1);
  sectors[0].data_size = 16;  // data missing
  EXPECT_EQ(get_d88_disk_size(&disk), -1);
  sectors[0].data_size = 1;  // one byte without its buffer
  EXPECT_EQ(get_d88_disk_size(&disk), -1);
  sectors[0].data_size = 0;
  EXPECT_EQ(get_d88_disk_size(&disk), 688 + 32);
  EXPECT_EQ(get_d88_disk_size(nullptr), -1);
  EXPECT_EQ(get_d88_image_size(nullptr), -1);
  // An image with such a disk has no size either, wherever the disk stands.
  d88_disk good = {};
  d88_image image = {2, &good};
  good.next = &disk;
  sectors[0].data_size = -1;
  EXPECT_EQ(get_d88_image_size(&image), -1);
  image.first = &disk;
  disk.next = &good;
  EXPECT_EQ(get_d88_image_size(&image), -1);
  sectors[0].data_size = 0;
  EXPECT_EQ(get_d88_image_size(&image), 688 + 688 + 32);
  free_d88_sectors(nullptr, 5);  // nothing to release
}

// A disk of one track whose sectors add up to exactly `size` bytes in a file;
// every sector shares one data buffer, so it is released by hand.
struct sized_disk {
  explicit sized_disk(int64_t size) {
    int64_t left = size - 688;
    std::vector<int16_t> sizes;
    while (left > 0) {
      // Whole sectors of 32767 bytes while at least a header is left after them.
      const int64_t take = left > 16 + 32767 ? std::min<int64_t>(16 + 32767, left - 16) : left;
      sizes.push_back(static_cast<int16_t>(take - 16));
      left -= take;
    }
    sectors.resize(sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
      sectors[i].data_size = sizes[i];
      sectors[i].data = data.data();
    }
    disk.tracks = tracks;
    disk.tracks[0] = {static_cast<int32_t>(sectors.size()), sectors.data()};
  }
  bytes data = bytes(32767, 0);
  std::vector<d88_sector> sectors;
  d88_track tracks[d88_track_slots] = {};
  d88_disk disk = {};
};

// Sizes are 32-bit: a disk or an image one byte past INT32_MAX has none.
TEST(D88Model, SizesUpToTheLargest32BitValue) {
  sized_disk largest(INT32_MAX);
  EXPECT_EQ(get_d88_disk_size(&largest.disk), INT32_MAX);
  sized_disk too_large(int64_t{INT32_MAX} + 1);
  EXPECT_EQ(get_d88_disk_size(&too_large.disk), -1);
  sized_disk half(int64_t{1} << 30);
  sized_disk rest((int64_t{1} << 30) - 1);
  sized_disk other_half(int64_t{1} << 30);
  d88_image image = {2, &half.disk};
  half.disk.next = &rest.disk;
  EXPECT_EQ(get_d88_image_size(&image), INT32_MAX);
  half.disk.next = &other_half.disk;
  EXPECT_EQ(get_d88_image_size(&image), -1);
  testing::internal::CaptureStdout();
  uint8_t* buffer = nullptr;
  int32_t size = 0;
  EXPECT_EQ(write_d88_image_to_buffer(&image, &buffer, &size), -1);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "write_d88_image_to_buffer: illegal parameter\n");
}

TEST(D88Model, ReleaseZeroesARecordKeptByTheCaller) {
  loaded_image loaded(build_d88({game_disk(), game_disk()}));
  ASSERT_EQ(loaded.result, 2);
  d88_disk* second = loaded.image.first->next;
  loaded.image.first->next = nullptr;
  loaded.image.count = 1;
  free_d88_disk(second, false);
  const d88_disk zero = {};
  EXPECT_EQ(std::memcmp(second, &zero, sizeof zero), 0);
  std::free(second);
  free_d88_image(&loaded.image, false);
  EXPECT_EQ(loaded.image.count, 0);
  EXPECT_EQ(loaded.image.first, nullptr);
  free_d88_image(&loaded.image, false);  // a zeroed image releases nothing
  free_d88_disk(nullptr, true);
  free_d88_image(nullptr, true);
  d88_image* made = new_d88_image();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->count, 0);
  free_d88_image(made, true);
}

// The names shown for a disk: its media type, and its name up to the first
// zero byte with every control byte as '?'.
TEST(D88Model, ShownMediaAndNames) {
  const struct {
    uint8_t code;
    const char* media;
  } media_rows[] = {{0x00, "2D"},        {0x10, "2DD"},       {0x20, "2HD"},
                    {0x05, "type 0x05"}, {0xFF, "type 0xFF"}, {0x30, "type 0x30"}};
  for (const auto& r : media_rows) {
    d88_disk disk = {};
    disk.media_type = r.code;
    EXPECT_STREQ(get_d88_media_name(&disk).text, r.media) << int(r.code);
  }
  const struct {
    const char* stored;  // 17 bytes at most
    const char* shown;
  } name_rows[] = {
      {"GAME DISK", "GAME DISK"},
      {"\x83\x51\x81\x5B\x83\x80 1", "\x83\x51\x81\x5B\x83\x80 1"},
      {"BELL\a\x7F", "BELL??"},
      {"SEVENTEEN LETTERS", "SEVENTEEN LETTERS"},
  };
  for (const auto& r : name_rows) {
    d88_disk disk = {};
    std::memcpy(disk.name, r.stored, std::strlen(r.stored));
    EXPECT_STREQ(get_d88_shown_name(&disk).text, r.shown) << r.stored;
  }
}

}  // namespace
