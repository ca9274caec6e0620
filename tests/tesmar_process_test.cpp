// The tesmar executable run as a process: the images it refuses, the
// question on a pipe, and its result read back by mtools, an independent FAT
// implementation. What both tools share is in tool_process_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#ifndef _WIN32
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "fixtures/fixtures.h"
#include "tests/support.h"
#include "tools/tesmar/tesmar.h"

namespace {

const std::string tesmar = TESMAR_EXE;

// A game image whose chain for "newgame.x" returns from its 31st cluster to
// its 18th, the one holding the records: read along the loop, the records
// come in whole; written back along it, the correction would be undone.
// The chain runs 3, 5, 7, ...: its 18th cluster is 37 (0x25).
bytes looped_game_xdf(const fx_geometry& g) {
  bytes image = game_xdf(g);
  const std::vector<int32_t> chain = spread_chain(g, tesmar_status_file_size, 3, 2);
  set_fat_entry(image, g, chain[30], chain[17]);
  return image;
}

// game_xdf's image with a field of the directory entry of "newgame.x" (the
// second entry) set: `width` bytes at `at`, low byte first.
bytes with_entry_field(const fx_geometry& g, size_t at, int32_t width, uint32_t value) {
  bytes image = game_xdf(g);
  const size_t entry = root_entry_at(g, 1);
  for (int32_t b = 0; b < width; ++b)
    image[entry + at + static_cast<size_t>(b)] = static_cast<uint8_t>(value >> (8 * b));
  return image;
}

TEST(TesmarProcess, RefusesImagesItCannotCorrect) {
  const fx_geometry& g = geometry_1232;
  const std::string in = "'wyr-fenmoor.xdf'";
  const std::string file = "'wyr-fenmoor.xdf/newgame.x'";
  bytes no_records = newgame_bytes();
  no_records[tesmar_status_layout.first + 7 * tesmar_status_layout.stride + 11] = 11;
  struct row {
    const char* what;
    bytes image;
    std::string out;
  };
  const std::vector<row> rows = {
      {"an unsupported size", bytes(0xB4000 + 1),
       "unsupported image " + in + "\nERROR: read disk image " + in + "\n"},
      {"an empty file", {}, "read error " + in + "\nERROR: read disk image " + in + "\n"},
      {"no newgame.x",
       build_xdf(
           g, {{"NEWGAME Y  ", newgame_bytes(), spread_chain(g, tesmar_status_file_size, 2, 1)}}),
       "can't find 'newgame.x'\nERROR: read disk image " + file + "\n"},
      {"a longer newgame.x", game_xdf(g, newgame_bytes(47527)),
       "file size error 'newgame.x' 47527 > 47526\nERROR: read disk image " + file + "\n"},
      {"a shorter newgame.x", game_xdf(g, newgame_bytes(47000)),
       "file size mismatch 'newgame.x' 47000 != 47526 ... ignored\n"
       "file size error 'newgame.x' 47000 < 47526\nERROR: write disk image " +
           file + "\n"},
      {"a newgame.x that ends before the records", game_xdf(g, newgame_bytes(18000)),
       "file size mismatch 'newgame.x' 18000 != 47526 ... ignored\n"
       "ERROR: status data mismatch!\nERROR: modify status data\n"},
      {"a mismatch in record 7", game_xdf(g, no_records),
       "ERROR: status data mismatch!\nERROR: modify status data\n"},
      {"a newgame.x whose chain loops", looped_game_xdf(g),
       "illegal cluster 0x25\nERROR: read disk image " + file + "\n"},
      // Each byte of the 32-bit size field counts, the file's bytes as they were.
      {"a size field 256 larger", with_entry_field(g, 28, 4, 47526 + 0x100),
       "file size error 'newgame.x' 47782 > 47526\nERROR: read disk image " + file + "\n"},
      {"a size field 64 KiB larger", with_entry_field(g, 28, 4, 47526 + 0x10000),
       "file size error 'newgame.x' 113062 > 47526\nERROR: read disk image " + file + "\n"},
      {"a size field 16 MiB larger", with_entry_field(g, 28, 4, 47526 + 0x1000000),
       "file size error 'newgame.x' 16824742 > 47526\nERROR: read disk image " + file + "\n"},
      {"a size field with its top bit set", with_entry_field(g, 28, 4, 47526 | 0x80000000u),
       "file size mismatch 'newgame.x' -2147436122 != 47526 ... ignored\n"
       "ERROR: status data mismatch!\nERROR: modify status data\n"},
      // And both bytes of the first cluster: 3 + 0x100 is a free cluster.
      {"a first cluster field 256 larger", with_entry_field(g, 26, 2, 3 + 0x100),
       "illegal cluster 0x0\nERROR: read disk image " + file + "\n"},
  };
  for (const row& r : rows) {
    expect_default_input_refused(tesmar, "wyr-fenmoor.xdf", r.image, r.out, r.what);
  }
  scratch_dir dir;
  const process_result none = run_tool(tesmar, dir, {});
  EXPECT_EQ(none.out, "open error " + in + "\nERROR: read disk image " + in + "\n");
  EXPECT_EQ(none.exit_status, 1);
}

#ifndef _WIN32  // pipes and poll
// Reads the child's output until it ends with `wanted` or `seconds` pass.
std::string read_until(int fd, const std::string& wanted, int seconds) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (out.size() < wanted.size() ||
         out.compare(out.size() - wanted.size(), wanted.size(), wanted) != 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p = {fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char chunk[256];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    out.append(chunk, static_cast<size_t>(n));
  }
  return out;
}

// The question reaches a terminal or a pipe before the tool waits for the
// answer: a dialog partner that answers only what it has seen gets the
// question, and does not wait forever.
TEST(TesmarProcess, TheQuestionIsShownBeforeTheAnswerIsRead) {
  scratch_dir dir;
  write_file(dir / "game.xdf", game_xdf(geometry_640));
  write_file(dir / "out.xdf", {'o', 'l', 'd'});
  int to_child[2];
  int from_child[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(from_child), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    close(to_child[1]);
    close(from_child[0]);
    if (chdir(dir.path.c_str()) != 0) _exit(127);
    execl(tesmar.c_str(), tesmar.c_str(), "game.xdf", "-o", "out.xdf", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  const std::string question = "already exists 'out.xdf'\noverwrite ? (Y or N): ";
  const std::string asked = read_until(from_child[0], question, 5);
  // Without the question in sight the answer is not given: the tool then
  // reads the end of its input and gives up.
  if (asked == question) {
    EXPECT_EQ(write(to_child[1], "y\n", 2), 2);
  }
  close(to_child[1]);
  const std::string rest = read_until(from_child[0], "!\n", 5);
  close(from_child[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(asked + rest, question + "completed!\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const bytes corrected = corrected_game_xdf(geometry_640);
  EXPECT_EQ(read_file(dir / "out.xdf"), corrected);
}
#endif

// ---- interoperability with mtools ------------------------------------

#ifndef _WIN32
bool have_mtools() {
  return std::system("command -v mformat >/dev/null 2>&1 && command -v mcopy >/dev/null 2>&1") == 0;
}

int mtools(const scratch_dir& dir, const std::string& command) {
  const std::string line =
      "cd '" + dir.path + "' && MTOOLS_SKIP_CHECK=1 " + command + " >/dev/null 2>&1";
  return std::system(line.c_str());
}

TEST(TesmarInterop, MtoolsImagesOfEachGeometry) {
  if (!have_mtools()) {
    if (std::getenv("CI") != nullptr) FAIL() << "mtools is missing";
    GTEST_SKIP() << "mtools (mformat, mcopy) not installed";
  }
  struct row {
    const char* what;
    const char* size;
    const char* format;
  };
  const row rows[] = {
      {"1232 x 1024", "1261568", "-T 1232 -h 2 -s 8 -S 3 -r 6 -c 1"},
      {"1440 x 512", "737280", "-f 720"},
      {"1280 x 512", "655360", "-T 1280 -h 2 -s 8 -r 7 -c 2"},
  };
  for (const row& r : rows) {
    scratch_dir dir;
    write_file(dir / "newgame.x", newgame_bytes());
    write_file(dir / "a.bin", bytes(5000, 'a'));
    write_file(dir / "b.bin", bytes(3000, 'b'));
    // newgame.x fills the hole a.bin leaves and goes on after b.bin.
    ASSERT_EQ(
        mtools(dir, std::string("truncate -s ") + r.size + " game.xdf && mformat -i game.xdf " +
                        r.format +
                        " :: && mcopy -i game.xdf a.bin b.bin :: && "
                        "mdel -i game.xdf ::a.bin && mcopy -i game.xdf newgame.x ::NEWGAME.X"),
        0)
        << r.what;
    const bytes input = read_file(dir / "game.xdf");
    const process_result p = run_tool(tesmar, dir, {"game.xdf"});
    EXPECT_EQ(p.out, "completed!\n") << r.what;
    ASSERT_EQ(p.exit_status, 0);
    EXPECT_EQ(read_file(dir / "game.xdf"), input);
    ASSERT_EQ(mtools(dir,
                     "mcopy -i game.NEW.xdf ::NEWGAME.X back.x && mcopy -i game.NEW.xdf "
                     "::B.BIN back.bin"),
              0);
    EXPECT_EQ(read_file(dir / "back.x"), corrected_newgame_bytes()) << r.what;
    EXPECT_EQ(read_file(dir / "back.bin"), bytes(3000, 'b'));
    // The file read back differs in the exchanged values only; the image in
    // as many bytes, so nothing outside the file changed.
    const bytes before = newgame_bytes();
    const bytes after = corrected_newgame_bytes();
    const bytes output = read_file(dir / "game.NEW.xdf");
    ASSERT_EQ(output.size(), input.size());
    size_t file_changes = 0;
    size_t image_changes = 0;
    for (size_t i = 0; i < before.size(); ++i)
      file_changes += before[i] != after[i];
    for (size_t i = 0; i < input.size(); ++i)
      image_changes += input[i] != output[i];
    EXPECT_EQ(file_changes, 14u);  // the low bytes of 7 records; record 6's values are equal
    EXPECT_EQ(image_changes, file_changes) << r.what;
  }
}

#endif

}  // namespace
