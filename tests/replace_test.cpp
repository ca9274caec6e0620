// Whole-file reads and the safe replacement of an output file.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif
#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/common.h"
#include "tests/support.h"

namespace {

// Checks whole-file reads, output replacement, path lookups and standard-stream setup against real
// files, each case in a scratch folder. The replacement cases set up an old file, link or folder,
// run the replacement, then compare contents, bits or owner, and often the folder's listing, which
// would show a leftover temporary file. The replace helper captures standard output around one
// write_file_replacing call, so a case can check the printed line and the result code together.
// Where a case needs another user's identity, a forked child takes it on and reports through its
// exit code, leaving the test process as it was.
std::string replace(const std::string& path, const bytes& data, int32_t* out_result) {
  testing::internal::CaptureStdout();
  *out_result = write_file_replacing(path.c_str(), data.data(), static_cast<int32_t>(data.size()));
  return testing::internal::GetCapturedStdout();
}

TEST(ReadWholeFile, LoadsEveryByteOrNamesTheFailure) {
  scratch_dir dir;
  // The zero in the middle would cut the content short if it were handled as a C string, and 255
  // would show a byte mistaken for an end marker.
  const bytes content = {1, 2, 3, 0, 255};
  write_file(dir / "file", content);
  write_file(dir / "empty", {});
  make_dir(dir / "folder");
  // A path with nothing behind it, or with a missing parent, counts as an open failure. Something
  // that exists but yields no file content counts as a read failure.
  std::vector<std::pair<std::string, file_read_result>> failures = {
      {dir / "missing", file_read_open_failed},
      {dir / "missing/file", file_read_open_failed},
      {dir / "empty", file_read_read_failed},  // a read of no bytes is no read
      {dir / "folder", file_read_read_failed},
  };
#ifndef _WIN32
  // No regular file: refused at once, without waiting for a fifo's writer.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  failures.push_back({dir / "fifo", file_read_read_failed});
  // This device never reaches an end, so a loop that reads until end of file would not return.
  failures.push_back({"/dev/zero", file_read_read_failed});
#endif
  for (const auto& [path, expected] : failures) {
    // Both outputs are set afresh for each path, so a pointer left by one failure cannot be taken
    // for the next one's. After a failure the pointer must still be null, leaving the caller
    // nothing to free.
    uint8_t* data = nullptr;
    int32_t size = -1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(read_whole_file(path.c_str(), &data, &size), expected) << path;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the caller prints its own line";
    EXPECT_EQ(data, nullptr);
  }
  uint8_t* data = nullptr;
  int32_t size = -1;
  ASSERT_EQ(read_whole_file((dir / "file").c_str(), &data, &size), file_read_done);
  EXPECT_EQ(bytes(data, data + size), content);
  // The buffer passes to the caller, who releases it with free, so it has to come from the malloc
  // family.
  std::free(data);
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
  // The exact listing matters: a temporary file left by either of the two calls would appear as a
  // second name.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"new.d88"});
}

TEST(ReplaceFile, RefusesFoldersAndMissingFolders) {
  scratch_dir dir;
  make_dir(dir / "folder");
  write_file(dir / "folder/inside", {5});
  // An existing folder in the output's place and a parent that does not exist are both refused
  // with the same line, which quotes the path as it was given.
  for (const std::string& path : {dir / "folder", dir / "missing/out.d88"}) {
    int32_t result = 0;
    EXPECT_EQ(replace(path, {1, 2, 3}, &result), "open error '" + path + "'\n");
    EXPECT_EQ(result, -1);
  }
  // The folder must come through the refusal with its content, so the replacement may not clear
  // the way by removing what stands there.
  EXPECT_EQ(read_file(dir / "folder/inside"), bytes{5});
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"folder"});
}

TEST(ReplaceFile, NamesAsLongAsTheSystemAllowsWork) {
  // The temporary name must fit wherever the output's own name fits.
  for (const size_t length : {size_t{1}, size_t{100}, size_t{243}, size_t{255}}) {
    scratch_dir dir;
    // A temporary name built by adding to the output's name would break here: 243 characters leave
    // room for 12 more within the usual limit of 255, and 255 leave none.
    const std::string name(length, 'x');
    write_file(dir / name, {1});
    int32_t result = -1;
    EXPECT_EQ(replace(dir / name, {2, 3}, &result), "") << length;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(read_file(dir / name), (bytes{2, 3})) << length;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{name});
  }
}

