// The sample images: what they hold, and both tools correcting them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/common.h"
#include "d88/d88.h"
#include "fixtures/fixtures.h"
#include "tests/support.h"
#include "tools/brovik/brovik.h"
#include "tools/tesmar/tesmar.h"
#include "xdf/xdf.h"

namespace {

// Running the generator in the constructor gives each test its own fresh images. `dir` is
// initialised before the constructor body runs, so its path is ready for the command line. A
// failed check here is recorded, but the test goes on.
struct samples {
  samples() {
    const process_result made = run_process({MAKE_SAMPLES_EXE, dir.path}, {});
    EXPECT_EQ(made.exit_status, 0);
    EXPECT_EQ(made.out, "sample images written to '" + dir.path + "'\n");
  }
  scratch_dir dir;
};

// Finds value `v` of record `i` by offset arithmetic, without a bounds check, so the buffer must
// hold the whole record table. With first 8, stride 16 and value size 4, value 1 of record 2 is at
// 8 + 32 + 4 = 44. Values that are not four bytes wide are read as a single byte.
int32_t status_value(const uint8_t* buffer, const status_layout& layout, int32_t i, int32_t v) {
  const uint8_t* p = buffer + layout.first + i * layout.stride + v * layout.value_size;
  return layout.value_size == 4 ? get_be32(p) : *p;
}

// A correction swaps values 1 and 2 of each record and leaves value 0 alone, so one table of
// expected values serves both states.
void expect_records(const uint8_t* buffer, const status_layout& layout, bool corrected) {
  for (int32_t i = 0; i < status_record_count; ++i) {
    EXPECT_EQ(status_value(buffer, layout, i, 0), expected_status[i][0]);
    EXPECT_EQ(status_value(buffer, layout, i, 1), expected_status[i][corrected ? 2 : 1]);
    EXPECT_EQ(status_value(buffer, layout, i, 2), expected_status[i][corrected ? 1 : 2]);
  }
}

// The two status sectors of disk 0, joined.
bytes d88_status(const std::string& path) {
  d88_image image = {};
  EXPECT_EQ(read_d88_image_from_file(&image, path.c_str()), 1);
  bytes joined;
  // The order matters: the layout's offsets count through the joined bytes as if they were one
  // buffer.
  for (uint8_t r : {4, 5}) {
    const d88_sector* s = find_d88_sector(image.first, 2, 0, r);
    EXPECT_NE(s, nullptr);
    if (s != nullptr) joined.insert(joined.end(), s->data, s->data + s->data_size);
  }
  free_d88_image(&image, false);
  return joined;
}

// Returns the file's content as the volume code reads it, and counts the stretches of consecutive
// clusters in its chain.
bytes xdf_newgame(const std::string& path, int32_t* out_runs) {
  xdf_volume volume = {};
  EXPECT_EQ(open_xdf_volume(&volume, path.c_str(), 0), 0);
  bytes content(tesmar_status_file_size);
  EXPECT_EQ(read_file_from_volume(&volume, tesmar_status_file, content.data(),
                                  tesmar_status_file_size, tesmar_ignore_case),
            0);
  uint8_t key[12];
  make_dir_name(key, "NEWGAME.X");
  const uint8_t* entry = find_dir_entry(&volume, 0, volume.root_entries, key, 0);
  *out_runs = 0;
  // Clusters 2 to 0xFEF carry data; a larger value ends the walk. A run starts wherever a cluster
  // does not follow the one before it: 2, 3, 7, 8, 5 gives 3 runs. Starting `previous` at -1 makes
  // the first cluster count, as no data cluster is 0.
  for (int32_t c = get_le16(entry + 26), previous = -1; c >= 2 && c <= 0xFEF;
       previous = c, c = get_fat12_entry(&volume, c)) {
    *out_runs += c != previous + 1;
  }
  free_xdf_volume(&volume, false);
  return content;
}

TEST(Samples, HoldTheRecordsAndAreCorrectedByBothTools) {
  samples s;
  const std::string d88 = s.dir / "wyr-newworld.d88";
  const std::string xdf = s.dir / "wyr-fenmoor.xdf";
  EXPECT_EQ(read_file(d88).size(), 348848u);  // a blank 2D disk of 40 cylinders
  EXPECT_EQ(read_file(xdf).size(), 1261568u);
  expect_records(d88_status(d88).data(), brovik_status_layout, false);
  int32_t runs = 0;
  expect_records(xdf_newgame(xdf, &runs).data(), tesmar_status_layout, false);
  EXPECT_EQ(runs, 3);  // a fragmented chain

  // Neither tool gets an argument, so each must find its default input name in the working folder.
  process_options options;
  options.cwd = s.dir.path;
  const process_result brovik = run_process({BROVIK_EXE}, options);
  const process_result tesmar = run_process({TESMAR_EXE}, options);
  EXPECT_EQ(brovik.out, "completed!\n");
  EXPECT_EQ(tesmar.out, "completed!\n");
  expect_records(d88_status(s.dir / "wyr-newworld.NEW.d88").data(), brovik_status_layout, true);
  expect_records(xdf_newgame(s.dir / "wyr-fenmoor.NEW.xdf", &runs).data(), tesmar_status_layout,
                 true);
  // The list is sorted by byte, which puts "NEW" before the lower-case extensions. Comparing all
  // of it also shows that no temporary file stays behind.
  EXPECT_EQ(s.dir.entries(),
            (std::vector<std::string>{"wyr-fenmoor.NEW.xdf", "wyr-fenmoor.xdf",
                                      "wyr-newworld.NEW.d88", "wyr-newworld.d88"}));
}

#ifndef _WIN32  // mtools and dosfstools run on the build machine only
// The name goes into the shell line unquoted, so it must be a plain word.
bool have_command(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// fsck.fat lives in an sbin folder that a plain user's PATH may lack.
std::string find_fsck() {
  // The search path comes first, then the two fixed places; an empty result means that none was
  // found.
  if (have_command("fsck.fat")) return "fsck.fat";
  for (const char* path : {"/usr/sbin/fsck.fat", "/sbin/fsck.fat"}) {
    if (std::system(("test -x " + std::string(path)).c_str()) == 0) return path;
  }
  return "";
}

// The checks of both tools run in full: no MTOOLS_SKIP_CHECK here.
int run_in(const scratch_dir& dir, const std::string& command) {
  // The quotes keep a folder name with spaces whole, and `&&` stops the command from running
  // elsewhere if `cd` fails. The result is a raw system status, which callers only compare with 0.
  return std::system(("cd '" + dir.path + "' && " + command + " >/dev/null 2>&1").c_str());
}

TEST(Samples, TheXdfSampleIsAFileSystemMtoolsReads) {
  if (!have_command("mcopy")) {
    // Where CI is set, a missing tool fails the test instead of skipping it, so the check cannot
    // drop out unnoticed.
    if (std::getenv("CI") != nullptr) FAIL() << "mtools is missing";
    GTEST_SKIP() << "mtools not installed";
  }
  samples s;
  ASSERT_EQ(
      run_in(s.dir, "mcopy -i wyr-fenmoor.xdf ::NEWGAME.X out.x && mdir -i wyr-fenmoor.xdf ::"), 0);
  const bytes content = read_file(s.dir / "out.x");
  // This must stop the test on a mismatch, because the record check reads by offset and does not
  // look at the size.
  ASSERT_EQ(content.size(), static_cast<size_t>(tesmar_status_file_size));
  expect_records(content.data(), tesmar_status_layout, false);
}

// Every chain is as long as its file needs, the FAT copies agree and the
// volume label entry matches the boot sector's, before and after tesmar.
TEST(Samples, XdfSamplesOfEveryGeometryPassFsckAndReadTheSameWithMtools) {
  const std::string fsck = find_fsck();
  const bool mtools = have_command("mcopy");
  if (fsck.empty() || !mtools) {
    if (std::getenv("CI") != nullptr) FAIL() << "dosfstools or mtools is missing";
    GTEST_SKIP() << "dosfstools (fsck.fat) or mtools not installed";
  }
  for (int32_t g = 0; g < xdf_sample_geometry_count; ++g) {
    scratch_dir dir;
    const std::string path = dir / "sample.xdf";
    ASSERT_EQ(write_xdf_sample(path.c_str(), g), 0);
    int32_t runs = 0;
    const bytes content = xdf_newgame(path, &runs);
    // With -n fsck.fat only reports and never repairs, so tesmar gets the image just as it was
    // written.
    EXPECT_EQ(run_in(dir, fsck + " -n sample.xdf"), 0) << g;
    ASSERT_EQ(run_in(dir, "mcopy -i sample.xdf ::NEWGAME.X out.x"), 0) << g;
    // Two independent readers must agree on the bytes, which shows that the chain is followed
    // correctly across its runs.
    EXPECT_EQ(read_file(dir / "out.x"), content) << g;
    process_options options;
    options.cwd = dir.path;
    EXPECT_EQ(run_process({TESMAR_EXE, "sample.xdf"}, options).out, "completed!\n");
    EXPECT_EQ(run_in(dir, fsck + " -n sample.NEW.xdf"), 0) << g;
  }
}

#endif

TEST(Samples, XdfSamplesOfEveryGeometryHoldTheFileInThreeRuns) {
  // Indexed by geometry number, so the order must match the one write_xdf_sample uses, with an
  // entry for each geometry.
  const size_t sizes[] = {1261568, 737280, 655360};
  for (int32_t g = 0; g < xdf_sample_geometry_count; ++g) {
    scratch_dir dir;
    const std::string path = dir / "sample.xdf";
    ASSERT_EQ(write_xdf_sample(path.c_str(), g), 0);
    EXPECT_EQ(read_file(path).size(), sizes[g]);
    int32_t runs = 0;
    expect_records(xdf_newgame(path, &runs).data(), tesmar_status_layout, false);
    EXPECT_EQ(runs, 3);
  }
}

TEST(Samples, UsageWithoutAFolder) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{MAKE_SAMPLES_EXE}, {MAKE_SAMPLES_EXE, "-h"}}) {
    const process_result p = run_process(args, {});
    EXPECT_EQ(p.exit_status, 1);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the output open.
    EXPECT_EQ(p.out.rfind("usage: make-samples FOLDER\n", 0), 0u);
  }
}

}  // namespace
