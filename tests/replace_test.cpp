// Whole-file reads and the safe replacement of an output file.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <string>

#include "common/common.h"
#include "tests/support.h"

namespace {

std::string replace(const std::string& path, const bytes& data, int32_t* out_result) {
  testing::internal::CaptureStdout();
  *out_result = write_file_replacing(path.c_str(), data.data(), static_cast<int32_t>(data.size()));
  return testing::internal::GetCapturedStdout();
}

TEST(ReadWholeFile, LoadsEveryByteOrNamesTheFailure) {
  scratch_dir dir;
  const bytes content = {1, 2, 3, 0, 255};
  write_file(dir / "file", content);
  write_file(dir / "empty", {});
  make_dir(dir / "folder");
  const std::pair<std::string, file_read_result> failures[] = {
      {dir / "missing", file_read_open_failed},
      {dir / "missing/file", file_read_open_failed},
      {dir / "empty", file_read_read_failed},  // a read of no bytes is no read
      {dir / "folder", file_read_read_failed},
  };
  for (const auto& [path, expected] : failures) {
    uint8_t* data = nullptr;
    int32_t size = -1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(read_whole_file(path.c_str(), &data, &size), expected) << path;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the caller prints its own line";
    EXPECT_EQ(data, nullptr);
    mapped_file mapped{};
    EXPECT_EQ(map_whole_file(path.c_str(), &mapped), expected) << path;
    EXPECT_EQ(mapped.data, nullptr);
  }
  uint8_t* data = nullptr;
  int32_t size = -1;
  ASSERT_EQ(read_whole_file((dir / "file").c_str(), &data, &size), file_read_done);
  EXPECT_EQ(bytes(data, data + size), content);
  std::free(data);
  mapped_file mapped{};
  ASSERT_EQ(map_whole_file((dir / "file").c_str(), &mapped), file_read_done);
  EXPECT_EQ(bytes(mapped.data, mapped.data + mapped.size), content);
  unmap_whole_file(&mapped);
  EXPECT_EQ(mapped.data, nullptr);
  unmap_whole_file(&mapped);  // a released record may be released again
}

TEST(ReplaceFile, WritesANewFileAndReplacesAnOldOne) {
  scratch_dir dir;
  int32_t result = -1;
  EXPECT_EQ(replace(dir / "new.d88", {7, 8, 9}, &result), "");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(read_file(dir / "new.d88"), (bytes{7, 8, 9}));
  EXPECT_EQ(replace(dir / "new.d88", {}, &result), "");  // an empty result is a file too
  EXPECT_EQ(result, 0);
  EXPECT_EQ(read_file(dir / "new.d88"), bytes{});
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"new.d88"});
}

TEST(ReplaceFile, RefusesFoldersAndMissingFolders) {
  scratch_dir dir;
  make_dir(dir / "folder");
  write_file(dir / "folder/inside", {5});
  for (const std::string& path : {dir / "folder", dir / "missing/out.d88"}) {
    int32_t result = 0;
    EXPECT_EQ(replace(path, {1, 2, 3}, &result), "open error '" + path + "'\n");
    EXPECT_EQ(result, -1);
  }
  EXPECT_EQ(read_file(dir / "folder/inside"), bytes{5});
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"folder"});
}

TEST(PathExists, SeesFilesAndFolders) {
  scratch_dir dir;
  write_file(dir / "file", {});
  EXPECT_EQ(path_exists((dir / "file").c_str()), 1);
  EXPECT_EQ(path_exists(dir.path.c_str()), 1);
  EXPECT_EQ(path_exists((dir / "none").c_str()), 0);
}

#ifndef _WIN32
mode_t mode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

TEST(ReplaceFile, CreatesANewFileWithThePlainCreateBits) {
  scratch_dir dir;
  const mode_t saved = umask(027);
  int32_t result = -1;
  const std::string out = replace(dir / "new.d88", {7, 8, 9}, &result);
  umask(saved);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(read_file(dir / "new.d88"), (bytes{7, 8, 9}));
  EXPECT_EQ(mode_of(dir / "new.d88"), 0640u);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"new.d88"});
}

TEST(ReplaceFile, KeepsTheBitsOfAReplacedFile) {
  scratch_dir dir;
  write_file(dir / "out", bytes(100, 1));
  chmod((dir / "out").c_str(), 0604);
  int32_t result = -1;
  replace(dir / "out", {}, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(read_file(dir / "out"), bytes{});
  EXPECT_EQ(mode_of(dir / "out"), 0604u);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out"});
}

TEST(ReplaceFile, ReplacesWhatASymbolicLinkPointsTo) {
  scratch_dir dir;
  make_dir(dir / "real");
  write_file(dir / "real/disk.d88", {1});
  ASSERT_EQ(symlink("real/disk.d88", (dir / "link.d88").c_str()), 0);
  ASSERT_EQ(symlink("link.d88", (dir / "chain.d88").c_str()), 0);
  ASSERT_EQ(symlink("real/none.d88", (dir / "dangling.d88").c_str()), 0);
  int32_t result = -1;
  replace(dir / "chain.d88", {2, 2}, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(read_file(dir / "real/disk.d88"), (bytes{2, 2}));
  replace(dir / "dangling.d88", {3}, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(read_file(dir / "real/none.d88"), (bytes{3}));
  struct stat info {};
  ASSERT_EQ(lstat((dir / "link.d88").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(lstat((dir / "chain.d88").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(dir.entries(),
            (std::vector<std::string>{"chain.d88", "dangling.d88", "link.d88", "real"}));
}

TEST(ReplaceFile, RefusesLinkLoopsAndDevices) {
  scratch_dir dir;
  ASSERT_EQ(symlink("loop", (dir / "loop").c_str()), 0);
  const std::string cases[] = {dir / "loop", "/dev/null"};
  for (const std::string& path : cases) {
    int32_t result = 0;
    EXPECT_EQ(replace(path, {1, 2, 3}, &result), "open error '" + path + "'\n");
    EXPECT_EQ(result, -1);
  }
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"loop"});
}

TEST(PathExists, FollowsLinks) {
  scratch_dir dir;
  write_file(dir / "file", {});
  ASSERT_EQ(symlink("file", (dir / "link").c_str()), 0);
  ASSERT_EQ(symlink("none", (dir / "dangling").c_str()), 0);
  EXPECT_EQ(path_exists((dir / "link").c_str()), 1);
  EXPECT_EQ(path_exists((dir / "dangling").c_str()), 0);
}
#endif

}  // namespace
