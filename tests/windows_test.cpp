// Both tools and the file access against what is Windows' own: names that
// Windows makes whole (trailing dots and spaces dropped, devices, the
// system's own path forms), an input that no one may write while it is
// read, and a temporary file that must go however it was changed.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/common.h"
#include "tests/support.h"
#include "tests/tool_table.h"

namespace {

process_options answering(const std::string& answer) {
  process_options options;
  options.input = answer;
  return options;
}

// True when no entry of the folder has a name that Windows would not give
// a file: one that ends in a dot or a space.
bool all_names_whole(const scratch_dir& dir) {
  const std::vector<std::string> names = dir.entries();
  return std::none_of(names.begin(), names.end(), [](const std::string& name) {
    return !name.empty() && (name.back() == '.' || name.back() == ' ');
  });
}

TEST(WindowsPaths, ANameEndingInDotsOrSpacesIsTheFileWindowsMakesOfIt) {
  // Windows drops the dots and spaces at a name's end: the question, the
  // checks and the write all act on that one file.
  struct row {
    std::vector<std::string> args;
    std::string answer;
    std::string out;
    std::string written;  // the file that gets the corrected image
  };
  const auto asked = [](const std::string& name) {
    return "already exists '" + name + "'\noverwrite ? (Y or N): completed!\n";
  };
  const std::vector<row> rows = {
      {{"-o", "out.img.", "game.img"}, "y\n", asked("out.img."), "out.img"},
      {{"-o", "out.img ", "game.img"}, "y\n", asked("out.img "), "out.img"},
      {{"-o", "out.img. .", "game.img"}, "y\n", asked("out.img. ."), "out.img"},
      {{"-o", "new.img.", "game.img"}, "", "completed!\n", "new.img"},
      {{"-o", "out.img", "game.img."}, "y\n", asked("out.img"), "out.img"},
  };
  for (const tool& t : tools()) {
    for (const row& r : rows) {
      const std::string what = std::string(t.what) + " -o '" + r.args[1] + "' " + r.args[2];
      scratch_dir dir;
      write_file(dir / "game.img", t.input);
      write_file(dir / "out.img", {1, 2, 3});
      const process_result p = run(t, dir, r.args, answering(r.answer));
      EXPECT_EQ(p.out, r.out) << what;
      EXPECT_EQ(p.exit_status, 0) << what;
      EXPECT_EQ(read_file(dir / r.written), t.output) << what;
      EXPECT_TRUE(all_names_whole(dir)) << what;
      std::vector<std::string> expected = {"game.img", "out.img", r.written};
      std::sort(expected.begin(), expected.end());
      expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
      EXPECT_EQ(dir.entries(), expected) << what;
      EXPECT_EQ(read_file(dir / "game.img"), t.input) << what;
    }
  }
}

// The folder's whole path with '/' for every separator.
std::string with_slashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// The folder's whole path with '\' for every separator.
std::string with_backslashes(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

TEST(WindowsPaths, ThePathFormsOfTheSystemStayAsTheyAre) {
  // "\\?\C:\..." hands a path over as it is, and "//?/C:/..." is the same
  // made whole: neither is a share.
  for (const tool& t : tools()) {
    scratch_dir dir;
    write_file(dir / "game.img", t.input);
    const std::string forms[] = {"\\\\?\\" + with_backslashes(dir.path) + "\\",
                                 "//?/" + with_slashes(dir.path) + "/"};
    for (const std::string& folder : forms) {
      const process_result p =
          run(t, dir, {"-o", folder + "out.img", "--overwrite", folder + "game.img"});
      EXPECT_EQ(p.out, "completed!\n") << t.what << " " << folder;
      EXPECT_EQ(p.exit_status, 0) << t.what << " " << folder;
      EXPECT_EQ(read_file(dir / "out.img"), t.output) << t.what << " " << folder;
      std::filesystem::remove(to_path(dir / "out.img"));
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"game.img"}) << t.what;
  }
}

TEST(WindowsPaths, DevicesAreNoImages) {
  // A device is refused as the input with the lines of any file that is no
  // plain file, as Linux refuses /dev/null, and is not opened for it; as the
  // output it is no file to replace.
  const std::string inputs[] = {"NUL", "nul", "CON", "CONIN$", "COM1", "folder/NUL"};
  for (const tool& t : tools()) {
    scratch_dir dir;
    write_file(dir / "game.img", t.input);
    for (const std::string& input : inputs) {
      const process_result p = run(t, dir, {"-o", "out.img", input});
      EXPECT_EQ(p.out, "read error '" + input + "'\nERROR: read disk image '" + input + "'\n")
          << t.what << " " << input;
      EXPECT_EQ(p.exit_status, 1) << t.what << " " << input;
    }
    const process_result p = run(t, dir, {"-o", "NUL", "--overwrite", "game.img"});
    EXPECT_EQ(p.out, "open error 'NUL'\nERROR: write disk image 'NUL'\n") << t.what;
    EXPECT_EQ(p.exit_status, 1) << t.what;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"game.img"}) << t.what;
  }
}

