// brovik's check of a disk: the run's own steps up to the write, the lines
// it would print, the verdict, and the image unchanged; the run on an image
// read once, which leaves that image as it was read; and the reads and
// writes of the status sectors that the correction of a disk is made of.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include "common/common.h"
#include "d88/d88.h"
#include "tests/support.h"
#include "tools/brovik/brovik.h"

namespace {

// The image's bytes as the writer gives them.
bytes written_image(const d88_image* image) {
  uint8_t* data = nullptr;
  int32_t size = 0;
  // The writer hands back a heap buffer that the caller must free, so the bytes are copied into a
  // vector first. A failed write gives an empty vector.
  if (write_d88_image_to_buffer(image, &data, &size) != 0) return {};
  bytes out(data, data + size);
  std::free(data);
  return out;
}

// The sector R of the game disk's status track.
fx_sector& status_track_sector(fx_disk& disk, uint8_t r) {
  // Slot 4 is cylinder 2, head 0 (2 * 2 + 0), and R counts from 1, so R=5 is index 4. The sector
  // must exist: the index into the track is not checked, and `tracks[4]` on a map adds an empty
  // track where there was none.
  return disk.tracks[4][r - 1u];
}

// Each row makes its disk through a function, so its edits start from a fresh fixture. `lines` is
// compared whole, so an extra line or another order fails the row.
struct check_row {
  const char* what;
  std::function<fx_disk()> disk;
  tool_verdict verdict;
  std::string lines;
};

TEST(BrovikCheck, TellsWhatTheRunWouldDoAndChangesNothing) {
  const std::string modify = "ERROR: modify status data\n";
  const std::string mismatch = "ERROR: status data mismatch!\n";
  const check_row rows[] = {
      {"as shipped", [] { return game_disk(); }, tool_verdict_corrects, ""},
      {"corrected", [] { return corrected_game_disk(); }, tool_verdict_corrected,
       mismatch + modify},
      {"other values",
       [] {
         // Record 0 is 9, 12, 20 as shipped and 9, 20, 12 as corrected. A second value of 13 fits
         // neither.
         fx_disk d = game_disk();
         status_track_sector(d, 4).data[brovik_status_layout.first + 1] = 13;
         return d;
       },
       tool_verdict_no_status, mismatch + modify},
      {"record 7's values in sector 5 changed",
       [] {
         fx_disk d = corrected_game_disk();
         // Record 7 starts at 136 + 17 * 7 = 255, the last byte of sector 4, so its second and
         // third values are bytes 0 and 1 of sector 5. Corrected, byte 0 is 10; the flip makes it
         // 11, which is neither that nor the shipped 12. A check that looked at sector 4 alone
         // would miss it.
         status_track_sector(d, 5).data[0] ^= 1;
         return d;
       },
       tool_verdict_no_status, mismatch + modify},
      {"sector 2/0/5 missing",
       [] {
         fx_disk d = game_disk();
         // Sectors R=1 to 4 stay, so the read gets past 2/0/4 and the line names 2/0/5.
         d.tracks[4].resize(4);
         return d;
       },
       tool_verdict_no_status, "ERROR: read sector 02/00/05\n" + modify},
      {"sector 2/0/4 of size code 2, holding corrected values",
       [] {
         fx_disk d = corrected_game_disk();
         // Only the size code changes; the data stays 256 bytes with corrected values. The verdict
         // must still be no status, since the sector is refused before its values count.
         status_track_sector(d, 4).n = 2;
         return d;
       },
       tool_verdict_no_status, "ERROR: read sector 02/00/04\n" + modify},
      {"sector 2/0/4 of 512 bytes, size code 2",
       [] {
         fx_disk d = game_disk();
         status_track_sector(d, 4).n = 2;
         status_track_sector(d, 4).data.resize(512, 0);
         return d;
       },
       tool_verdict_no_status, "ERROR: read sector 02/00/04\n" + modify},
      {"sector 2/0/5 short of 256 bytes",
       [] {
         fx_disk d = game_disk();
         // The size code still says 256 bytes, so this row fails only if the length of the data is
         // checked as well.
         status_track_sector(d, 5).data.resize(255);
         return d;
       },
       tool_verdict_no_status, "ERROR: read sector 02/00/05\n" + modify},
      {"no cylinder 2",
       [] {
         fx_disk d = game_disk();
         // Both status sectors go with the track, yet one read error is expected: the first sector
         // that is not found ends the read.
         d.tracks.erase(4);
         return d;
       },
       tool_verdict_no_status, "ERROR: read sector 02/00/04\n" + modify},
  };
  for (const check_row& r : rows) {
    // The disk checked is the second of the image, after one without status data.
    fx_disk first = game_disk("FIRST");
    first.tracks.erase(4);
    const bytes file = build_d88({first, r.disk()});
    d88_image image = {};
    ASSERT_EQ(read_d88_image_from_buffer(&image, file.data(), static_cast<int32_t>(file.size())), 2)
        << r.what;
    const bytes before = written_image(&image);
    const brovik_settings settings = {"image.d88", 1, nullptr, false};
    testing::internal::CaptureStdout();
    const tool_verdict verdict = check_brovik_disk(&settings, &image);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), r.lines) << r.what;
    EXPECT_EQ(verdict, r.verdict) << r.what;
    EXPECT_EQ(written_image(&image), before) << r.what << ": the check changed the image";
    free_d88_image(&image, false);
  }
}

