// The reads and the replacement over a fake table of file operations that
// records every call, passes it on to the system's own, and fails the one a
// test names: the order of the steps, and what each failure leaves behind.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/common.h"
#include "tests/support.h"

namespace {

// The system's operations under a recorder. Each call is logged by its name;
// the one named in `fail` fails instead of reaching the system.
struct fake_file_ops {
  file_ops table{};
  interrupt_ops interrupts{};
  const file_ops* real = system_file_ops();
  const interrupt_ops* real_interrupts = system_interrupt_ops();
  std::vector<std::string> calls;
  std::string fail;
  int32_t exists_for = 0;            // creates answered "already exists" first
  int64_t size = -1;                 // the size seek_end reports, if set
  std::vector<std::string> created;  // names given to create_temporary
  std::vector<uint8_t> random;       // the random bytes, if set
  std::function<void()> after_create;
  std::function<void()> after_write;
  std::function<void()> after_read;  // called after each read of a part
  std::function<void()> at_rename;   // run as the rename is done, if set
  int32_t open_files = 0;            // opened and not yet closed
};

fake_file_ops& fake(void* context) {
  return *static_cast<fake_file_ops*>(context);
}

// Logs the call; true when it is the one to fail.
bool fails(void* context, const char* name) {
  fake_file_ops& f = fake(context);
  f.calls.push_back(name);
  return f.fail == name;
}

int32_t fake_get_info(void* c, const char* path, bool follow, file_info* out) {
  if (fails(c, "get_info")) return -1;
  return fake(c).real->get_info(nullptr, path, follow, out);
}

char* fake_read_link(void* c, const char* path) {
  if (fails(c, "read_link")) return nullptr;
  return fake(c).real->read_link(nullptr, path);
}

uint32_t fake_caller_owner(void* c) {
  fails(c, "caller_owner");
  return fake(c).real->caller_owner(nullptr);
}

int32_t fake_random_bytes(void* c, uint8_t* out, int32_t size) {
  if (fails(c, "random_bytes")) return -1;
  const std::vector<uint8_t>& fixed = fake(c).random;
  if (fixed.empty()) return fake(c).real->random_bytes(nullptr, out, size);
  for (int32_t i = 0; i < size; ++i)
    out[i] = fixed[static_cast<size_t>(i) % fixed.size()];
  return 0;
}

void fake_hold(void* c, bool hold) {
  fails(c, hold ? "hold" : "release");
  fake(c).real_interrupts->hold(nullptr, hold);
}

void fake_watch_temporary(void* c, native_file folder, const char* name, native_file file) {
  fails(c, name != nullptr ? "watch" : "unwatch");
  fake(c).real_interrupts->watch_temporary(nullptr, folder, name, file);
}

void fake_commit_done(void* c) {
  fails(c, "commit_done");
  fake(c).real_interrupts->commit_done(nullptr);
}

int32_t fake_may_write(void* c, const char* path) {
  if (fails(c, "may_write")) return -1;
  return fake(c).real->may_write(nullptr, path);
}

int32_t fake_open_folder(void* c, const char* path, native_file* out) {
  if (fails(c, "open_folder")) return -1;
  const int32_t result = fake(c).real->open_folder(nullptr, path, out);
  if (result == 0) ++fake(c).open_files;
  return result;
}

int32_t fake_check_replaceable(void* c, native_file folder, const char* name) {
  if (fails(c, "check_replaceable")) return -1;
  return fake(c).real->check_replaceable(nullptr, folder, name);
}

int32_t fake_create_temporary(void* c, native_file folder, const char* name, native_file* out) {
  fake_file_ops& f = fake(c);
  f.created.push_back(name);
  if (fails(c, "create")) return -1;
  if (f.exists_for > 0) {
    --f.exists_for;
    return file_already_exists;
  }
  const int32_t result = f.real->create_temporary(nullptr, folder, name, out);
  if (result == 0) ++f.open_files;
  if (result == 0 && f.after_create) f.after_create();
  return result;
}

int32_t fake_write(void* c, native_file file, const uint8_t* data, int32_t size) {
  if (fails(c, "write")) return -1;
  const int32_t result = fake(c).real->files->write(nullptr, file, data, size);
  if (fake(c).after_write) fake(c).after_write();
  return result;
}

int32_t fake_flush(void* c, native_file file) {
  if (fails(c, "flush")) return -1;
  return fake(c).real->files->flush(nullptr, file);
}

int32_t fake_copy_attributes(void* c, native_file file, native_file folder, const char* name) {
  if (fails(c, "copy_attributes")) return -1;
  return fake(c).real->copy_attributes(nullptr, file, folder, name);
}

int32_t fake_rename_over(void* c, native_file folder, native_file file, const char* from,
                         const char* to) {
  if (fails(c, "rename")) return -1;
  const int32_t result = fake(c).real->rename_over(nullptr, folder, file, from, to);
  if (fake(c).at_rename) fake(c).at_rename();
  return result;
}

int32_t fake_remove_temporary(void* c, native_file folder, const char* name, native_file file) {
  if (fails(c, "remove")) return -1;
  return fake(c).real->remove_temporary(nullptr, folder, name, file);
}

int32_t fake_sync_folder(void* c, native_file folder) {
  if (fails(c, "sync_folder")) return -1;
  return fake(c).real->sync_folder(nullptr, folder);
}

int32_t fake_close(void* c, native_file file) {
  --fake(c).open_files;
  const int32_t result = fake(c).real->files->close(nullptr, file);  // closed even when it "fails"
  return fails(c, "close") ? -1 : result;
}

int32_t fake_close_folder(void* c, native_file folder) {
  --fake(c).open_files;
  const int32_t result = fake(c).real->close_folder(nullptr, folder);
  return fails(c, "close_folder") ? -1 : result;
}

int32_t fake_open_read(void* c, const char* path, native_file* out, bool* out_not_regular) {
  *out_not_regular = false;
  if (fails(c, "open_read")) return -1;
  const int32_t result = fake(c).real->open_read(nullptr, path, out, out_not_regular);
  if (result == 0) ++fake(c).open_files;
  return result;
}

int64_t fake_seek_end(void* c, native_file file) {
  if (fails(c, "seek_end")) return -1;
  const int64_t end = fake(c).real->files->seek_end(nullptr, file);
  return fake(c).size >= 0 ? fake(c).size : end;
}

int32_t fake_seek_start(void* c, native_file file) {
  if (fails(c, "seek_start")) return -1;
  return fake(c).real->files->seek_start(nullptr, file);
}

int32_t fake_read(void* c, native_file file, uint8_t* data, int32_t size) {
  if (fails(c, "read")) return -1;
  const int32_t result = fake(c).real->files->read(nullptr, file, data, size);
  if (fake(c).after_read) fake(c).after_read();
  return result;
}

int32_t fake_get_version(void* c, native_file file, file_version* out) {
  if (fails(c, "get_version")) return -1;
  return fake(c).real->files->get_version(nullptr, file, out);
}

// The fake's operations on the files it opens.
constexpr open_file_ops fake_open_file_ops = {
    .read = fake_read,
    .write = fake_write,
    .flush = fake_flush,
    .seek_end = fake_seek_end,
    .seek_start = fake_seek_start,
    .get_version = fake_get_version,
    .close = fake_close,
};

// A fake that fails `fail` (none when empty).
void set_up(fake_file_ops* f, const std::string& fail = "") {
  f->fail = fail;
  f->table = {
      .context = f,
      .files = &fake_open_file_ops,
      .get_info = fake_get_info,
      .read_link = fake_read_link,
      .caller_owner = fake_caller_owner,
      .random_bytes = fake_random_bytes,
      .may_write = fake_may_write,
      .open_read = fake_open_read,
      .open_folder = fake_open_folder,
      .check_replaceable = fake_check_replaceable,
      .create_temporary = fake_create_temporary,
      .copy_attributes = fake_copy_attributes,
      .rename_over = fake_rename_over,
      .remove_temporary = fake_remove_temporary,
      .sync_folder = fake_sync_folder,
      .close_folder = fake_close_folder,
  };
  f->interrupts = {
      .context = f,
      .hold = fake_hold,
      .watch_temporary = fake_watch_temporary,
      .commit_done = fake_commit_done,
  };
}

// The calls of a replacement that succeeds over a new file; over an old
// one, whether the caller may write it is asked right after its status.
// The folder is opened once, and closed last.
const std::vector<std::string> replacement_steps = {
    "get_info",
    "open_folder",
    "check_replaceable",
    "random_bytes",
    "hold",
    "create",
    "watch",
    "release",
    "write",
    "flush",
    "copy_attributes",
    "hold",
    "rename",
    "unwatch",
    "close",
    "sync_folder",
    "commit_done",
    "close_folder",
};
std::vector<std::string> replacement_steps_over_old() {
  std::vector<std::string> steps = replacement_steps;
  steps.insert(steps.begin() + 1, "may_write");
  return steps;
}

std::string replace_with(fake_file_ops* f, const std::string& path, const bytes& data,
                         int32_t* out_result) {
  testing::internal::CaptureStdout();
  *out_result = write_file_replacing_using(&f->table, &f->interrupts, path.c_str(), data.data(),
                                           static_cast<int32_t>(data.size()));
  return testing::internal::GetCapturedStdout();
}

size_t position_of(const std::vector<std::string>& calls, const std::string& name) {
  return static_cast<size_t>(std::find(calls.begin(), calls.end(), name) - calls.begin());
}

TEST(FileOps, AReplacementTakesItsStepsInOrder) {
  for (const bool replaces : {true, false}) {
    scratch_dir dir;
    if (replaces) write_file(dir / "out.d88", {1, 2, 3});
    fake_file_ops f;
    set_up(&f);
    int32_t result = -1;
    EXPECT_EQ(replace_with(&f, dir / "out.d88", {4, 5}, &result), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(f.calls, replaces ? replacement_steps_over_old() : replacement_steps)
        << (replaces ? "old file" : "new file");
    // Both flushes come before the rename is reported done, the file's before the rename,
    // and the folder's while interrupts are still held after it.
    EXPECT_LT(position_of(f.calls, "flush"), position_of(f.calls, "copy_attributes"));
    EXPECT_LT(position_of(f.calls, "copy_attributes"), position_of(f.calls, "rename"));
    EXPECT_EQ(std::count(f.calls.begin(), f.calls.end(), "release"), 1) << "only after the create";
    EXPECT_LT(position_of(f.calls, "sync_folder"), position_of(f.calls, "commit_done"));
    EXPECT_EQ(f.open_files, 0);
    EXPECT_EQ(read_file(dir / "out.d88"), (bytes{4, 5}));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.d88"});
  }
}

TEST(FileOps, AFailureAtAnyStepLeavesTheOldFileAndNoTemporary) {
  struct row {
    const char* step;
    const char* line;  // before the path
    std::vector<std::string> calls;
  };
  // The temporary file goes, then the file and its folder are closed.
  const std::vector<std::string> cleanup = {"hold",    "remove", "unwatch",
                                            "release", "close",  "close_folder"};
  const std::vector<std::string> opened = {"get_info", "may_write", "open_folder",
                                           "check_replaceable"};
  auto then = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<std::string> created =
      then(opened, {"random_bytes", "hold", "create", "watch", "release"});
  const std::vector<std::string> written = then(created, {"write", "flush"});
  const row rows[] = {
      {"get_info", "open error", {"get_info"}},
      {"may_write", "open error", {"get_info", "may_write"}},
      {"open_folder", "open error", {"get_info", "may_write", "open_folder"}},
      {"check_replaceable", "open error", then(opened, {"close_folder"})},
      {"random_bytes", "open error", then(opened, {"random_bytes", "close_folder"})},
      {"create", "open error",
       then(opened, {"random_bytes", "hold", "create", "release", "close_folder"})},
      {"write", "write error", then(then(created, {"write"}), cleanup)},
      {"flush", "write error", then(written, cleanup)},
      {"copy_attributes", "write error", then(then(written, {"copy_attributes"}), cleanup)},
      {"rename", "write error",
       then(then(written, {"copy_attributes", "hold", "rename", "release"}), cleanup)},
  };
  for (const row& r : rows) {
    scratch_dir dir;
    const bytes old = {9, 8, 7, 6};
    write_file(dir / "out.d88", old);
    fake_file_ops f;
    set_up(&f, r.step);
    int32_t result = 0;
    const std::string out = replace_with(&f, dir / "out.d88", bytes(5000, 1), &result);
    EXPECT_EQ(out, std::string(r.line) + " '" + (dir / "out.d88") + "'\n") << r.step;
    EXPECT_EQ(result, -1) << r.step;
    EXPECT_EQ(f.calls, r.calls) << r.step;
    EXPECT_EQ(f.open_files, 0) << r.step;
    EXPECT_EQ(read_file(dir / "out.d88"), old) << r.step;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.d88"}) << r.step;
  }
}

#ifndef _WIN32
TEST(FileOps, AFailureWhileFollowingALinkIsAnOpenError) {
  for (const std::string step : {"get_info", "read_link"}) {
    scratch_dir dir;
    write_file(dir / "out.d88", {1});
    ASSERT_EQ(symlink("out.d88", (dir / "out.lnk").c_str()), 0);
    fake_file_ops f;
    set_up(&f, step);
    int32_t result = 0;
    EXPECT_EQ(replace_with(&f, dir / "out.lnk", {2}, &result),
              "open error '" + (dir / "out.lnk") + "'\n")
        << step;
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(f.created.empty()) << step;
    EXPECT_EQ(read_file(dir / "out.d88"), bytes{1});
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"out.d88", "out.lnk"}));
  }
  // Followed, the link's own folder is weighed before its text is read.
  scratch_dir dir;
  write_file(dir / "out.d88", {1});
  ASSERT_EQ(symlink("out.d88", (dir / "out.lnk").c_str()), 0);
  fake_file_ops f;
  set_up(&f);
  int32_t result = -1;
  replace_with(&f, dir / "out.lnk", {2}, &result);
  EXPECT_EQ(result, 0);
  const std::vector<std::string> resolving(f.calls.begin(), f.calls.begin() + 4);
  EXPECT_EQ(resolving, (std::vector<std::string>{"get_info", "get_info", "read_link", "get_info"}));
  EXPECT_EQ(read_file(dir / "out.d88"), bytes{2});
}
#endif

