// The brovik executable run as a process: its lines, exit status and files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/fixtures.h"
#include "tests/support.h"

namespace {

const std::string brovik = BROVIK_EXE;

// The game disk as it must read after a correction.
fx_disk corrected_game_disk(const std::string& name = "GAME DISK") {
  fx_disk disk = game_disk(name);
  bytes status = game_status_bytes();
  for (size_t i = 0; i < 8; ++i)
    std::swap(status[136 + 17 * i + 1], status[136 + 17 * i + 2]);
  disk.tracks[4][3].data.assign(status.begin(), status.begin() + 256);
  disk.tracks[4][4].data.assign(status.begin() + 256, status.end());
  return disk;
}

process_result run(const scratch_dir& dir, std::vector<std::string> args,
                   std::optional<std::string> input = std::nullopt) {
  args.insert(args.begin(), brovik);
  process_options options;
  options.cwd = dir.path;
  options.input = std::move(input);
  return run_process(args, options);
}

TEST(BrovikProcess, CorrectsTheDefaultImageIntoANewFile) {
  scratch_dir dir;
  const bytes input = build_d88({game_disk()});
  write_file(dir / "wyr-newworld.d88", input);
  const process_result r = run(dir, {});
  EXPECT_EQ(r.out, "completed!\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(read_file(dir / "wyr-newworld.d88"), input);
  const bytes output = read_file(dir / "wyr-newworld.NEW.d88");
  EXPECT_EQ(output, build_d88({corrected_game_disk()}));
  // Sector 2/0/4 lies at slot 4: its data after 688 + 8 * 272 bytes and 3 sectors.
  const size_t r4 = 688 + 8 * 272 + 3 * 272 + 16;
  const size_t r5 = r4 + 272;
  EXPECT_EQ(output[r4 + 137], 20);
  EXPECT_EQ(output[r4 + 138], 12);
  EXPECT_EQ(output[r4 + 255], 11);
  EXPECT_EQ(output[r5 + 0], 10);
  EXPECT_EQ(output[r5 + 1], 12);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"wyr-newworld.NEW.d88", "wyr-newworld.d88"}));

  // The corrected copy no longer matches: a second run refuses and writes nothing.
  const process_result again = run(dir, {"wyr-newworld.NEW.d88"});
  EXPECT_EQ(again.out, "ERROR: status data mismatch!\nERROR: modify status data\n");
  EXPECT_EQ(again.exit_status, 1);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"wyr-newworld.NEW.d88", "wyr-newworld.d88"}));
}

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
    const process_result p = run(dir, r.args);
    EXPECT_EQ(p.out, r.out) << r.args[1];
    EXPECT_EQ(p.exit_status, r.exit_status);
    if (r.result.empty()) {
      EXPECT_FALSE(file_exists(dir / "multi.NEW.d88"));
    } else {
      EXPECT_EQ(read_file(dir / "multi.NEW.d88"), build_d88(r.result));
    }
    std::remove((dir / "multi.NEW.d88").c_str());
    EXPECT_EQ(read_file(dir / "multi.d88"), input);
  }
}

TEST(BrovikProcess, AsksBeforeReplacingAnExistingOutput) {
  const bytes corrected = build_d88({corrected_game_disk()});
  const bytes old_output = {'o', 'l', 'd'};
  const std::string question = "already exists 'out.d88'\noverwrite ? (Y or N): ";
  struct row {
    std::optional<std::string> input;
    std::string out;
    int exit_status;
    bool replaced;
  };
  const row rows[] = {
      {"y\n", question + "completed!\n", 0, true},
      {"Y", question + "completed!\n", 0, true},
      {"n\n", question + "aborted!\n", 1, false},
      {"ok\nn\n", question + "aborted!\n", 1, false},
      {"what?\nmaybe\n", question + "completed!\n", 0, true},
      {"", question + "aborted!\n", 1, false},
      {std::nullopt, question + "aborted!\n", 1, false},
  };
  for (const row& r : rows) {
    scratch_dir dir;
    write_file(dir / "game.d88", build_d88({game_disk()}));
    write_file(dir / "out.d88", old_output);
    const process_result p = run(dir, {"-o", "out.d88", "game.d88"}, r.input);
    EXPECT_EQ(p.out, r.out) << r.input.value_or("(no input)");
    EXPECT_EQ(p.exit_status, r.exit_status);
    EXPECT_EQ(read_file(dir / "out.d88"), r.replaced ? corrected : old_output);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"game.d88", "out.d88"}));
  }
  scratch_dir dir;
  write_file(dir / "game.d88", build_d88({game_disk()}));
  write_file(dir / "out.d88", old_output);
  const process_result forced = run(dir, {"--overwrite", "-o", "out.d88", "game.d88"});
  EXPECT_EQ(forced.out, "completed!\n");
  EXPECT_EQ(read_file(dir / "out.d88"), corrected);
  const process_result in_place = run(dir, {"-o", "game.d88", "--overwrite", "game.d88"});
  EXPECT_EQ(in_place.out, "completed!\n");
  EXPECT_EQ(read_file(dir / "game.d88"), corrected);
}