TEST(BrovikCheck, AnIndexBeyondTheDisksIsTheRunsIllegalIndex) {
  const bytes file = build_d88({game_disk()});
  d88_image image = {};
  ASSERT_EQ(read_d88_image_from_buffer(&image, file.data(), static_cast<int32_t>(file.size())), 1);
  // With one disk the only valid index is 0, so these are the neighbours on either side of the
  // range.
  for (const int32_t index : {1, -1}) {
    const brovik_settings settings = {"game.d88", index, nullptr, false};
    testing::internal::CaptureStdout();
    EXPECT_EQ(check_brovik_disk(&settings, &image), tool_verdict_no_status);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR: illegal image index 'game.d88':" + std::to_string(index) + "\n");
  }
  free_d88_image(&image, false);
}

// Runs on an image read once, each after the check of its disk: the run's
// lines are the check's (then "completed!" for corrects alone), and each run
// starts from the image as read.
TEST(BrovikCheck, TheRunOnTheImageReadOnceLeavesItAsRead) {
  const scratch_dir dir;
  const std::string input = dir / "game.d88";
  const std::string output = dir / "game.NEW.d88";
  write_file(input, build_d88({corrected_game_disk("A"), game_disk("B")}));
  const brovik_settings read_settings = {input.c_str(), 0, nullptr, false};
  d88_image image = {};
  testing::internal::CaptureStdout();
  ASSERT_EQ(read_brovik_input(&read_settings, &image), 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  const bytes as_read = written_image(&image);
  // Disk 1 can be corrected and disk 0 is corrected already, so a refused run sits between two
  // that write. The last run would find disk 1 already corrected if the first had left its change
  // in the image, and it also meets the output file that the first one wrote.
  for (const int32_t index : {1, 0, 1}) {
    const brovik_settings settings = {input.c_str(), index, output.c_str(), true};
    testing::internal::CaptureStdout();
    const tool_verdict verdict = check_brovik_disk(&settings, &image);
    const std::string checked = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    const int32_t status = run_brovik_on_image(&settings, &image);
    const std::string ran = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, verdict == tool_verdict_corrects ? 0 : 1) << index;
    EXPECT_EQ(ran.substr(0, checked.size()), checked) << index;
    // For a disk that can be corrected `checked` is empty, so this comparison is the one that pins
    // the run's output there.
    EXPECT_EQ(ran, verdict == tool_verdict_corrects ? "completed!\n" : checked) << index;
    EXPECT_EQ(written_image(&image), as_read) << index << ": the run changed the image";
  }
  // The output is the image with disk 1 corrected, and disk 1 there is
  // corrected already.
  const brovik_settings output_settings = {output.c_str(), 1, nullptr, false};
  d88_image corrected = {};
  testing::internal::CaptureStdout();
  ASSERT_EQ(read_brovik_input(&output_settings, &corrected), 2);
  EXPECT_EQ(check_brovik_disk(&output_settings, &corrected), tool_verdict_corrected);
  // The check prints its mismatch lines for a corrected disk; they are taken here only to end the
  // capture.
  testing::internal::GetCapturedStdout();
  free_d88_image(&corrected, false);
  free_d88_image(&image, false);
}

TEST(BrovikCheck, AnImageThatDoesNotReadPrintsTheRunsLine) {
  const scratch_dir dir;
  const std::string input = dir / "empty.d88";
  write_file(input, {});
  const brovik_settings settings = {input.c_str(), 0, nullptr, false};
  d88_image image = {};
  testing::internal::CaptureStdout();
  EXPECT_EQ(read_brovik_input(&settings, &image), -1);
  const std::string lines = testing::internal::GetCapturedStdout();
  const std::string last = "ERROR: read disk image '" + input + "'\n";
  // The reader may print lines of its own first, so only the end is compared. Without this guard a
  // shorter output would make the unsigned subtraction below wrap and `substr` throw.
  ASSERT_GE(lines.size(), last.size());
  EXPECT_EQ(lines.substr(lines.size() - last.size()), last);
}

TEST(BrovikStatusSectors, WriteFindsBothSectorsBeforeItChangesEither) {
  const bytes corrected = game_status_bytes(true);
  fx_disk odd = game_disk();
  // Sector 4 of this disk is in order and only sector 5 is refused, so a writer that stored sector
  // 4 before looking for sector 5 would be caught.
  status_track_sector(odd, 5).n = 2;
  const bytes file = build_d88({game_disk(), odd});
  d88_image image = {};
  ASSERT_EQ(read_d88_image_from_buffer(&image, file.data(), static_cast<int32_t>(file.size())), 2);
  testing::internal::CaptureStdout();
  EXPECT_EQ(write_status_sectors(image.first->next, corrected.data()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: read sector 02/00/05\n");
  // The comparison with the built file covers both disks, and it relies on the writer giving back
  // an image it has just read byte for byte.
  EXPECT_EQ(written_image(&image), file) << "a sector changed";
  testing::internal::CaptureStdout();
  EXPECT_EQ(write_status_sectors(image.first, corrected.data()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  bytes read_back(brovik_status_buffer_bytes);
  ASSERT_EQ(read_status_sectors(image.first, read_back.data()), 0);
  EXPECT_EQ(read_back, corrected);
  free_d88_image(&image, false);
}

}  // namespace