// The tools take the command line as the system splits its wide form, so a
// name with a full-width quote (U+FF02), which a narrow form's best fit can
// make a quote that splits it, reaches them whole. (Wine's narrow form
// keeps it as '?', so only the name's way through shows here.)
TEST(WindowsArguments, AFullWidthQuoteIsPartOfTheName) {
  const std::string name = "a\xEF\xBC\x82 b.img";  // "a＂ b.img"
  for (const tool& t : tools()) {
    scratch_dir dir;
    write_file(dir / name, t.input);
    const process_result p = run(t, dir, {"-o", "out.img", name});
    EXPECT_EQ(p.out, "completed!\n") << t.what;
    EXPECT_EQ(p.exit_status, 0) << t.what;
    EXPECT_TRUE(file_exists(dir / "out.img")) << t.what;
  }
}

TEST(WindowsFiles, AnInputBeingReadIsSharedForReadingOnly) {
  // Another program may read it meanwhile, but not open it to write, so
  // no image is put together from two versions of the file.
  scratch_dir dir;
  write_file(dir / "game.img", bytes(4096, 7));
  const std::wstring path = to_path(dir / "game.img").wstring();
  file_reading r;
  ASSERT_EQ(begin_file_reading(&r, (dir / "game.img").c_str()), file_read_done);
  constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE writer =
      CreateFileW(path.c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING, 0, nullptr);
  const DWORD error = GetLastError();
  HANDLE reader =
      CreateFileW(path.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  bytes data(4096);
  EXPECT_EQ(read_file_part(&r, data.data(), 4096), 0);
  EXPECT_EQ(end_file_reading(&r), file_read_done);
  EXPECT_EQ(data, bytes(4096, 7));
}

// The system's file operations, but for a flush that first gives the
// temporary file in `folder` the read-only attribute, as another program
// could, and then fails.
struct read_only_at_flush {
  file_ops table;
  open_file_ops files;
  std::string folder;
};

int32_t make_read_only_and_fail(void* context, native_file) {
  const read_only_at_flush& f = *static_cast<read_only_at_flush*>(context);
  for (const std::string& name : list_dir(f.folder)) {
    if (name.rfind(".tmp", 0) == 0)
      SetFileAttributesW(to_path(f.folder + "/" + name).wstring().c_str(), FILE_ATTRIBUTE_READONLY);
  }
  return -1;
}

TEST(WindowsFiles, ATemporaryFileMadeReadOnlyStillGoes) {
  scratch_dir dir;
  write_file(dir / "out.img", {9, 8, 7});
  read_only_at_flush f{*system_file_ops(), *system_file_ops()->files, dir.path};
  f.table.context = &f;  // the system's own operations take no context
  f.table.files = &f.files;
  f.files.flush = make_read_only_and_fail;
  const bytes image(5000, 1);
  testing::internal::CaptureStdout();
  const int32_t result = write_file_replacing_using(&f.table, system_interrupt_ops(),
                                                    (dir / "out.img").c_str(), image.data(), 5000);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "write error '" + (dir / "out.img") + "'\n");
  EXPECT_EQ(result, -1);
  const std::vector<std::string> left = dir.entries();
  for (const std::string& name : left)
    SetFileAttributesW(to_path(dir / name).wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(left, std::vector<std::string>{"out.img"});
  EXPECT_EQ(read_file(dir / "out.img"), (bytes{9, 8, 7}));
}

}  // namespace