// The entries of a folder whose path may be longer than a plain path may be.
std::vector<std::string> long_folder_entries(const std::string& folder) {
#ifdef _WIN32
  // The runtime's own listing stops at 260 characters: the system's, in long form.
  std::wstring pattern = L"\\\\?\\" + to_path(folder + "/*").make_preferred().wstring();
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  // FindFirstFileW already delivers an entry, so the body handles that one before FindNextFileW
  // asks for another. A failed search skips the loop and gives an empty list.
  for (bool more = search != INVALID_HANDLE_VALUE; more; more = FindNextFileW(search, &found)) {
    const std::wstring name = found.cFileName;
    // The search also reports the folder itself and its parent, which would spoil a comparison
    // with the expected names.
    if (name != L"." && name != L"..") names.push_back(std::filesystem::path(name).string());
  }
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
  // The system promises no order for the entries, so they are sorted before a caller compares
  // them.
  std::sort(names.begin(), names.end());
  return names;
#else
  return list_dir(folder);
#endif
}

TEST(ReplaceFile, PathsAsLongAsTheSystemAllowsWork) {
  // Every output whose own path can be opened, however short its name: the
  // temporary file is made in the folder, never by a path beside it.
#ifdef _WIN32
  constexpr size_t longest_path = 1000;  // far past the 260 of a plain path
#else
  constexpr size_t longest_path = 4095;  // PATH_MAX, its terminating zero aside
#endif
  for (const size_t name_length : {size_t{1}, size_t{11}}) {
    scratch_dir dir;
    std::string folder = dir.path;
    // What remains for the nested folders, each counted with its leading slash. With a scratch
    // path of 20 characters and a name of 1, 4095 - 20 - 1 - 1 leaves 4073. The value is unsigned,
    // so the scratch path must be well short of the limit.
    size_t left = longest_path - folder.size() - 1 - name_length;
    while (left > 0) {
      // Each full part uses 201 characters with its slash. From 4073, twenty of them leave 53, and
      // a last part of 52 brings the count to 0. The bound of 252 keeps a part within 251
      // characters, and since at least 52 remain after a full part, the last one is never empty.
      const size_t part = left > 252 ? 200 : left - 1;
      folder += "/" + std::string(part, 'd');
      make_dir(folder);
      left -= part + 1;
    }
    const std::string out = folder + "/" + std::string(name_length, 'o');
    ASSERT_EQ(out.size(), longest_path);
    write_file(out, {1});
    // Opening the path directly first shows that the system accepts it, so a later failure belongs
    // to the replacement and not to the length.
    ASSERT_EQ(read_file(out), bytes{1}) << "the system takes no path this long";
    int32_t result = -1;
    EXPECT_EQ(replace(out, {2, 3}, &result), "") << name_length;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(read_file(out), (bytes{2, 3})) << name_length;
    EXPECT_EQ(long_folder_entries(folder), std::vector<std::string>{std::string(name_length, 'o')});
  }
}