TEST(FileOps, NothingThatFailsAfterTheRenameUndoesIt) {
  // By then the new file has taken the old one's place and its bytes are on
  // the disk: a folder that cannot be made durable, or a close that fails,
  // leaves nothing to undo.
  for (const std::string step : {"sync_folder", "close", "close_folder"}) {
    scratch_dir dir;
    write_file(dir / "out.d88", {1});
    fake_file_ops f;
    set_up(&f, step);
    int32_t result = -1;
    EXPECT_EQ(replace_with(&f, dir / "out.d88", {2}, &result), "") << step;
    EXPECT_EQ(result, 0) << step;
    EXPECT_EQ(f.calls, replacement_steps_over_old()) << step;
    EXPECT_EQ(read_file(dir / "out.d88"), bytes{2}) << step;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.d88"}) << step;
  }
}

TEST(FileOps, AFolderRenamedDuringTheWriteKeepsNoTemporary) {
  // The temporary file is removed through what was opened for it, not by a
  // path that no longer leads to it. Windows keeps the folder from being
  // renamed while the tool works in it.
  scratch_dir dir;
  make_dir(dir / "folder");
  write_file(dir / "folder/out.d88", {9, 8, 7});
  fake_file_ops f;
  set_up(&f, "flush");
  std::error_code refused;
  f.after_write = [&] {
    std::filesystem::rename(to_path(dir / "folder"), to_path(dir / "moved"), refused);
  };
  int32_t result = 0;
  EXPECT_EQ(replace_with(&f, dir / "folder/out.d88", bytes(5000, 1), &result),
            "write error '" + (dir / "folder/out.d88") + "'\n");
  EXPECT_EQ(result, -1);
  EXPECT_EQ(f.open_files, 0);
  const std::string now = refused ? "folder" : "moved";
#ifdef _WIN32
  if (!refused && GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
    GTEST_SKIP() << "Wine lets the folder be renamed and then keeps its old name for the files "
                    "open in it, so nothing open can be removed";
  }
#else
  ASSERT_FALSE(refused) << refused.message();
#endif
  EXPECT_EQ(dir.entries(), std::vector<std::string>{now});
  EXPECT_EQ(list_dir(dir / now), std::vector<std::string>{"out.d88"});
  EXPECT_EQ(read_file(dir / now + "/out.d88"), (bytes{9, 8, 7}));
}

