// The D88 writer: normalized layout, exact bytes, and its failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "d88/d88.h"
#include "fixtures/fixtures.h"
#include "tests/support.h"

namespace {

// What one write gave: its result, the bytes, which stay empty on failure, and whatever it
// printed.
struct written {
  int32_t result;
  bytes file;
  std::string out;
};

written write_image(const d88_image* image) {
  uint8_t* buffer = nullptr;
  int32_t size = -1;
  testing::internal::CaptureStdout();
  const int32_t result = write_d88_image_to_buffer(image, &buffer, &size);
  written w{result, {}, testing::internal::GetCapturedStdout()};
  if (result == 0) w.file.assign(buffer, buffer + size);
  // A failed write must leave no buffer behind. The free below then gets a null pointer, which
  // does nothing.
  if (result != 0) {
    EXPECT_EQ(buffer, nullptr);
  }
  std::free(buffer);
  return w;
}

// Reads a file and writes it back. The reader's output is dropped, so `out` and `result` tell
// about the writer alone.
written round_trip(const bytes& file) {
  d88_image image = {};
  testing::internal::CaptureStdout();
  const int32_t count =
      read_d88_image_from_buffer(&image, file.data(), static_cast<int32_t>(file.size()));
  testing::internal::GetCapturedStdout();
  EXPECT_GE(count, 0);
  written w = write_image(&image);
  free_d88_image(&image, false);
  return w;
}

TEST(D88Writer, PackedLongHeaderImagesComeBackByteForByte) {
  fx_disk high;
  high.name = "HIGH DENSITY";
  high.media_type = 0x20;
  high.write_protect = 0x10;
  // No unformatted track here: the writer clears such a slot, and the file would not come back the
  // same.
  high.tracks[0] = make_track(0, 0, 3);
  high.tracks[163] = make_track(81, 1, 2);
  const std::vector<std::vector<fx_disk>> images = {
      {game_disk()}, {game_disk("A"), fx_disk{}, high}, {fx_disk{}}};
  for (const auto& disks : images) {
    const bytes file = build_d88(disks);
    const written w = round_trip(file);
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(w.file, file);
    bytes with_tail = file;
    // The 40 bytes lie beyond the last disk's size, so they belong to no disk.
    with_tail.insert(with_tail.end(), 40, 0xEE);  // ignored on reading, gone on writing
    EXPECT_EQ(round_trip(with_tail).file, file);
  }
}

TEST(D88Writer, ShortHeaderGrowsBySixteenBytes) {
  fx_disk disk = game_disk();
  // A short header has 160 offsets, 0x20 + 640 = 672 bytes; the long one the writer makes has 164
  // and takes 688.
  disk.short_header = true;
  const bytes file = build_d88_disk(disk);
  const written w = round_trip(file);
  ASSERT_EQ(w.result, 0);
  ASSERT_EQ(w.file.size(), file.size() + 16);
  EXPECT_EQ(peek_le32(w.file, 0x1C), peek_le32(file, 0x1C) + 16);
  // Offsets count from the start of the disk, so each track moves by the 16 added bytes. A 0 means
  // no track and must stay 0.
  for (size_t slot = 0; slot < 160; ++slot) {
    const uint32_t before = peek_le32(file, 0x20 + 4 * slot);
    EXPECT_EQ(peek_le32(w.file, 0x20 + 4 * slot), before == 0 ? 0 : before + 16) << slot;
  }
  for (size_t slot = 160; slot < 164; ++slot)
    EXPECT_EQ(peek_le32(w.file, 0x20 + 4 * slot), 0u);
  // From the end of either header on, the sectors are the same bytes.
  EXPECT_TRUE(std::equal(file.begin() + 672, file.end(), w.file.begin() + 688));
}

TEST(D88Writer, NormalizesCountsUnformattedTracksAndSharedOffsets) {
  fx_disk disk;
  disk.tracks[0] = make_track(0, 0, 2);
  disk.tracks[0][1].count_field = 7;  // disagrees with the track
  disk.tracks[1] = {};                // unformatted
  disk.tracks[2] = make_track(1, 0, 1);
  bytes file = build_d88_disk(disk);
  // Track 0 takes two sectors of 272 bytes, a 16-byte header and 256 of data each, so slot 2's
  // track is written at 688 + 544 = 1232.
  const uint32_t slot2 = peek_le32(file, 0x20 + 8);
  poke_le32(file, 0x20 + 4 * 9, slot2);  // slot 9 shares slot 2's track
  const written w = round_trip(file);
  ASSERT_EQ(w.result, 0);
  // Slot 1 is gone, slot 9 gets its own copy after slot 2.
  EXPECT_EQ(peek_le32(w.file, 0x20 + 4), 0u);
  EXPECT_EQ(peek_le32(w.file, 0x20 + 8), 688u + 2 * 272);
  // The copy for slot 9 follows slot 2's single sector, at 1232 + 272 = 1504, and ends the disk at
  // 1776.
  EXPECT_EQ(peek_le32(w.file, 0x20 + 36), 688u + 3 * 272);
  EXPECT_EQ(w.file.size(), 688u + 4 * 272);
  EXPECT_EQ(peek_le32(w.file, 0x1C), w.file.size());
  // The second sector of track 0 starts at 960, and its count field lies 4 bytes into the header.
  EXPECT_EQ(w.file[688 + 272 + 4], 2);  // the track's count, not the 7 read
  EXPECT_TRUE(std::equal(w.file.begin() + 688 + 2 * 272, w.file.begin() + 688 + 3 * 272,
                         w.file.begin() + 688 + 3 * 272));
}

TEST(D88Writer, RefusesBadParametersAndTooLittleRoom) {
  d88_image image = {};
  // A pointer that is not null to begin with, so the check below proves that the refused call
  // clears it.
  uint8_t* buffer = reinterpret_cast<uint8_t*>(&image);
  int32_t size = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(write_d88_image_to_buffer(nullptr, &buffer, &size), -1);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(write_d88_image_to_buffer(&image, nullptr, &size), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "write_d88_image_to_buffer: illegal parameter\n"
            "write_d88_image_to_buffer: illegal parameter\n");
  // A disk without tracks needs just its 688-byte header, so 687 is one byte too few.
  d88_disk disk = {};
  uint8_t out[700];
  uint8_t* next = nullptr;
  testing::internal::CaptureStdout();
  EXPECT_EQ(write_d88_disk_to_buffer(&disk, out, &next, 687), -1);
  EXPECT_EQ(write_d88_disk_to_buffer(nullptr, out, &next, 700), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "write d88 disk: buffer size error: 687 < 688\n"
            "write_d88_disk_to_buffer: illegal parameter\n");
  EXPECT_EQ(write_d88_disk_to_buffer(&disk, out, &next, 700), 0);
  // `next` is set just past the bytes written, not to the end of the room given.
  EXPECT_EQ(next, out + 688);
  EXPECT_EQ(write_d88_disk_to_buffer(&disk, out, &next, 688), 0);  // exactly enough room
  // An image of no disks is an empty file.
  buffer = nullptr;
  // Both start with values the call must replace. Even for zero bytes the buffer is not null,
  // which keeps success apart from failure, and it still has to be freed.
  size = -1;
  EXPECT_EQ(write_d88_image_to_buffer(&image, &buffer, &size), 0);
  EXPECT_NE(buffer, nullptr);
  EXPECT_EQ(size, 0);
  std::free(buffer);
}

TEST(D88Writer, FileHoldsExactlyTheImageOrTheOneDisk) {
  scratch_dir dir;
  const bytes file = build_d88({game_disk("ONE"), game_disk("TWO")});
  d88_image image = {};
  testing::internal::CaptureStdout();
  ASSERT_EQ(read_d88_image_from_buffer(&image, file.data(), static_cast<int32_t>(file.size())), 2);
  EXPECT_EQ(write_d88_image_to_file(&image, (dir / "all.d88").c_str()), 0);
  EXPECT_EQ(write_d88_disk_to_file(image.first->next, (dir / "two.d88").c_str()), 0);
  // The disk's `next` points at the second disk, yet one disk must be written.
  EXPECT_EQ(write_d88_disk_to_file(image.first, (dir / "one.d88").c_str()), 0);  // `next` is set
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(read_file(dir / "all.d88"), file);
  EXPECT_EQ(read_file(dir / "one.d88"), build_d88({game_disk("ONE")}));
  EXPECT_EQ(read_file(dir / "two.d88"), build_d88({game_disk("TWO")}));
  testing::internal::CaptureStdout();
  EXPECT_EQ(write_d88_image_to_file(nullptr, (dir / "none.d88").c_str()), -1);
  // A directory cannot be opened as a file for writing, so this fails at the open, after the image
  // data was made.
  EXPECT_EQ(write_d88_image_to_file(&image, dir.path.c_str()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "write_d88_image_to_buffer: illegal parameter\nwrite image data error '" +
                (dir / "none.d88") + "'\nopen error '" + dir.path + "'\n");
  // The null image is refused before the file is opened.
  EXPECT_FALSE(file_exists(dir / "none.d88"));
  free_d88_image(&image, false);
}

}  // namespace