TEST(BrovikProcess, RefusesImagesItCannotCorrect) {
  struct row {
    const char* what;
    bytes image;
    std::string out;
  };
  fx_disk big_sector = game_disk();
  big_sector.tracks[4][3].n = 2;
  fx_disk short_sector = game_disk();
  short_sector.tracks[4][4].data.resize(255);
  fx_disk later_track = game_disk();
  later_track.tracks[6] = {later_track.tracks[4][4]};  // R=5 only in a later 2/0 track
  later_track.tracks[4].erase(later_track.tracks[4].begin() + 4);
  fx_disk missing = game_disk();
  missing.tracks.erase(4);
  fx_disk mismatch = game_disk();
  mismatch.tracks[4][4].data[1] = 9;  // record 7 ends with its intelligence here
  bytes bad_type = build_d88({game_disk("BAD")});
  bad_type[0x1B] = 0x01;
  // A name that would clear the screen and retitle the terminal.
  bytes escaping = build_d88({game_disk("\x1B[2J\x1B]2;x\x07")});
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
    scratch_dir dir;
    write_file(dir / "wyr-newworld.d88", r.image);
    const process_result p = run(dir, {});
    EXPECT_EQ(p.out, r.out) << r.what;
    EXPECT_EQ(p.exit_status, 1) << r.what;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"wyr-newworld.d88"}) << r.what;
    EXPECT_EQ(read_file(dir / "wyr-newworld.d88"), r.image) << r.what;
  }
  scratch_dir dir;
  const process_result none = run(dir, {});
  EXPECT_EQ(none.out, "open error " + image + "\nERROR: read disk image " + image + "\n");
  EXPECT_EQ(none.exit_status, 1);
}

#ifndef _WIN32  // a file size limit is a POSIX resource limit
TEST(BrovikProcess, AFailedWriteLeavesEveryFileAsItWas) {
  const bytes input = build_d88({game_disk()});
  const bytes old_output(1000, 0x42);
  struct row {
    std::vector<std::string> args;
    std::string out;
  };
  const row rows[] = {
      {{"-o", "out.d88", "--overwrite", "game.d88"},
       "write error 'out.d88'\nERROR: write disk image 'out.d88'\n"},
      {{"-o", "game.d88", "--overwrite", "game.d88"},
       "write error 'game.d88'\nERROR: write disk image 'game.d88'\n"},
      {{"-o", "new.d88", "game.d88"}, "write error 'new.d88'\nERROR: write disk image 'new.d88'\n"},
  };
  for (const row& r : rows) {
    scratch_dir dir;
    write_file(dir / "game.d88", input);
    write_file(dir / "out.d88", old_output);
    std::vector<std::string> args = r.args;
    args.insert(args.begin(), brovik);
    process_options options;
    options.cwd = dir.path;
    options.file_size_limit = 4096;  // the image needs more
    const process_result p = run_process(args, options);
    EXPECT_EQ(p.out, r.out);
    EXPECT_EQ(p.exit_status, 1);
    EXPECT_EQ(read_file(dir / "game.d88"), input);
    EXPECT_EQ(read_file(dir / "out.d88"), old_output);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"game.d88", "out.d88"}));
  }
}

#endif

}  // namespace