TEST(ReplaceFile, TheBitsAreThoseOfTheReplacedFileAtTheCommit) {
  // A change made while the new bytes are written is kept, not undone.
  scratch_dir dir;
  write_file(dir / "out", {1});
  std::filesystem::permissions(to_path(dir / "out"), std::filesystem::perms(0644));
  file_replacement r;
  testing::internal::CaptureStdout();
  // The three steps are called separately here, because write_file_replacing would leave no moment
  // in between to change the old file's bits.
  ASSERT_EQ(begin_file_replacing(&r, (dir / "out").c_str()), 0);
  const uint8_t data[2] = {2, 3};
  write_file_replacing_part(&r, data, 2);
  // This falls after the data and before the commit. Bits copied at the start would bring back
  // 0644, so the expected 0600 shows that they are read at the end.
  std::filesystem::permissions(to_path(dir / "out"), std::filesystem::perms(0600));
  EXPECT_EQ(commit_file_replacing(&r), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(read_file(dir / "out"), (bytes{2, 3}));
  const auto perms = std::filesystem::status(to_path(dir / "out")).permissions();
#ifdef _WIN32
  // Windows permissions reflect little more than the read-only attribute, so the owner's write bit
  // is all that is compared.
  EXPECT_EQ(perms & std::filesystem::perms::owner_write, std::filesystem::perms::owner_write);
#else
  EXPECT_EQ(perms, std::filesystem::perms(0600));
#endif
}

TEST(PathExists, SeesFilesAndFolders) {
  scratch_dir dir;
  // An empty file still exists, so the answer may not depend on size or on a successful whole-file
  // read, which would refuse it.
  write_file(dir / "file", {});
  EXPECT_EQ(path_exists((dir / "file").c_str()), 1);
  EXPECT_EQ(path_exists(dir.path.c_str()), 1);
  EXPECT_EQ(path_exists((dir / "none").c_str()), 0);
}

#ifndef _WIN32
// The mask keeps the permission, set-id and sticky bits and drops the file type. stat follows
// links, so a link gives its target's bits. A failed stat is recorded as a test failure, but the
// calling test goes on.
mode_t mode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

TEST(ReplaceFile, CreatesANewFileWithThePlainCreateBits) {
  scratch_dir dir;
  // The umask belongs to the whole process, so it is put back right after the call, before any
  // check and before later tests create files.
  const mode_t saved = umask(027);
  int32_t result = -1;
  const std::string out = replace(dir / "new.d88", {7, 8, 9}, &result);
  umask(saved);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(read_file(dir / "new.d88"), (bytes{7, 8, 9}));
  // A plain create asks for 0666, and taking away 027 leaves 0640. A temporary file's private 0600
  // carried over to the output would fail here.
  EXPECT_EQ(mode_of(dir / "new.d88"), 0640u);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"new.d88"});
}

