// The brovik executable run as a process: the disk it corrects and the
// images it refuses. What both tools share is in tool_process_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/fixtures.h"
#include "tests/support.h"

namespace {

// Runs the built program in a scratch directory and compares its printed text, exit status and
// files with what is expected. One test picks a disk out of a three-disk image by index and looks
// at both the new file and the untouched input. The other feeds single broken images under the
// default input name, built by damaging a good game disk or its finished bytes.
const std::string brovik = BROVIK_EXE;

TEST(BrovikProcess, CorrectsOnlyTheChosenDiskOfAnImage) {
  scratch_dir dir;
  const bytes input = build_d88({game_disk("ONE"), game_disk("TWO"), game_disk("THREE")});
  write_file(dir / "multi.d88", input);
  struct row {
    std::vector<std::string> args;
    std::string out;
    int exit_status;
    std::vector<fx_disk> result;  // empty: no output file
  };
  // Indexes count from 0, so "1" corrects TWO, and 3 is already past the last of three disks.
  // 4294967296 is 2^32, which cut to 32 bits would be 0 and pick ONE; the expected message shows
  // -1 instead. "1x" fails as a number, so its message names the argument and not the image.
  const std::vector<row> rows = {
      {{"-i", "1", "multi.d88"},
       "completed!\n",
       0,
       {game_disk("ONE"), corrected_game_disk("TWO"), game_disk("THREE")}},
      {{"--index", "0x2", "multi.d88"},
       "completed!\n",
       0,
       {game_disk("ONE"), game_disk("TWO"), corrected_game_disk("THREE")}},
      {{"multi.d88", "-i", "3"}, "ERROR: illegal image index 'multi.d88':3\n", 1, {}},
      {{"-i", "-1", "multi.d88"}, "ERROR: illegal image index 'multi.d88':-1\n", 1, {}},
      {{"-i", "4294967296", "multi.d88"}, "ERROR: illegal image index 'multi.d88':-1\n", 1, {}},
      {{"-i", "1x", "multi.d88"}, "ERROR: illegal image index '1x'\n", 1, {}},
  };
  for (const row& r : rows) {
    const process_result p = run_tool(brovik, dir, r.args);
    EXPECT_EQ(p.out, r.out) << r.args[1];
    EXPECT_EQ(p.exit_status, r.exit_status);
    if (r.result.empty()) {
      EXPECT_FALSE(file_exists(dir / "multi.NEW.d88"));
    } else {
      EXPECT_EQ(read_file(dir / "multi.NEW.d88"), build_d88(r.result));
    }
    // The output of one row must be gone before the next, or the check that a refused run leaves
    // no file would find the old one.
    std::remove((dir / "multi.NEW.d88").c_str());
    EXPECT_EQ(read_file(dir / "multi.d88"), input);
  }
}

TEST(BrovikProcess, RefusesImagesItCannotCorrect) {
  struct row {
    const char* what;
    bytes image;
    std::string out;
  };
  fx_disk big_sector = game_disk();
  // Index 3 is the sector R=4. Only its size code changes; the data stays at 256 bytes.
  big_sector.tracks[4][3].n = 2;
  fx_disk short_sector = game_disk();
  short_sector.tracks[4][4].data.resize(255);
  fx_disk later_track = game_disk();
  // The sector is copied before it is erased from slot 4, and keeps its 2/0/5 header in slot 6.
  // The refusal shows that a match outside slot 4 is not accepted.
  later_track.tracks[6] = {later_track.tracks[4][4]};  // R=5 only in a later 2/0 track
  later_track.tracks[4].erase(later_track.tracks[4].begin() + 4);
  fx_disk missing = game_disk();
  missing.tracks.erase(4);
  fx_disk mismatch = game_disk();
  // Record 7 starts at 136 + 17 * 7 = 255, the last byte of sector R=4, so its other two values
  // are bytes 0 and 1 of R=5.
  mismatch.tracks[4][4].data[1] = 9;  // record 7 ends with its intelligence here
  bytes bad_type = build_d88({game_disk("BAD")});
  bad_type[0x1B] = 0x01;
  // A name that would clear the screen and retitle the terminal.
  bytes escaping = build_d88({game_disk("\x1B[2J\x1B]2;x\x07")});
  // The same bad media type makes the program print the name, where each control byte must come
  // out as '?'.
  escaping[0x1B] = 0x01;
  const std::string image = "'wyr-newworld.d88'";
  const std::vector<row> rows = {
      {"empty", {}, "read error " + image + "\nERROR: read disk image " + image + "\n"},
      {"100 bytes", bytes(100, 1),
       "data size too short ... garbage? ... ignored\nERROR: illegal image index " + image +
           ":0\n"},
      {"bad media type", bad_type,
       "illegal data: [BAD] disk type = 0x01\nread disk 1 error\nread image data error " + image +
           "\nERROR: read disk image " + image + "\n"},
      {"bad media type, a name of escape sequences", escaping,
       "illegal data: [?[2J?]2;x?] disk type = 0x01\nread disk 1 error\nread image data error " +
           image + "\nERROR: read disk image " + image + "\n"},
      {"size code 2", build_d88({big_sector}),
       "ERROR: read sector 02/00/04\nERROR: modify status data\n"},
      {"255 bytes of data", build_d88({short_sector}),
       "ERROR: read sector 02/00/05\nERROR: modify status data\n"},
      {"R=5 in a later track", build_d88({later_track}),
       "ERROR: read sector 02/00/05\nERROR: modify status data\n"},
      {"no status track", build_d88({missing}),
       "ERROR: read sector 02/00/04\nERROR: modify status data\n"},
      {"a mismatch in record 7", build_d88({mismatch}),
       "ERROR: status data mismatch!\nERROR: modify status data\n"},
  };
  for (const row& r : rows) {
    expect_default_input_refused(brovik, "wyr-newworld.d88", r.image, r.out, r.what);
  }
  scratch_dir dir;
  // Without arguments the default name is tried, and in an empty directory that is an open error,
  // not the read error of an empty file.
  const process_result none = run_tool(brovik, dir, {});
  EXPECT_EQ(none.out, "open error " + image + "\nERROR: read disk image " + image + "\n");
  EXPECT_EQ(none.exit_status, 1);
}

}  // namespace