#ifdef _WIN32
TEST(FileOps, AnOutputMadeReadOnlyDuringTheWriteStaysAndKeepsNoTemporary) {
  // A file the user protected while the tool wrote stays as it is, as one
  // protected before is refused; the temporary file goes.
  scratch_dir dir;
  write_file(dir / "out.d88", {9, 8, 7});
  const std::wstring out = to_path(dir / "out.d88").wstring();
  fake_file_ops f;
  set_up(&f);
  f.after_write = [&] { SetFileAttributesW(out.c_str(), FILE_ATTRIBUTE_READONLY); };
  int32_t result = 0;
  EXPECT_EQ(replace_with(&f, dir / "out.d88", bytes(5000, 1), &result),
            "write error '" + (dir / "out.d88") + "'\n");
  EXPECT_EQ(result, -1);
  EXPECT_NE(GetFileAttributesW(out.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  SetFileAttributesW(out.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.d88"});
  EXPECT_EQ(read_file(dir / "out.d88"), (bytes{9, 8, 7}));
}
#endif

TEST(FileOps, TemporaryNamesAreShortRandomAndTriedAgainOnACollision) {
  scratch_dir dir;
  const std::string out = dir / std::string(200, 'n');
  fake_file_ops f;
  set_up(&f);
  f.exists_for = 2;  // two names taken before one is free
  int32_t result = -1;
  EXPECT_EQ(replace_with(&f, out, {1}, &result), "");
  EXPECT_EQ(result, 0);
  ASSERT_EQ(f.created.size(), 3u);
  // Names in the output's own folder, made there through its descriptor.
  for (const std::string& own : f.created) {
    EXPECT_EQ(own.size(), 12u) << own;
    EXPECT_EQ(own.rfind(".tmp", 0), 0u) << own;
    EXPECT_EQ(own.find_first_not_of("abcdefghijklmnopqrstuvwxyz234567", 4), std::string::npos)
        << own;
  }
  EXPECT_NE(f.created[0], f.created[1]);
  EXPECT_NE(f.created[1], f.created[2]);
  EXPECT_EQ(read_file(out), bytes{1});
}

TEST(FileOps, AlwaysTakenNamesEndInAnOpenErrorAfterAFewTries) {
  scratch_dir dir;
  fake_file_ops f;
  set_up(&f);
  f.random = {0};  // every name comes out the same: ".tmpaaaaaaaa"
  write_file(dir / ".tmpaaaaaaaa", {5, 5});
  int32_t result = 0;
  EXPECT_EQ(replace_with(&f, dir / "out.d88", {1}, &result),
            "open error '" + (dir / "out.d88") + "'\n");
  EXPECT_EQ(result, -1);
  EXPECT_GT(f.created.size(), 1u);
  EXPECT_LE(f.created.size(), 100u) << "the tries are bounded";
  EXPECT_EQ(read_file(dir / ".tmpaaaaaaaa"), (bytes{5, 5})) << "someone else's file stays";
  EXPECT_EQ(dir.entries(), std::vector<std::string>{".tmpaaaaaaaa"});
}

TEST(FileOps, StreamedPartsMakeOneFileAndAFailedPartFailsTheCommit) {
  scratch_dir dir;
  write_file(dir / "out.d88", {7});
  fake_file_ops f;
  set_up(&f);
  file_replacement r;
  testing::internal::CaptureStdout();
  ASSERT_EQ(begin_file_replacing_using(&f.table, &f.interrupts, &r, (dir / "out.d88").c_str()), 0);
  const uint8_t parts[3][2] = {{1, 2}, {3, 4}, {5, 6}};
  for (const auto& part : parts)
    EXPECT_EQ(write_file_replacing_part(&r, part, 2), 0);
  EXPECT_EQ(read_file(dir / "out.d88"), bytes{7}) << "not before the commit";
  EXPECT_EQ(commit_file_replacing(&r), 0);
  EXPECT_EQ(commit_file_replacing(&r), -1) << "a released record fails";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "and says nothing";
  EXPECT_EQ(read_file(dir / "out.d88"), (bytes{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(std::count(f.calls.begin(), f.calls.end(), "write"), 3);

  // The second part fails: nothing is said until the commit, which fails.
  set_up(&f);
  testing::internal::CaptureStdout();
  ASSERT_EQ(begin_file_replacing_using(&f.table, &f.interrupts, &r, (dir / "out.d88").c_str()), 0);
  EXPECT_EQ(write_file_replacing_part(&r, parts[0], 2), 0);
  f.fail = "write";
  EXPECT_EQ(write_file_replacing_part(&r, parts[1], 2), -1);
  f.fail = "";
  EXPECT_EQ(write_file_replacing_part(&r, parts[2], 2), -1) << "no later part either";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  testing::internal::CaptureStdout();
  EXPECT_EQ(commit_file_replacing(&r), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "write error '" + (dir / "out.d88") + "'\n");
  EXPECT_EQ(read_file(dir / "out.d88"), (bytes{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.d88"});
  EXPECT_EQ(f.open_files, 0);
}

TEST(FileOps, WholeFileReadsNameTheStepThatFailed) {
  scratch_dir dir;
  const bytes content = {1, 2, 3, 4, 5, 6, 7};
  write_file(dir / "file", content);
  struct row {
    const char* fail;
    int64_t size;  // what seek_end reports, -1 for the truth
    file_read_result result;
  };
  const row rows[] = {
      {"open_read", -1, file_read_open_failed},
      {"seek_end", -1, file_read_seek_end_failed},
      {"seek_start", -1, file_read_seek_set_failed},
      {"read", -1, file_read_read_failed},
      {"get_version", -1, file_read_read_failed},
      {"", int64_t{INT32_MAX} + 1, file_read_read_failed},  // beyond 32-bit sizes
      {"", 0, file_read_read_failed},
      // Measured otherwise than the file is: it ends early, or goes on.
      {"", 8, file_read_read_failed},
      {"", 6, file_read_read_failed},
  };
  for (const row& r : rows) {
    fake_file_ops f;
    set_up(&f, r.fail);
    f.size = r.size;
    uint8_t* data = nullptr;
    int32_t size = -1;
    testing::internal::CaptureStdout();
    const file_read_result result =
        read_whole_file_using(&f.table, (dir / "file").c_str(), &data, &size);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(result, r.result) << r.fail << " " << r.size;
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(f.open_files, 0) << r.fail;
  }
}

#ifndef _WIN32
// On Windows the input is shared for reading only: no other program can
// change it while it is read, which its own tests show.

// Ways a file can change while it is read, each done to a file of `size`
// bytes whose first `read` bytes are read already.
struct file_change {
  const char* what;
  bool cuts_short;  // the read of the rest then gets fewer bytes than it asks for
  std::function<void(const std::string& path, int32_t size, int32_t read)> change;
};

std::vector<file_change> file_changes() {
  return {
      {"shrinks to half", true,
       [](const std::string& path, int32_t size, int32_t) {
         std::filesystem::resize_file(to_path(path), static_cast<uintmax_t>(size) / 2);
       }},
      {"grows by a byte", false,
       [](const std::string& path, int32_t size, int32_t) {
         std::filesystem::resize_file(to_path(path), static_cast<uintmax_t>(size) + 1);
       }},
      {"is rewritten at the same size behind the read", false,
       [](const std::string& path, int32_t, int32_t read) {
         bytes data = read_file(path);
         for (size_t i = 0; i < static_cast<size_t>(read); ++i)
           data[i] ^= 0xFF;
         write_file_in_place(path, data);
       }},
      {"is cut to half and filled up again ahead of the read", false,
       [](const std::string& path, int32_t size, int32_t) {
         const bytes data = read_file(path);
         std::filesystem::resize_file(to_path(path), static_cast<uintmax_t>(size) / 2);
         write_file_in_place(path, data);
       }},
  };
}

TEST(FileOps, AFileThatChangesWhileItIsReadIsAFailedRead) {
  scratch_dir dir;
  bytes content(100000);
  for (size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<uint8_t>(i * 7 + i / 251);
  const int32_t size = static_cast<int32_t>(content.size());
  constexpr int32_t first_part = 30000;
  for (const file_change& c : file_changes()) {
    for (const bool whole : {false, true}) {
      write_file(dir / "file", content);
      fake_file_ops f;
      set_up(&f);
      // The change comes after the first read: of the whole file, or of its
      // first part; at once, in the same second (and the same tick of the
      // clock, if the file was written that quickly) as the file's last
      // change: the read must see it all the same.
      f.after_read = [&, done = false]() mutable {
        if (done) return;
        done = true;
        c.change(dir / "file", size, whole ? size : first_part);
      };
      file_read_result result = file_read_done;
      if (whole) {
        uint8_t* data = nullptr;
        int32_t got = -1;
        result = read_whole_file_using(&f.table, (dir / "file").c_str(), &data, &got);
        EXPECT_EQ(data, nullptr);
      } else {
        file_reading r{};
        ASSERT_EQ(begin_file_reading_using(&f.table, &r, (dir / "file").c_str()), file_read_done);
        bytes part(static_cast<size_t>(size));
        int32_t parts_read = read_file_part(&r, part.data(), first_part) == 0 ? 1 : 0;
        if (read_file_part(&r, part.data() + first_part, size - first_part) == 0) ++parts_read;
        EXPECT_EQ(parts_read, c.cuts_short ? 1 : 2) << c.what;
        result = end_file_reading(&r);
      }
      EXPECT_EQ(result, file_read_read_failed) << c.what << (whole ? ", whole" : ", in parts");
      EXPECT_EQ(f.open_files, 0);
      // Every read goes on from the last: none starts again from another place.
      const size_t first_read = position_of(f.calls, "read");
      EXPECT_EQ(std::count(f.calls.begin() + first_read, f.calls.end(), "seek_start"), 0);
      EXPECT_EQ(std::count(f.calls.begin() + first_read, f.calls.end(), "seek_end"), 0);
    }
  }
}

#endif

TEST(FileOps, AFileReadInPartsEndsWhereItWasMeasured) {
  scratch_dir dir;
  bytes content(10000);
  for (size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<uint8_t>(i * 13);
  write_file(dir / "file", content);
  fake_file_ops f;
  set_up(&f);
  file_reading r{};
  ASSERT_EQ(begin_file_reading_using(&f.table, &r, (dir / "file").c_str()), file_read_done);
  EXPECT_EQ(r.size, 10000);
  bytes got(4000);
  ASSERT_EQ(read_file_part(&r, got.data(), 4000), 0);
  EXPECT_EQ(got, bytes(content.begin(), content.begin() + 4000));
  EXPECT_EQ(read_file_part(&r, got.data(), 6001), -1) << "past the measured size";
  ASSERT_EQ(read_file_part(&r, got.data(), 2000), 0);
  EXPECT_EQ(bytes(got.begin(), got.begin() + 2000),
            bytes(content.begin() + 4000, content.begin() + 6000));
  // The rest, unseen, is read before the end is checked.
  EXPECT_EQ(end_file_reading(&r), file_read_done);
  EXPECT_EQ(r.ops, nullptr);
  EXPECT_EQ(f.open_files, 0);
  const std::vector<std::string> tail(f.calls.end() - 4, f.calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"read", "read", "get_version", "close"}))
      << "the rest, the read that meets the end, the version, the close";
  EXPECT_EQ(end_file_reading(&r), file_read_read_failed) << "a closed record reads nothing";
  close_file_reading(&r);  // and may be closed again
}

#ifndef _WIN32
// In a child: the dispositions a tool starts with, whatever the test
// process (or a sanitizer) set, and no core file, which some of the signals
// would leave.
void start_as_a_tool_would() {
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  for (const int signal_number : {SIGPIPE, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
    std::signal(signal_number, SIG_DFL);
}

// A fault of the program's own: a write to a page that may not be written.
void fault() {
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) _exit(5);
  *static_cast<volatile uint8_t*>(page) = 1;
  _exit(6);  // not reached
}

// The signal that ended a child, or 0 when it exited.
int ending_signal(int status) {
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// Replaces `out` with a MiB in a child process that stops after its write:
// the child once it has stopped there, or -1. The child's exit status is
// the result.
pid_t start_replacing_child(const std::string& out) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    start_as_a_tool_would();
    fake_file_ops f;
    set_up(&f);
    f.after_write = [&ready] {
      if (write(ready[1], "w", 1) != 1) _exit(3);
      for (;;)
        pause();
    };
    const bytes data(1 << 20, 0xAB);
    const int32_t result = write_file_replacing_using(
        &f.table, &f.interrupts, out.c_str(), data.data(), static_cast<int32_t>(data.size()));
    _exit(result == 0 ? 0 : 1);
  }
  close(ready[1]);
  char byte = 0;
  const bool stopped = child > 0 && read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  if (child > 0 && !stopped) waitpid(child, nullptr, 0);
  return stopped ? child : -1;
}

TEST(FileOps, AnInterruptDuringTheWriteRemovesTheTemporaryAndEndsAsTheSignalWould) {
  // Every signal whose default action ends the program, a real-time one
  // among them, and the fault signals as another process sends them.
  const int signals[] = {SIGINT,   SIGTERM,  SIGHUP,  SIGQUIT,   SIGPIPE, SIGUSR1,
                         SIGUSR2,  SIGALRM,  SIGXCPU, SIGVTALRM, SIGPROF, SIGABRT,
                         SIGRTMIN, SIGRTMAX, SIGSEGV, SIGBUS,    SIGFPE,  SIGILL};
  for (const int signal_number : signals) {
    scratch_dir dir;
    const bytes old = {3, 1, 4, 1, 5};
    write_file(dir / "out.d88", old);
    const pid_t child = start_replacing_child(dir / "out.d88");
    ASSERT_GT(child, 0) << "the child did not reach its write";
    // The temporary file is there, filled, and no one but its owner can read it yet.
    std::vector<std::string> names = dir.entries();
    ASSERT_EQ(names.size(), 2u);
    const std::string temp = names[0] == "out.d88" ? names[1] : names[0];
    struct stat info {};
    ASSERT_EQ(stat((dir / temp).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_size, 1 << 20);
    ASSERT_EQ(kill(child, signal_number), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(ending_signal(status), signal_number);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.d88"}) << signal_number;
    EXPECT_EQ(read_file(dir / "out.d88"), old);
  }
}

TEST(FileOps, AnInterruptAtTheRenameWaitsUntilTheToolsRunHasEnded) {
  // The rename is the commit point: once it is done, the folder's flush and
  // the tool's last line come before the signal ends the process; a fault
  // signal that another process sends waits as well.
  for (const int signal_number : {SIGTERM, SIGINT, SIGQUIT, SIGUSR1, SIGSEGV, SIGBUS}) {
    scratch_dir dir;
    write_file(dir / "out.d88", {1});
    const child_end end = run_child([&](int lines) {
      start_as_a_tool_would();
      prepare_tool_process();
      fake_file_ops f;
      set_up(&f);
      f.at_rename = [signal_number] { raise(signal_number); };
      const uint8_t data[2] = {7, 8};
      const int32_t result =
          write_file_replacing_using(&f.table, &f.interrupts, (dir / "out.d88").c_str(), data, 2);
      std::string said = result == 0 ? "completed!\n" : "failed\n";
      if (position_of(f.calls, "sync_folder") < f.calls.size()) said += "synced\n";
      if (write(lines, said.data(), said.size()) != static_cast<ssize_t>(said.size())) _exit(3);
      finish_tool_process();  // the held signal ends the process here
    });
    ASSERT_TRUE(end.ran);
    EXPECT_EQ(end.said, "completed!\nsynced\n") << signal_number;
    EXPECT_EQ(ending_signal(end.status), signal_number);
    EXPECT_EQ(read_file(dir / "out.d88"), (bytes{7, 8}));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.d88"});
  }
}

TEST(FileOps, AnIgnoredSignalStaysIgnoredAndTheDispositionsComeBack) {
  scratch_dir dir;
  const child_end end = run_child([&](int) {
    std::signal(SIGHUP, SIG_IGN);  // as under nohup
    fake_file_ops f;
    set_up(&f);
    f.after_write = [] { raise(SIGHUP); };
    const uint8_t data[2] = {1, 2};
    testing::internal::CaptureStdout();
    const int32_t result =
        write_file_replacing_using(&f.table, &f.interrupts, (dir / "out.d88").c_str(), data, 2);
    struct sigaction hangup {};
    struct sigaction interrupt {};
    sigaction(SIGHUP, nullptr, &hangup);
    sigaction(SIGINT, nullptr, &interrupt);
    const bool restored = hangup.sa_handler == SIG_IGN && interrupt.sa_handler == SIG_DFL;
    _exit(result == 0 && restored ? 0 : 1);
  });
  ASSERT_TRUE(end.ran);
  EXPECT_TRUE(WIFEXITED(end.status));
  EXPECT_EQ(WEXITSTATUS(end.status), 0);
  EXPECT_EQ(read_file(dir / "out.d88"), (bytes{1, 2}));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.d88"});
}

TEST(FileOps, AFaultSignalSentAsTheTemporaryIsMadeRemovesIt) {
  // The handlers are in place before the file exists: a fault signal that
  // another process sends the moment it is made waits until the file is
  // watched, then ends the program without leaving it behind.
  for (const int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
    scratch_dir dir;
    write_file(dir / "out.d88", {3, 1, 4});
    const child_end end = run_child([&](int) {
      start_as_a_tool_would();
      fake_file_ops f;
      set_up(&f);
      f.after_create = [signal_number] { kill(getpid(), signal_number); };
      const uint8_t data[2] = {7, 8};
      write_file_replacing_using(&f.table, &f.interrupts, (dir / "out.d88").c_str(), data, 2);
    });
    ASSERT_TRUE(end.ran);
    EXPECT_EQ(ending_signal(end.status), signal_number);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.d88"}) << signal_number;
    EXPECT_EQ(read_file(dir / "out.d88"), (bytes{3, 1, 4})) << signal_number;
  }
}

TEST(FileOps, AFaultOfTheProgramsOwnEndsItAtOnce) {
  // During the write the temporary file goes with it; after the rename,
  // when other signals wait, the fault does not: the run cannot go on.
  for (const bool at_rename : {false, true}) {
    scratch_dir dir;
    write_file(dir / "out.d88", {3, 1, 4});
    const child_end end = run_child([&](int lines) {
      start_as_a_tool_would();
      prepare_tool_process();
      fake_file_ops f;
      set_up(&f);
      (at_rename ? f.at_rename : f.after_write) = fault;
      const uint8_t data[2] = {7, 8};
      write_file_replacing_using(&f.table, &f.interrupts, (dir / "out.d88").c_str(), data, 2);
      if (write(lines, "returned", 8) != 8) _exit(3);
      finish_tool_process();
    });
    ASSERT_TRUE(end.ran);
    EXPECT_EQ(end.said, "") << at_rename;
    EXPECT_EQ(ending_signal(end.status), SIGSEGV) << at_rename;
    EXPECT_EQ(read_file(dir / "out.d88"), (at_rename ? bytes{7, 8} : bytes{3, 1, 4}));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.d88"}) << at_rename;
  }
}

// The bytes with every bit turned over.
bytes turned_over(bytes data) {
  for (uint8_t& byte : data)
    byte = static_cast<uint8_t>(~byte);
  return data;
}

// Turns over every byte of the file at `path` through a descriptor opened
// for writing now: with write, or through a shared mapping. True when done.
bool turn_over_file(const std::string& path, bool through_a_mapping) {
  const int fd = open(path.c_str(), O_RDWR);
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0 || info.st_size <= 0) return false;
  const size_t size = static_cast<size_t>(info.st_size);
  bool done = false;
  if (through_a_mapping) {
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) {
      uint8_t* bytes_there = static_cast<uint8_t*>(map);
      for (size_t i = 0; i < size; ++i)
        bytes_there[i] = static_cast<uint8_t>(~bytes_there[i]);
      done = msync(map, size, MS_SYNC) == 0 && munmap(map, size) == 0;
    }
  } else {
    bytes data(size);
    done = pread(fd, data.data(), size, 0) == static_cast<ssize_t>(size);
    data = turned_over(data);
    done = done && pwrite(fd, data.data(), size, 0) == static_cast<ssize_t>(size);
  }
  return close(fd) == 0 && done;
}

// True once the lease on the open `fd` is being broken: a program waits to
// open its file for writing. False after 20 s.
bool wait_until_a_writer_waits(int fd) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < give_up) {
    if (fcntl(fd, F_GETLEASE) == F_UNLCK) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Reads `path` in two halves, as a tool's process, while another process
// opens it for writing after the first half and turns over its bytes:
// what came of it, in words ("no lease" where the system grants none).
std::string read_while_a_writer_opens(const std::string& path, bool through_a_mapping) {
  const bytes before = read_file(path);
  file_reading r{};
  if (begin_file_reading(&r, path.c_str()) != file_read_done) return "no read";
  if (fcntl(static_cast<int>(r.file), F_GETLEASE) != F_RDLCK) return "no lease";
  bytes got(static_cast<size_t>(r.size));
  const int32_t half = r.size / 2;
  if (read_file_part(&r, got.data(), half) != 0) return "a short first half";
  std::fflush(stdout);
  const pid_t writer = fork();
  if (writer == 0) {
    close(static_cast<int>(r.file));  // the lease goes only once no descriptor of it is left
    _exit(turn_over_file(path, through_a_mapping) ? 0 : 1);
  }
  std::string said = wait_until_a_writer_waits(static_cast<int>(r.file)) ? "waited" : "not held";
  const bool whole = read_file_part(&r, got.data() + half, r.size - half) == 0;
  said += whole && end_file_reading(&r) == file_read_done ? ", done" : ", failed";
  said += got == before ? ", one version" : ", two versions";
  close_file_reading(&r);
  int status = 0;
  const bool wrote =
      waitpid(writer, &status, 0) == writer && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return said + (wrote ? ", written" : ", not written");
}

// True when the system grants this process a read lease on a file of its
// own in `dir`.
bool grants_leases(const scratch_dir& dir) {
  write_file(dir / "probe", {1});
  const int fd = open((dir / "probe").c_str(), O_RDONLY | O_CLOEXEC);
  const bool granted = fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
  if (fd >= 0) close(fd);
  std::filesystem::remove(to_path(dir / "probe"));
  return granted;
}

TEST(FileOps, AProgramThatOpensTheInputForWritingWaitsUntilTheReadIsDone) {
  // A tool's read holds a lease on its input where the system grants one:
  // a writer that comes during the read, with write or through a shared
  // mapping, opens the file only once the read is done.
  for (const bool through_a_mapping : {false, true}) {
    scratch_dir dir;
    bytes content(256 * 1024);
    for (size_t i = 0; i < content.size(); ++i)
      content[i] = static_cast<uint8_t>(i * 7 + i / 509);
    if (!grants_leases(dir)) GTEST_SKIP() << "the system grants no lease in " << dir.path;
    write_file(dir / "file", content);
    const child_end end = run_child([&](int lines) {
      start_as_a_tool_would();
      prepare_tool_process();
      const std::string said = read_while_a_writer_opens(dir / "file", through_a_mapping);
      if (write(lines, said.data(), said.size()) != static_cast<ssize_t>(said.size())) _exit(3);
      _exit(0);
    });
    ASSERT_TRUE(end.ran);
    EXPECT_EQ(end.said, "waited, done, one version, written") << through_a_mapping;
    EXPECT_EQ(read_file(dir / "file"), turned_over(content)) << through_a_mapping;
  }
}

TEST(FileOps, AnInputOpenForWritingElsewhereIsReadWithoutALease) {
  // The system grants no lease on a file that another program has open for
  // writing, here with its bytes mapped and written before the read: the
  // read goes on without one, as any read where no lease is granted.
  scratch_dir dir;
  bytes content(64 * 1024, 0x5A);
  write_file(dir / "file", content);
  const int fd = open((dir / "file").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  void* map = mmap(nullptr, content.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(map, MAP_FAILED);
  static_cast<uint8_t*>(map)[0] = 0xA5;
  content[0] = 0xA5;
  const child_end end = run_child([&](int lines) {
    start_as_a_tool_would();
    prepare_tool_process();
    file_reading r{};
    uint8_t* data = nullptr;
    int32_t size = 0;
    std::string said = begin_file_reading(&r, (dir / "file").c_str()) == file_read_done &&
                               fcntl(static_cast<int>(r.file), F_GETLEASE) == F_UNLCK
                           ? "no lease"
                           : "a lease";
    close_file_reading(&r);
    testing::internal::CaptureStdout();
    const file_read_result result = read_whole_file((dir / "file").c_str(), &data, &size);
    said += testing::internal::GetCapturedStdout();
    said += result == file_read_done && bytes(data, data + size) == content ? ", read" : ", failed";
    std::free(data);
    if (write(lines, said.data(), said.size()) != static_cast<ssize_t>(said.size())) _exit(3);
    _exit(0);
  });
  munmap(map, content.size());
  close(fd);
  ASSERT_TRUE(end.ran);
  EXPECT_EQ(end.said, "no lease, read");
}

// A file system mounted at `path` for as long as the record lives.
struct mounted_folder {
  std::string path;
  ~mounted_folder() {
    if (!path.empty()) umount2(path.c_str(), MNT_DETACH);
  }
};

TEST(FileOps, WhereChangeTimesAreWholeSecondsAChangeInTheSecondOfTheLastIsSeen) {
  // ext2 with 128-byte inodes keeps change times in whole seconds: a file
  // written, read and changed again within one second keeps its time. The
  // read's version waits for that second to pass, so the change shows.
  if (geteuid() != 0) GTEST_SKIP() << "a loop mount needs root";
  scratch_dir dir;
  write_file(dir / "disk.img", {});
  std::filesystem::resize_file(to_path(dir / "disk.img"), 4 << 20);
  process_options options;
  if (run_process({"mkfs.ext2", "-q", "-F", "-I", "128", dir / "disk.img"}, options).exit_status !=
      0) {
    GTEST_SKIP() << "mkfs.ext2 (package e2fsprogs) cannot make a file system here";
  }
  make_dir(dir / "mnt");
  if (run_process({"mount", "-o", "loop", dir / "disk.img", dir / "mnt"}, options).exit_status !=
      0) {
    GTEST_SKIP() << "the machine cannot mount a loop device here";
  }
  const mounted_folder mount{dir / "mnt"};
  const std::string path = dir / "mnt/file";
  bytes content(20000);
  for (size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<uint8_t>(i * 3 + i / 97);
  for (const bool changed : {true, false}) {
    write_file(path, content);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    ASSERT_EQ(info.st_ctim.tv_nsec, 0) << "the file system keeps fractions of a second";
    // A writer that has the file open from the start, changing a byte
    // behind the read: at the same size, and at once.
    const int writer = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    file_reading r{};
    ASSERT_EQ(begin_file_reading(&r, path.c_str()), file_read_done);
    bytes got(content.size());
    ASSERT_EQ(read_file_part(&r, got.data(), 1000), 0);
    const uint8_t other = static_cast<uint8_t>(~content[0]);
    if (changed) {
      ASSERT_EQ(pwrite(writer, &other, 1, 0), 1);
    }
    EXPECT_EQ(end_file_reading(&r), changed ? file_read_read_failed : file_read_done) << changed;
    close(writer);
  }
}

TEST(FileOps, AnInterruptAfterTheFolderWasRenamedStillRemovesTheTemporary) {
  // The handler removes it through the folder's descriptor, not by a path
  // that no longer leads to it.
  scratch_dir dir;
  make_dir(dir / "folder");
  write_file(dir / "folder/out.d88", {3, 1, 4});
  const pid_t child = start_replacing_child(dir / "folder/out.d88");
  ASSERT_GT(child, 0) << "the child did not reach its write";
  ASSERT_EQ(rename((dir / "folder").c_str(), (dir / "moved").c_str()), 0);
  ASSERT_EQ(list_dir(dir / "moved").size(), 2u) << "the temporary file moved with its folder";
  ASSERT_EQ(kill(child, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(ending_signal(status), SIGTERM);
  EXPECT_EQ(list_dir(dir / "moved"), std::vector<std::string>{"out.d88"});
  EXPECT_EQ(read_file(dir / "moved/out.d88"), (bytes{3, 1, 4}));
}
#endif

}  // namespace