TEST(ReplaceFile, KeepsTheBitsOfAReplacedFile) {
  // Every bit counts, the others' execute bit included, and a read-only
  // file where the caller may write it all the same (root).
  std::vector<mode_t> modes = {0604, 0751, 0777};
  if (geteuid() == 0) modes.push_back(0400);
  for (const mode_t mode : modes) {
    scratch_dir dir;
    write_file(dir / "out", bytes(100, 1));
    // The bits are set explicitly because those given at creation depend on the umask.
    chmod((dir / "out").c_str(), mode);
    int32_t result = -1;
    replace(dir / "out", {}, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(read_file(dir / "out"), bytes{});
    EXPECT_EQ(mode_of(dir / "out"), static_cast<uint32_t>(mode)) << std::oct << mode;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out"});
  }
}

TEST(ReplaceFile, ReplacesWhatASymbolicLinkPointsTo) {
  scratch_dir dir;
  make_dir(dir / "real");
  write_file(dir / "real/disk.d88", {1});
  // The target is relative to the link's own folder, not to the working directory, so resolving it
  // must start from where the link lies.
  ASSERT_EQ(symlink("real/disk.d88", (dir / "link.d88").c_str()), 0);
  ASSERT_EQ(symlink("link.d88", (dir / "chain.d88").c_str()), 0);
  // The target does not exist yet. Replacing through this link must create real/none.d88 and leave
  // the link pointing to it.
  ASSERT_EQ(symlink("real/none.d88", (dir / "dangling.d88").c_str()), 0);
  int32_t result = -1;
  replace(dir / "chain.d88", {2, 2}, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(read_file(dir / "real/disk.d88"), (bytes{2, 2}));
  replace(dir / "dangling.d88", {3}, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(read_file(dir / "real/none.d88"), (bytes{3}));
  // lstat looks at the link itself. Renaming the new file onto the link's name would put a regular
  // file there, and the content checks alone would not notice.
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
  // The first path links to itself and never resolves. The second exists but is no regular file,
  // and for root a rename over it could replace the device with an ordinary file.
  const std::string cases[] = {dir / "loop", "/dev/null"};
  for (const std::string& path : cases) {
    int32_t result = 0;
    EXPECT_EQ(replace(path, {1, 2, 3}, &result), "open error '" + path + "'\n");
    EXPECT_EQ(result, -1);
  }
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"loop"});
}

// Another user, neither the caller (root here) nor root.
constexpr uid_t other_user = 65534;

TEST(ReplaceFile, InASharedStickyFolderOnlyTrustedLinksAreFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "links of another user need root to be made";
  // One folder with a chain of links in it, and whether the replacement should follow that chain
  // to the target or refuse it.
  struct row {
    const char* what;
    mode_t folder_mode;
    uid_t folder_owner;
    std::vector<uid_t> link_owners;  // a chain, the first named as the output
    bool follows;
  };
  // A link is refused when its folder is both sticky and writable by others, and its owner is
  // neither the caller nor the folder's owner. Changing one of these conditions lets it through:
  // 0777 lacks the sticky bit, and 01775 lacks the others' write bit. The row with {0, other_user}
  // shows that a good first link does not excuse a later one.
  const row rows[] = {
      {"another user's link in a sticky, world-writable folder", 01777, 0, {other_user}, false},
      {"the caller's own link there", 01777, 0, {0}, true},
      {"the folder owner's link there", 01777, other_user, {other_user}, true},
      {"another user's link further along the chain", 01777, 0, {0, other_user}, false},
      {"a folder that is not sticky", 0777, 0, {other_user}, true},
      {"a sticky folder only its owner may write to", 01775, 0, {other_user}, true},
  };
  for (const row& r : rows) {
    scratch_dir dir;
    make_dir(dir / "shared");
    ASSERT_EQ(chmod((dir / "shared").c_str(), r.folder_mode), 0);
    ASSERT_EQ(chown((dir / "shared").c_str(), r.folder_owner, 0), 0);
    write_file(dir / "target.d88", {1, 2});
    // shared/link0 -> shared/link1 -> ... -> ../target.d88
    for (size_t i = 0; i < r.link_owners.size(); ++i) {
      const std::string link = dir / ("shared/link" + std::to_string(i));
      const bool last = i + 1 == r.link_owners.size();
      const std::string to = last ? "../target.d88" : "link" + std::to_string(i + 1);
      ASSERT_EQ(symlink(to.c_str(), link.c_str()), 0);
      // lchown changes the link's own owner, where chown would follow it and change the target's
      // instead.
      ASSERT_EQ(lchown(link.c_str(), r.link_owners[i], 0), 0);
    }
    const std::string out = dir / "shared/link0";
    int32_t result = 0;
    const std::string printed = replace(out, {7}, &result);
    if (r.follows) {
      EXPECT_EQ(printed, "") << r.what;
      EXPECT_EQ(result, 0) << r.what;
      EXPECT_EQ(read_file(dir / "target.d88"), bytes{7}) << r.what;
    } else {
      // The message names the link the caller passed, not the target or the link at which the
      // chain was refused.
      EXPECT_EQ(printed, "open error '" + out + "'\n") << r.what;
      EXPECT_EQ(result, -1) << r.what;
      EXPECT_EQ(read_file(dir / "target.d88"), (bytes{1, 2})) << r.what;
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"shared", "target.d88"})) << r.what;
    // The scratch folder's listing does not look inside shared, so counting the entries here
    // catches a temporary file left beside the links.
    EXPECT_EQ(list_dir(dir / "shared").size(), r.link_owners.size()) << r.what;
  }
}

