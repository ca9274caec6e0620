// tesmar's check of an image: the run's own steps up to the save, the lines
// it would print and the verdict, with nothing written; held against the
// run itself on the same file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/common.h"
#include "fixtures/fixtures.h"
#include "tests/support.h"
#include "tools/tesmar/tesmar.h"
#include "xdf/xdf.h"

namespace {

struct check_row {
  const char* what;
  bytes image;
  tool_verdict verdict;
  std::string lines;
};

TEST(TesmarCheck, TellsWhatTheRunWouldDoAndWritesNothing) {
  const fx_geometry& g = geometry_720;
  const std::string in = "'game.xdf'";
  const std::string file = "'game.xdf/newgame.x'";
  const std::string modify = "ERROR: modify status data\n";
  const std::string mismatch = "ERROR: status data mismatch!\n";
  bytes other = newgame_bytes();
  other[tesmar_status_layout.first + 3] = 10;  // record 0's first value
  const std::string readme = "no game here\r\n";
  const check_row rows[] = {
      {"as shipped", game_xdf(g), tool_verdict_corrects, ""},
      {"corrected", corrected_game_xdf(g), tool_verdict_corrected, mismatch + modify},
      {"other values", game_xdf(g, other), tool_verdict_no_status, mismatch + modify},
      {"a game file that ends inside the records", game_xdf(g, newgame_bytes(18200)),
       tool_verdict_no_status,
       "file size mismatch 'newgame.x' 18200 != 47526 ... ignored\n" + mismatch + modify},
      {"a short game file whose records are whole", game_xdf(g, newgame_bytes(40000)),
       tool_verdict_no_status,
       "file size mismatch 'newgame.x' 40000 != 47526 ... ignored\n"
       "file size error 'newgame.x' 40000 < 47526\n"
       "ERROR: write disk image " +
           file + "\n"},
      {"no newgame.x",
       build_xdf(g, {{"README  TXT", bytes(readme.begin(), readme.end()), {2}, -1}}),
       tool_verdict_no_status, "can't find 'newgame.x'\nERROR: read disk image " + file + "\n"},
      {"no XDF image", bytes(1000, 0), tool_verdict_unreadable,
       "unsupported image " + in + "\nERROR: read disk image " + in + "\n"},
  };
  for (const check_row& r : rows) {
    const scratch_dir dir;
    write_file(dir / "game.xdf", r.image);
    const std::string input = "game.xdf";
    // The check runs in the folder, as the run does, for the same lines.
    const std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    const tesmar_settings settings = {input.c_str(), nullptr, false};
    testing::internal::CaptureStdout();
    xdf_volume volume = {};
    const tool_verdict verdict = load_tesmar_input(&settings, &volume) != 0
                                     ? tool_verdict_unreadable
                                     : check_tesmar_volume(&settings, &volume);
    free_xdf_volume(&volume, false);
    const std::string lines = testing::internal::GetCapturedStdout();
    std::filesystem::current_path(old);
    EXPECT_EQ(lines, r.lines) << r.what;
    EXPECT_EQ(verdict, r.verdict) << r.what;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"game.xdf"}) << r.what;
    EXPECT_EQ(read_file(dir / "game.xdf"), r.image) << r.what;
    // The run prints the same lines first, and succeeds only for corrects.
    const process_result run = run_tool(TESMAR_EXE, dir, {"game.xdf"});
    EXPECT_EQ(run.exit_status, r.verdict == tool_verdict_corrects ? 0 : 1) << r.what;
    EXPECT_EQ(run.out, r.verdict == tool_verdict_corrects ? "completed!\n" : r.lines) << r.what;
  }
}

// The check and the run on a volume loaded once: each starts from the volume
// as read, and the game file's buffer starts out zeroed in every one, also
// where the memory it takes held a game file's records just before (a
// short game file then reads as a mismatch, never as the records it lacks).
TEST(TesmarCheck, TheStepsOnAVolumeLoadedOnceStartAlike) {
  const fx_geometry& g = geometry_720;
  const struct {
    const char* what;
    bytes image;
    tool_verdict verdict;
  } rows[] = {
      {"as shipped", game_xdf(g), tool_verdict_corrects},
      {"a game file that ends inside the records", game_xdf(g, newgame_bytes(18200)),
       tool_verdict_no_status},
      {"as shipped, again", game_xdf(g), tool_verdict_corrects},
  };
  const scratch_dir dir;
  for (const auto& r : rows) {
    const std::string input = dir / "game.xdf";
    const std::string output = dir / "game.NEW.xdf";
    write_file(input, r.image);
    const tesmar_settings settings = {input.c_str(), output.c_str(), true};
    xdf_volume volume = {};
    testing::internal::CaptureStdout();
    ASSERT_EQ(load_tesmar_input(&settings, &volume), 0) << r.what;
    for (int32_t round = 0; round < 2; ++round) {
      EXPECT_EQ(check_tesmar_volume(&settings, &volume), r.verdict) << r.what;
      const int32_t status = run_tesmar_on_volume(&settings, &volume);
      EXPECT_EQ(status, r.verdict == tool_verdict_corrects ? 0 : 1) << r.what << " " << round;
      EXPECT_EQ(bytes(volume.image, volume.image + volume.file_size), r.image)
          << r.what << ": the steps changed the volume";
    }
    testing::internal::GetCapturedStdout();
    if (r.verdict == tool_verdict_corrects) {
      EXPECT_EQ(read_file(output), corrected_game_xdf(g)) << r.what;
    }
    free_xdf_volume(&volume, false);
  }
}

}  // namespace
