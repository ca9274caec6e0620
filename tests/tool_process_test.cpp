// The scenarios both executables share, run as processes over the table of
// the two tools: the run on the default image, the question before an
// existing output is replaced, a failed write.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/common.h"
#include "fixtures/fixtures.h"
#include "tests/support.h"
#include "tests/tool_table.h"

namespace {

// A value the corrected output must hold: `width` bytes at `at`, one byte
// or a 32-bit big-endian number.
struct pin {
  size_t at;
  int32_t width;
  int32_t value;
};

struct game_run {
  const tool& t;
  std::string what;
  bytes input;
  bytes output;
  std::vector<pin> pins;  // the game's values, written out
};

// Standard input holding `answer`; none: no input at all.
process_options answering(std::optional<std::string> answer) {
  process_options options;
  options.input = std::move(answer);
  return options;
}

// Where a byte of "newgame.x" lies in game_xdf's image of the geometry.
size_t newgame_at(const fx_geometry& g, size_t position) {
  const std::vector<int32_t> chain = spread_chain(g, tesmar_status_file_size, 3, 2);
  const size_t per_cluster = static_cast<size_t>(g.sector_size) * g.sectors_per_cluster;
  return cluster_at(g, chain[position / per_cluster]) + position % per_cluster;
}

std::vector<game_run> game_runs() {
  const tool& brovik = tools()[0];
  const tool& tesmar = tools()[1];
  // Sector 2/0/4 lies at slot 4: its data after 688 + 8 * 272 bytes and 3 sectors.
  const size_t r4 = 688 + 8 * 272 + 3 * 272 + 16;
  const size_t r5 = r4 + 272;
  std::vector<game_run> runs = {
      {brovik,
       "brovik",
       brovik.input,
       brovik.output,
       {{r4 + 137, 1, 20}, {r4 + 138, 1, 12}, {r4 + 255, 1, 11}, {r5 + 0, 1, 10}, {r5 + 1, 1, 12}}},
  };
  for (const fx_geometry& g : all_geometries) {
    runs.push_back({tesmar,
                    std::string("tesmar ") + g.what,
                    game_xdf(g),
                    corrected_game_xdf(g),
                    {{newgame_at(g, 18130), 4, 9},
                     {newgame_at(g, 18134), 4, 20},
                     {newgame_at(g, 18138), 4, 12},
                     {newgame_at(g, 18498), 4, 10},
                     {newgame_at(g, 18502), 4, 12}}});
  }
  return runs;
}

TEST(ToolProcess, CorrectsTheDefaultImageIntoANewFile) {
  for (const game_run& g : game_runs()) {
    scratch_dir dir;
    write_file(dir / g.t.default_input, g.input);
    const process_result r = run(g.t, dir, {});
    EXPECT_EQ(r.out, "completed!\n") << g.what;
    EXPECT_EQ(r.exit_status, 0) << g.what;
    EXPECT_EQ(read_file(dir / g.t.default_input), g.input) << g.what;
    const bytes output = read_file(dir / g.t.default_output);
    EXPECT_EQ(output, g.output) << g.what;
    for (const pin& p : g.pins) {
      ASSERT_LE(p.at + static_cast<size_t>(p.width), output.size()) << g.what;
      EXPECT_EQ(p.width == 4 ? get_be32(output.data() + p.at) : output[p.at], p.value)
          << g.what << " at " << p.at;
    }
    const std::vector<std::string> both = {g.t.default_output, g.t.default_input};
    EXPECT_EQ(dir.entries(), both) << g.what;

    // The corrected copy no longer matches: a second run refuses and writes nothing.
    const process_result again = run(g.t, dir, {g.t.default_output});
    EXPECT_EQ(again.out, "ERROR: status data mismatch!\nERROR: modify status data\n") << g.what;
    EXPECT_EQ(again.exit_status, 1);
    EXPECT_EQ(dir.entries(), both) << g.what;
    EXPECT_EQ(read_file(dir / g.t.default_output), g.output) << g.what;
  }
}

TEST(ToolProcess, AsksBeforeReplacingAnExistingOutput) {
  const bytes old_output = {'o', 'l', 'd'};
  const std::string question = "already exists 'out.img'\noverwrite ? (Y or N): ";
  const std::vector<std::string> output_first = {"-o", "out.img", "game.img"};
  const std::vector<std::string> input_first = {"game.img", "-o", "out.img"};
  struct row {
    std::optional<std::string> answer;  // none: no standard input at all
    std::vector<std::string> args;
    std::string out;
    int exit_status;
    bool replaced;
  };
  const row rows[] = {
      {"y\n", output_first, question + "completed!\n", 0, true},
      {"y\n", input_first, question + "completed!\n", 0, true},
      {"Y", output_first, question + "completed!\n", 0, true},
      {"n\n", output_first, question + "aborted!\n", 1, false},
      {"no\n", input_first, question + "aborted!\n", 1, false},
      {"ok\nn\n", output_first, question + "aborted!\n", 1, false},
      {"what?\nmaybe\n", output_first, question + "completed!\n", 0, true},
      {"\n\nok Y", input_first, question + "completed!\n", 0, true},
      // Every byte counts alike: a Ctrl-Z ends no input, on Windows neither.
      {std::string("x\x1Ay\n"), output_first, question + "completed!\n", 0, true},
      {std::string("\x1An\r\n"), output_first, question + "aborted!\n", 1, false},
      {"", output_first, question + "aborted!\n", 1, false},
      {std::nullopt, output_first, question + "aborted!\n", 1, false},
  };
  for (const tool& t : tools()) {
    for (const row& r : rows) {
      scratch_dir dir;
      write_file(dir / "game.img", t.input);
      write_file(dir / "out.img", old_output);
      const process_result p = run(t, dir, r.args, answering(r.answer));
      const std::string what = std::string(t.what) + " " + r.answer.value_or("(no input)");
      EXPECT_EQ(p.out, r.out) << what;
      EXPECT_EQ(p.exit_status, r.exit_status) << what;
      EXPECT_EQ(read_file(dir / "out.img"), r.replaced ? t.output : old_output) << what;
      EXPECT_EQ(dir.entries(), (std::vector<std::string>{"game.img", "out.img"})) << what;
    }
    scratch_dir dir;
    write_file(dir / "game.img", t.input);
    write_file(dir / "out.img", old_output);
    const process_result forced = run(t, dir, {"--overwrite", "-o", "out.img", "game.img"});
    EXPECT_EQ(forced.out, "completed!\n") << t.what;
    EXPECT_EQ(read_file(dir / "out.img"), t.output) << t.what;
    const process_result in_place = run(t, dir, {"-o", "game.img", "--overwrite", "game.img"});
    EXPECT_EQ(in_place.out, "completed!\n") << t.what;
    EXPECT_EQ(read_file(dir / "game.img"), t.output) << t.what;
  }
}

// The question comes only once the correction has succeeded: a run that
// fails before it never asks, whatever the answer waiting on its input, and
// leaves the existing output alone.
TEST(ToolProcess, AsksOnlyAfterTheCorrectionSucceeded) {
  const bytes old_output = {'o', 'l', 'd'};
  const std::string mismatch = "ERROR: status data mismatch!\nERROR: modify status data\n";
  for (const tool& t : tools()) {
    struct row {
      const char* what;
      bytes input;
      std::string out;
    };
    const row rows[] = {
        {"a record that does not match", t.mismatch, mismatch},
        {"an image corrected already", t.output, mismatch},
        {"an empty image", {}, "read error 'game.img'\nERROR: read disk image 'game.img'\n"},
    };
    for (const row& r : rows) {
      for (const char* answer : {"y\n", "n\n"}) {
        scratch_dir dir;
        write_file(dir / "game.img", r.input);
        write_file(dir / "out.img", old_output);
        const process_result p = run(t, dir, {"-o", "out.img", "game.img"}, answering(answer));
        EXPECT_EQ(p.out, r.out) << t.what << " " << r.what;
        EXPECT_EQ(p.exit_status, 1) << t.what << " " << r.what;
        EXPECT_EQ(read_file(dir / "out.img"), old_output) << t.what << " " << r.what;
        EXPECT_EQ(read_file(dir / "game.img"), r.input) << t.what << " " << r.what;
      }
    }
  }
}

#ifndef _WIN32  // a file size limit is a POSIX resource limit
TEST(ToolProcess, AFailedWriteLeavesEveryFileAsItWas) {
  const bytes old_output(5000, 0x42);
  const std::vector<std::vector<std::string>> cases = {
      {"-o", "out.img", "--overwrite", "game.img"},
      {"-o", "game.img", "--overwrite", "game.img"},
      {"-o", "new.img", "game.img"},
  };
  for (const tool& t : tools()) {
    for (const auto& args : cases) {
      scratch_dir dir;
      write_file(dir / "game.img", t.input);
      write_file(dir / "out.img", old_output);
      process_options limited;
      limited.file_size_limit = t.write_limit;
      const process_result p = run(t, dir, args, limited);
      EXPECT_EQ(p.out, "write error '" + args[1] + "'\nERROR: write disk image '" + args[1] + "'\n")
          << t.what << " " << args[1];
      EXPECT_EQ(p.exit_status, 1);
      EXPECT_EQ(read_file(dir / "game.img"), t.input) << t.what;
      EXPECT_EQ(read_file(dir / "out.img"), old_output) << t.what;
      EXPECT_EQ(dir.entries(), (std::vector<std::string>{"game.img", "out.img"})) << t.what;
    }
  }
}
#endif

}  // namespace