TEST(ReplaceFile, AReplacedFileKeepsItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  scratch_dir dir;
  write_file(dir / "out", {1});
  // The owner is changed before the bits, because a change of owner can clear the set-id bits.
  ASSERT_EQ(chown((dir / "out").c_str(), other_user, other_user), 0);
  ASSERT_EQ(chmod((dir / "out").c_str(), 02640), 0);  // set-group-id survives the change of owner
  int32_t result = -1;
  replace(dir / "out", {2}, &result);
  EXPECT_EQ(result, 0);
  struct stat info {};
  ASSERT_EQ(stat((dir / "out").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, other_user);
  EXPECT_EQ(info.st_gid, other_user);
  EXPECT_EQ(info.st_mode & 07777, 02640u);
}

TEST(ReplaceFile, AFileThatCannotKeepItsOwnerLosesItsSetIdBits) {
  if (geteuid() != 0) GTEST_SKIP() << "a file of root's and another user need root";
  const std::optional<std::string> reachable = folder_every_user_reaches();
  if (!reachable) GTEST_SKIP() << "no temporary folder that another user can reach";
  // Root's set-id program in a folder that anyone may write: another user
  // replaces it, and must not get a set-id program of their own from it.
  scratch_dir dir(*reachable);
  // Replacing a file needs write access to its folder. Without the sticky bit, the other user may
  // also rename over a file that belongs to root.
  ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
  write_file(dir / "out", {1});
  ASSERT_EQ(chmod((dir / "out").c_str(), 06777), 0);
  // The child starts with a copy of any unflushed output, which could then be printed twice.
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    // The group goes first, since giving up root's user id also gives up the right to change
    // groups. Exit code 2 marks a failed setup, apart from 1 for a failed replacement.
    if (setgid(other_user) != 0 || setuid(other_user) != 0) _exit(2);
    const uint8_t data[1] = {2};
    _exit(write_file_replacing((dir / "out").c_str(), data, 1) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  struct stat info {};
  ASSERT_EQ(stat((dir / "out").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, other_user);
  // From 06777 both set-id bits go and the nine permission bits stay: the new file belongs to the
  // other user, who cannot hand it back to root.
  EXPECT_EQ(info.st_mode & 07777, 0777u) << std::oct << (info.st_mode & 07777);
  EXPECT_EQ(read_file(dir / "out"), bytes{2});
}

// What getfacl prints for `path`, its name left out; none when the tool is
// missing.
std::optional<std::string> access_list_of(const std::string& path) {
  process_options options;
  const process_result p = run_process({"getfacl", "-c", "-p", path}, options);
  if (p.exit_status != 0) return std::nullopt;
  return p.out;
}

// True when setfacl, given `args` ("-m" with the entries and a path, "-d"
// for a folder's default ones), succeeded.
bool set_access_list(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"setfacl"};
  argv.insert(argv.end(), args.begin(), args.end());
  process_options options;
  return run_process(argv, options).exit_status == 0;
}

TEST(ReplaceFile, AReplacedFileKeepsItsAccessListWhole) {
  scratch_dir dir;
  write_file(dir / "out", {1});
  // Both files are made before the folder gets its default list, so this one inherits nothing and
  // stands for a file without a list.
  write_file(dir / "plain", {1});
  ASSERT_EQ(chmod((dir / "out").c_str(), 0640), 0);
  ASSERT_EQ(chmod((dir / "plain").c_str(), 0640), 0);
  // The list a folder hands to new files must not reach a file replaced
  // in it that had none of its own.
  if (!set_access_list({"-m", "u:65534:rw-,g::r--,m::rw-", dir / "out"}) ||
      !set_access_list({"-d", "-m", "u::rw-,u:65534:rwx,g::rwx,m::rwx,o::---", dir.path})) {
    GTEST_SKIP() << "setfacl (package acl) cannot set access lists in " << dir.path;
  }
  const std::optional<std::string> kept = access_list_of(dir / "out");
  const std::optional<std::string> none = access_list_of(dir / "plain");
  ASSERT_TRUE(kept && none);
  // If both lists read the same, the comparisons after the replacement could not tell a kept list
  // from a lost one.
  ASSERT_NE(*kept, *none);
  for (const std::string name : {"out", "plain"}) {
    int32_t result = -1;
    EXPECT_EQ(replace(dir / name, {2}, &result), "") << name;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(read_file(dir / name), bytes{2});
  }
  EXPECT_EQ(access_list_of(dir / "out"), kept);
  EXPECT_EQ(access_list_of(dir / "plain"), none);
  // The file began as 0640. Setting the mask to rw- raised the group digit to 6, although the
  // owning group's own entry stays r--.
  EXPECT_EQ(mode_of(dir / "out"), 0660u) << "the mask shows as the group's bits";
  EXPECT_EQ(mode_of(dir / "plain"), 0640u);
}

TEST(ReplaceFile, ANewFileGetsWhatTheShellsRedirectionGives) {
  // A folder's default list takes the umask's place, as for open(O_CREAT).
  // The second list's mask holds more than the create gives (execute).
  const mode_t umasks[] = {022, 077};
  const char* const lists[] = {"u::rw-,u:65534:rw-,g::r--,m::rw-,o::r--",
                               "u::rw-,u:65534:rwx,g::r-x,m::rwx,o::r--"};
  for (const char* list : lists) {
    for (const mode_t mask : umasks) {
      scratch_dir dir;
      if (!set_access_list({"-d", "-m", list, dir.path})) {
        GTEST_SKIP() << "setfacl (package acl) cannot set access lists in " << dir.path;
      }
      const mode_t saved = umask(mask);
      const int fd = open((dir / "shell").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);  // `>`
      if (fd >= 0) close(fd);
      int32_t result = -1;
      const std::string out = replace(dir / "new", {1}, &result);
      umask(saved);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(out, "");
      EXPECT_EQ(result, 0);
      const std::optional<std::string> shell = access_list_of(dir / "shell");
      ASSERT_TRUE(shell);
      EXPECT_EQ(access_list_of(dir / "new"), shell) << list << " " << std::oct << mask;
      EXPECT_EQ(mode_of(dir / "new"), mode_of(dir / "shell")) << list << " " << std::oct << mask;
    }
  }
}

// True when chattr gave `path` the flags `change` ("+a", "-i").
bool change_flags(const std::string& change, const std::string& path) {
  process_options options;
  return run_process({"chattr", change, path}, options).exit_status == 0;
}

// Runs `body` as the other user in the folder `folder` (entered as root
// first: its parents need not be open to that user), with umask 0 and its
// standard output to the pipe; its result is the child's exit status.
child_end run_as_other_user_in(const std::string& folder, const std::function<int()>& body) {
  return run_child([&](int lines) {
    if (dup2(lines, STDOUT_FILENO) != STDOUT_FILENO || chdir(folder.c_str()) != 0 ||
        setgroups(0, nullptr) != 0 || setgid(other_user) != 0 || setuid(other_user) != 0) {
      _exit(100);
    }
    umask(0);
    const int result = body();
    std::fflush(stdout);
    _exit(result);
  });
}

TEST(ReplaceFile, AFolderTheCallerMayWriteButNotListIsReadInFull) {
  // Such a folder opens for names alone; its default list and its flags
  // count all the same, as a plain open in it would find them, and so does
  // an append-only output that the caller may write but not read.
  if (geteuid() != 0) GTEST_SKIP() << "a folder closed to its user needs root to be made";
  {
    // What such a folder is read through: without them it is refused.
    scratch_dir probe;
    struct statx status {};
    constexpr uint64_t flags = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
    if (statx(AT_FDCWD, probe.path.c_str(), 0, STATX_BASIC_STATS, &status) != 0 ||
        (status.stx_attributes_mask & flags) != flags) {
      GTEST_SKIP() << "the file system of " << probe.path << " does not tell its flags by statx";
    }
    if (!std::filesystem::is_directory("/proc/self/fd")) GTEST_SKIP() << "no /proc/self/fd";
  }
  struct row {
    const char* what;
    mode_t folder_mode;
    const char* folder_flag;  // given with chattr, if any
    bool default_list;        // the folder hands new files u::rw-,g::r--,o::---
    mode_t out_mode;          // an existing output of root's with these bits; 0: none
    const char* out_flag;
    bool replaced;
  };
  const row rows[] = {
      {"a new output", 0333, nullptr, false, 0, nullptr, true},
      {"a new output under a default list", 0333, nullptr, true, 0, nullptr, true},
      {"an output anyone may write", 0333, nullptr, false, 0666, nullptr, true},
      {"an append-only folder", 0333, "a", false, 0, nullptr, false},
      {"an immutable folder", 0333, "i", false, 0666, nullptr, false},
      {"an append-only output the caller may write but not read", 0777, nullptr, false, 0602, "a",
       false},
      {"the same in a folder the caller may not list", 0333, nullptr, false, 0602, "a", false},
  };
  for (const row& r : rows) {
    scratch_dir dir;
    const std::string store = dir / "store";
    make_dir(store);
    const bytes old = {4, 5, 6};
    if (r.out_mode != 0) {
      write_file(store + "/out", old);
      ASSERT_EQ(chmod((store + "/out").c_str(), r.out_mode), 0);
    }
    if (r.default_list && !set_access_list({"-d", "-m", "u::rw-,g::r--,o::---", store})) {
      GTEST_SKIP() << "setfacl (package acl) cannot set access lists in " << dir.path;
    }
    ASSERT_EQ(chmod(store.c_str(), r.folder_mode), 0);
    const std::string flagged = r.folder_flag != nullptr ? store : store + "/out";
    const char* flag = r.folder_flag != nullptr ? r.folder_flag : r.out_flag;
    if (flag != nullptr && !change_flags(std::string("+") + flag, flagged)) {
      GTEST_SKIP() << "chattr (package e2fsprogs) cannot set flags in " << dir.path;
    }
    const child_end end = run_as_other_user_in(store, [&] {
      // What the shell's `>` makes beside it, where the folder takes new files.
      if (r.replaced && r.out_mode == 0) {
        const int fd = open("shell", O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd < 0) return 3;
        close(fd);
      }
      const uint8_t data[2] = {7, 8};
      return write_file_replacing("out", data, 2) == 0 ? 0 : 1;
    });
    if (flag != nullptr) change_flags(std::string("-") + flag, flagged);
    ASSERT_TRUE(end.ran && WIFEXITED(end.status)) << r.what;
    std::vector<std::string> entries = list_dir(store);
    if (r.replaced) {
      EXPECT_EQ(WEXITSTATUS(end.status), 0) << r.what;
      EXPECT_EQ(end.said, "") << r.what;
      EXPECT_EQ(read_file(store + "/out"), (bytes{7, 8})) << r.what;
      if (r.out_mode == 0) {
        EXPECT_EQ(access_list_of(store + "/out"), access_list_of(store + "/shell")) << r.what;
        EXPECT_EQ(mode_of(store + "/out"), mode_of(store + "/shell")) << r.what;
        EXPECT_EQ(entries, (std::vector<std::string>{"out", "shell"})) << r.what;
      } else {
        EXPECT_EQ(mode_of(store + "/out"), r.out_mode) << r.what;
        EXPECT_EQ(entries, std::vector<std::string>{"out"}) << r.what;
      }
    } else {
      EXPECT_EQ(WEXITSTATUS(end.status), 1) << r.what;
      EXPECT_EQ(end.said, "open error 'out'\n") << r.what;
      const std::vector<std::string> before =
          r.out_mode != 0 ? std::vector<std::string>{"out"} : std::vector<std::string>{};
      EXPECT_EQ(entries, before) << r.what;
      if (r.out_mode != 0) {
        EXPECT_EQ(read_file(store + "/out"), old) << r.what;
      }
    }
  }
}

TEST(ReplaceFile, OwnerAndGroupAreEachKeptWhereTheCallerMaySetThem) {
  if (geteuid() != 0) GTEST_SKIP() << "files of other users and groups need root to be made";
  constexpr gid_t shared_group = 4242;  // one the other user belongs to in some rows
  // The file as it stands before the replacement, and the owner, group and bits it should have
  // once the other user has replaced it.
  struct row {
    const char* what;
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool in_group;  // the caller (the other user) is a member of shared_group
    uid_t new_owner;
    gid_t new_group;
    mode_t new_mode;
  };
  // Owner and group are decided separately, and each set-id bit goes with its own half. In the
  // fourth row root's ownership is lost but the caller's group is kept, so 06777 becomes 02777. In
  // the last both are lost, which leaves 0777. The second keeps its set-user-id bit because the
  // caller already owns the file, though its group changes.
  const row rows[] = {
      {"root's file of a group the caller is in", 0, shared_group, 0664, true, other_user,
       shared_group, 0664},
      {"the caller's set-user-id file of root's group", other_user, 0, 04755, false, other_user,
       other_user, 04755},
      {"the caller's set-group-id file of its group", other_user, shared_group, 02775, true,
       other_user, shared_group, 02775},
      {"root's set-id file of the caller's group", 0, shared_group, 06777, true, other_user,
       shared_group, 02777},
      {"root's set-id file of root's group", 0, 0, 06777, false, other_user, other_user, 0777},
  };
  for (const row& r : rows) {
    scratch_dir dir;
    ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
    write_file(dir / "out", {1});
    ASSERT_EQ(chown((dir / "out").c_str(), r.owner, r.group), 0);
    ASSERT_EQ(chmod((dir / "out").c_str(), r.mode), 0);
    std::fflush(stdout);
    const pid_t child = fork();
    // setgroups and setgid need root's rights, so both come before setuid. setgroups also replaces
    // the groups inherited from root, with shared_group or with none, so membership depends on the
    // row alone.
    if (child == 0) {
      // Into the folder first: its parents need not be open to the other user.
      const gid_t groups[1] = {shared_group};
      if (chdir(dir.path.c_str()) != 0 || setgroups(r.in_group ? 1 : 0, groups) != 0 ||
          setgid(other_user) != 0 || setuid(other_user) != 0) {
        _exit(2);
      }
      const uint8_t data[1] = {2};
      // The child already stands in the scratch folder, so a bare name is enough, and the
      // replacement has to cope with a path that has no folder part.
      _exit(write_file_replacing("out", data, 1) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << r.what;
    struct stat info {};
    ASSERT_EQ(stat((dir / "out").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, r.new_owner) << r.what;
    EXPECT_EQ(info.st_gid, r.new_group) << r.what;
    EXPECT_EQ(info.st_mode & 07777, r.new_mode) << r.what << ": " << std::oct << info.st_mode;
    EXPECT_EQ(read_file(dir / "out"), bytes{2});
  }
}

TEST(PrepareToolProcess, GivesClosedStandardStreamsTheNullDevice) {
  std::fflush(stdout);
  // The streams are closed in a child, so the test runner keeps its own. With standard error
  // redirected there, the exit code carries the verdict back.
  const pid_t child = fork();
  if (child == 0) {
    // Standard input and error closed, output open: only the closed ones change.
    const int saved_out = dup(STDOUT_FILENO);
    // Device and inode together identify a file, so noting them now shows later whether standard
    // output still leads to the same place.
    struct stat out_before {};
    fstat(STDOUT_FILENO, &out_before);
    close(STDIN_FILENO);
    close(STDERR_FILENO);
    prepare_tool_process();
    struct stat null_device {};
    struct stat in {};
    struct stat out {};
    struct stat err {};
    const bool ok = stat("/dev/null", &null_device) == 0 && fstat(STDIN_FILENO, &in) == 0 &&
                    fstat(STDOUT_FILENO, &out) == 0 && fstat(STDERR_FILENO, &err) == 0 &&
                    in.st_rdev == null_device.st_rdev && err.st_rdev == null_device.st_rdev &&
                    S_ISCHR(in.st_mode) && out.st_ino == out_before.st_ino &&
                    out.st_dev == out_before.st_dev;
    // A file opened now takes no standard stream's number.
    const int next = open("/dev/null", O_RDONLY);
    close(saved_out);
    _exit(ok && next > STDERR_FILENO ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PathExists, FollowsLinks) {
  scratch_dir dir;
  write_file(dir / "file", {});
  ASSERT_EQ(symlink("file", (dir / "link").c_str()), 0);
  // The link itself is there but its target is not, and the expected 0 shows that the target
  // decides.
  ASSERT_EQ(symlink("none", (dir / "dangling").c_str()), 0);
  EXPECT_EQ(path_exists((dir / "link").c_str()), 1);
  EXPECT_EQ(path_exists((dir / "dangling").c_str()), 0);
}
#endif

}  // namespace
