// Both tools against what a file system can throw at them: paths that are
// folders, fifos, devices or links, missing folders, a closed standard
// input. Each run either works as with a plain file or ends in the tool's
// own lines and exit status 1, with no file changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <sstream>
#include <thread>
#endif

#include "fixtures/fixtures.h"
#include "tests/support.h"
#include "tests/tool_table.h"

namespace {

TEST(Faults, OutputsThatCannotBeWritten) {
  for (const tool& t : tools()) {
    scratch_dir dir;
    write_file(dir / "game.img", t.input);
    make_dir(dir / "folder");
    struct row {
      std::vector<std::string> args;
      std::string out;
    };
    const std::vector<row> rows = {
        {{"-o", "folder", "--overwrite", "game.img"},
         "open error 'folder'\nERROR: write disk image 'folder'\n"},
        {{"-o", "folder", "game.img"}, "already exists 'folder'\noverwrite ? (Y or N): aborted!\n"},
        {{"-o", "missing/out.img", "game.img"},
         "open error 'missing/out.img'\nERROR: write disk image 'missing/out.img'\n"},
        // A name that can name no file fails before any byte is written.
        {{"-o", "", "--overwrite", "game.img"}, "open error ''\nERROR: write disk image ''\n"},
        {{"-o", "", "game.img"}, "open error ''\nERROR: write disk image ''\n"},
        {{"-o", "folder/", "--overwrite", "game.img"},
         "open error 'folder/'\nERROR: write disk image 'folder/'\n"},
#ifdef _WIN32
        // A name after a ':' beyond the drive part would be a stream of a file.
        {{"-o", "game.img:side", "--overwrite", "game.img"},
         "open error 'game.img:side'\nERROR: write disk image 'game.img:side'\n"},
        {{"-o", "folder:x/out.img", "--overwrite", "game.img"},
         "open error 'folder:x/out.img'\nERROR: write disk image 'folder:x/out.img'\n"},
#else
        {{"-o", "/dev/null", "--overwrite", "game.img"},
         "open error '/dev/null'\nERROR: write disk image '/dev/null'\n"},
#endif
    };
    for (const row& r : rows) {
      const process_result p = run(t, dir, r.args);
      EXPECT_EQ(p.out, r.out) << t.what << " " << r.args[1];
      EXPECT_EQ(p.exit_status, 1);
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"folder", "game.img"})) << t.what;
    EXPECT_EQ(read_file(dir / "game.img"), t.input);
  }
}

#ifndef _WIN32
// True when a socket bound to `name` in `dir` is left there.
bool make_socket(const scratch_dir& dir, const char* name) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    // From inside the folder: its path may be longer than a socket's may be.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, name, sizeof address.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = fd >= 0 && chdir(dir.path.c_str()) == 0 &&
                       bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    _exit(bound ? 0 : 1);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}
#endif

TEST(Faults, InputsThatAreNoPlainFile) {
  for (const tool& t : tools()) {
    scratch_dir dir;
    make_dir(dir / "folder");
    std::vector<std::string> inputs = {"folder"};
#ifndef _WIN32
    // A fifo is refused at once, whether a writer is there or not; so is a
    // device, endless or empty.
    ASSERT_EQ(mkfifo((dir / "pipe.img").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((dir / "fed.img").c_str(), 0644), 0);
    const int writer = open((dir / "fed.img").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_GT(write(writer, t.input.data(), 4096), 0);
    inputs.insert(inputs.end(), {"pipe.img", "fed.img", "/dev/zero", "/dev/null"});
    // A socket, which no open can open.
    ASSERT_TRUE(make_socket(dir, "sock.img"));
    inputs.push_back("sock.img");
#endif
    for (const std::string& input : inputs) {
      process_options options;
      options.time_limit = 20;
      const process_result p = run(t, dir, {"-o", "out.img", input}, options);
      EXPECT_EQ(p.out, "read error '" + input + "'\nERROR: read disk image '" + input + "'\n")
          << t.what << " " << input;
      EXPECT_EQ(p.exit_status, 1) << t.what << " " << input << " signal " << p.signal;
    }
#ifndef _WIN32
    close(writer);
    EXPECT_EQ(dir.entries(),
              (std::vector<std::string>{"fed.img", "folder", "pipe.img", "sock.img"}));
#else
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"folder"});
#endif
  }
}

// Without --overwrite an existing output brings the question, and the end of input has to count as
// a refusal: the run aborts and the old three bytes stay.
TEST(Faults, ClosedStandardInputAtTheQuestion) {
  for (const tool& t : tools()) {
    scratch_dir dir;
    write_file(dir / "game.img", t.input);
    write_file(dir / "out.img", {1, 2, 3});
    process_options closed;
    closed.close_stdin = true;
    const process_result p = run(t, dir, {"-o", "out.img", "game.img"}, closed);
    EXPECT_EQ(p.out, "already exists 'out.img'\noverwrite ? (Y or N): aborted!\n") << t.what;
    EXPECT_EQ(p.exit_status, 1);
    EXPECT_EQ(read_file(dir / "out.img"), (bytes{1, 2, 3}));
  }
}

// Three runs build on each other: the first makes the output under its default name, the second
// finds that file and asks, the third names an input that does not exist. The paths are UTF-8
// bytes and must be printed back byte for byte.
TEST(Faults, PathsOutsideAsciiWorkAndPrintBack) {
  const std::string folder = "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0";            // ゲーム
  const std::string name = "\xE3\x83\x87\xE3\x82\xA3\xE3\x82\xB9\xE3\x82\xAF";  // ディスク
  for (const tool& t : tools()) {
    scratch_dir dir;
    make_dir(dir / folder);
    const std::string input = folder + "/" + name + ".img";
    // With no -o the output lands beside the input, with .NEW put before the extension: X.img
    // gives X.NEW.img.
    const std::string output = folder + "/" + name + ".NEW.img";
    write_file(dir / input, t.input);
    const process_result p = run(t, dir, {input});
    EXPECT_EQ(p.out, "completed!\n") << t.what;
    EXPECT_EQ(p.exit_status, 0);
    EXPECT_EQ(read_file(dir / output), t.output) << t.what;
    // Relies on the output that the first run left; the question must name that derived path,
    // although the command line never held it.
    const process_result again = run(t, dir, {input});
    EXPECT_EQ(again.out, "already exists '" + output + "'\noverwrite ? (Y or N): aborted!\n");
    // The name without its extension matches no file, so this is an open error, unlike the read
    // error that a folder or a device gives.
    const process_result missing = run(t, dir, {folder + "/" + name});
    EXPECT_EQ(missing.out, "open error '" + folder + "/" + name + "'\nERROR: read disk image '" +
                               folder + "/" + name + "'\n");
    // The longer name comes first because 'N' sorts before 'i' in byte order.
    EXPECT_EQ(list_dir(dir / folder), (std::vector<std::string>{name + ".NEW.img", name + ".img"}));
  }
}

#ifdef _WIN32
TEST(Faults, TheCommandLineIsSplitAsTheRuntimeSplitsIt) {
  // Inside quotes, "" is one quote and the quotes go on: the runtime's rule,
  // which the system's CommandLineToArgvW does not follow; Japanese
  // arguments come through whole either way.
  const std::string name = "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0";  // ゲーム
  for (const tool& t : tools()) {
    scratch_dir dir;
    write_file(dir / "game.img", t.input);
    process_options options;
    // The tool receives -o "NAME""1 2.img" --overwrite game.img, with NAME for the Japanese word.
    // By the runtime's rule the quoted part is one argument, NAME"1 2.img. If the pair of quotes
    // ended the quoting, the space would split it into NAME"1 and 2.img.
    options.command_line = "-o \"" + name + "\"\"1 2.img\" --overwrite game.img";
    const process_result p = run(t, dir, {}, options);
    // Windows refuses this name, so the run must fail, and the error line then shows exactly how
    // the argument was parsed.
    const std::string out = name + "\"1 2.img";  // a quote no file name may hold
    EXPECT_EQ(p.out, "open error '" + out + "'\nERROR: write disk image '" + out + "'\n") << t.what;
    EXPECT_EQ(p.exit_status, 1);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"game.img"});
  }
}

// Unlike a read-only output, one that is held open passes the tool's first checks and fails later,
// hence "write error" and not "open error". The temporary file must be gone by then, as the
// listing shows.
TEST(Faults, AnOutputHeldOpenByAnotherProgramStaysAsItWas) {
  for (const tool& t : tools()) {
    scratch_dir dir;
    write_file(dir / "game.img", t.input);
    write_file(dir / "out.img", {4, 5, 6});
    const std::wstring held = to_path(dir / "out.img").wstring();
    // A share mode of 0 denies every other open of the file, for reading, writing or deleting,
    // until the handle is closed.
    HANDLE file = CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const process_result p = run(t, dir, {"--overwrite", "-o", "out.img", "game.img"});
    // Has to come before the file is read back below, because the handle's share mode would shut
    // out the test's own read too.
    CloseHandle(file);
    EXPECT_EQ(p.out, "write error 'out.img'\nERROR: write disk image 'out.img'\n") << t.what;
    EXPECT_EQ(p.exit_status, 1);
    EXPECT_EQ(read_file(dir / "out.img"), (bytes{4, 5, 6}));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"game.img", "out.img"}));
  }
}

// Even --overwrite does not override the read-only attribute: the run is refused, and the bytes
// and the attribute must both be as before.
TEST(Faults, AReadOnlyOutputStaysAsItWas) {
  for (const tool& t : tools()) {
    scratch_dir dir;
    write_file(dir / "game.img", t.input);
    write_file(dir / "out.img", {4, 5, 6});
    const std::wstring out = to_path(dir / "out.img").wstring();
    ASSERT_TRUE(SetFileAttributesW(out.c_str(), FILE_ATTRIBUTE_READONLY));
    const process_result p = run(t, dir, {"--overwrite", "-o", "out.img", "game.img"});
    EXPECT_EQ(p.out, "open error 'out.img'\nERROR: write disk image 'out.img'\n") << t.what;
    EXPECT_EQ(p.exit_status, 1);
    EXPECT_EQ(read_file(dir / "out.img"), (bytes{4, 5, 6}));
    EXPECT_NE(GetFileAttributesW(out.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    // Windows does not delete a file while it is read-only, so the attribute comes off before the
    // scratch folder goes out of scope.
    SetFileAttributesW(out.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"game.img", "out.img"}));
  }
}
#else
// Sanitizers and valgrind need more address space than any limit here.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_space_can_be_limited = false;
#elif defined(__has_feature)
// Clang reports the sanitizer through __has_feature, while the macro tested above is the one GCC
// defines.
constexpr bool address_space_can_be_limited = !__has_feature(address_sanitizer);
#else
constexpr bool address_space_can_be_limited = true;
#endif

// Runs one tool under three limits around the image's size of about 22 MB: two that must fail at
// different stages and one that must be just enough.
TEST(Faults, MemoryRunningOutEndsInTheAllocationLines) {
  if (!address_space_can_be_limited || std::getenv("TOOL_WRAPPER") != nullptr) {
    GTEST_SKIP() << "the address space cannot be limited under a sanitizer or valgrind";
  }
  scratch_dir dir;
  const std::string image = dir / "big.d88";
  ASSERT_EQ(write_d88_sample(image.c_str(), 0, 64), 0);  // 22 MB
  const bytes input = read_file(image);
  struct row {
    // In bytes. 16 << 20 is 16,777,216, less than the image itself; 24 << 20 is 25,165,824, which
    // holds the image but leaves too little beside it.
    int64_t limit;
    const char* what;
  };
  // Too little for the file's bytes; enough for them, not for the records.
  const row rows[] = {{16 << 20, "the file's bytes"}, {24 << 20, "a sector's data"}};
  for (const row& r : rows) {
    process_options options;
    options.cwd = dir.path;
    options.address_space_limit = r.limit;
    const process_result p = run_process({BROVIK_EXE, "-o", "out.d88", "big.d88"}, options);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix.
    // Only the first and the last line are compared, which leaves open what is printed between
    // them.
    EXPECT_EQ(p.out.rfind("memory exhaust!\n", 0), 0u) << r.what << ": " << p.out;
    const std::string last = "ERROR: read disk image 'big.d88'\n";
    // Guards the subtraction below: with a shorter output the unsigned difference would wrap
    // around and substr would throw.
    ASSERT_GE(p.out.size(), last.size());
    EXPECT_EQ(p.out.substr(p.out.size() - last.size()), last) << r.what;
    EXPECT_EQ(p.exit_status, 1);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"big.d88"});
  }
  // The file's pages go back as the records take each disk over, and the
  // output goes out in chunks: the image held about once is the whole cost.
  process_options options;
  options.cwd = dir.path;
  // 33,554,432 bytes are enough for the image once, with some room, but not for two copies of
  // about 22 MB. A change that keeps the file's bytes and the records in full at the same time
  // fails here.
  options.address_space_limit = 32 << 20;
  const process_result p = run_process({BROVIK_EXE, "-o", "out.d88", "big.d88"}, options);
  EXPECT_EQ(p.out, "completed!\n");
  EXPECT_EQ(p.exit_status, 0);
  EXPECT_EQ(read_file(image), input);
}

// Two runs, one with separate links for input and output and one with a single link for both.
// Writing must replace the file behind the link and not the link itself.
TEST(Faults, SymbolicLinksWorkAsTheFilesTheyNameTo) {
  for (const tool& t : tools()) {
    scratch_dir dir;
    make_dir(dir / "store");
    write_file(dir / "store/game.img", t.input);
    write_file(dir / "store/out.img", {9});
    // A relative target is resolved from the folder that holds the link, so it is written as seen
    // from the scratch folder, whatever the test's own working folder is.
    ASSERT_EQ(symlink("store/game.img", (dir / "in.lnk").c_str()), 0);
    ASSERT_EQ(symlink("store/out.img", (dir / "out.lnk").c_str()), 0);
    const process_result p = run(t, dir, {"--overwrite", "-o", "out.lnk", "in.lnk"});
    EXPECT_EQ(p.out, "completed!\n") << t.what;
    EXPECT_EQ(p.exit_status, 0);
    EXPECT_EQ(read_file(dir / "store/out.img"), t.output);
    struct stat info {};
    // lstat looks at the link itself, where stat would follow it and report a plain file in any
    // case.
    ASSERT_EQ(lstat((dir / "out.lnk").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    // In place through the link: the link stays, the file it names is corrected.
    const process_result in_place = run(t, dir, {"--overwrite", "-o", "in.lnk", "in.lnk"});
    EXPECT_EQ(in_place.out, "completed!\n");
    EXPECT_EQ(read_file(dir / "store/game.img"), t.output);
    ASSERT_EQ(lstat((dir / "in.lnk").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.lnk", "out.lnk", "store"}));
    // Both folders are listed, since a temporary file could be left beside the link or beside the
    // file it names.
    EXPECT_EQ(list_dir(dir / "store"), (std::vector<std::string>{"game.img", "out.img"}));
  }
}

TEST(Faults, WithoutStandardStreamsTheRunWritesOnlyTheImage) {
  // The files of the run must not take the numbers of the closed streams:
  // the image would go out through the messages' descriptor.
  if (std::getenv("TOOL_WRAPPER") != nullptr) {
    GTEST_SKIP() << "the wrapper, not the tool, would start without the streams";
  }
  for (const tool& t : tools()) {
    scratch_dir dir;
    write_file(dir / "game.img", t.input);
    write_file(dir / "out.img", {1});
    process_options options;
    // An open takes the lowest free descriptor number. With 0, 1 and 2 all closed, the first files
    // opened would get exactly these, and text meant for standard output would end up in one of
    // them.
    options.close_all_streams = true;
    const process_result p = run(t, dir, {"--overwrite", "-o", "out.img", "game.img"}, options);
    // No text can be checked without streams, so the exit status and the files are all there is to
    // go by. The --overwrite is needed because no question could be answered.
    EXPECT_EQ(p.exit_status, 0) << t.what;
    EXPECT_EQ(read_file(dir / "out.img"), t.output) << t.what;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"game.img", "out.img"}));
  }
}

// Whether strace can run a program here (it needs ptrace).
bool strace_works() {
  process_options options;
  // strace passes on the exit status of the program it runs, so 0 means that strace started, was
  // allowed to trace, and that "true" ran to its end.
  return run_process({"strace", "-qq", "-o", "/dev/null", "true"}, options).exit_status == 0;
}

// Sends a signal at a chosen system call and checks for one of two results: before the rename the
// old output and no text, from the rename on the new output and the final line. Either way the
// process must die of that same signal and leave no temporary file.
TEST(Faults, ASignalAtEachStepOfTheWriteEndsTheRunWholeOrNotAtAll) {
  if (std::getenv("TOOL_WRAPPER") != nullptr || !strace_works()) {
    GTEST_SKIP() << "strace cannot bring signals here";
  }
  // The text in `call` has strace's own form, name:when=N, and is taken apart below.
  struct row {
    const char* call;  // the system call that brings the signal, and which one of them
    int signal;
    bool committed;  // it comes at or after the rename
  };
  // The rows follow the order of the write: data, fsync of the file, mode, rename, then a second
  // fsync. That is why fsync appears on both sides of the commit, with when=1 before it and when=2
  // after it.
  const row rows[] = {
      {"write:when=1", SIGQUIT, false},   {"write:when=1", SIGVTALRM, false},
      {"write:when=1", SIGSEGV, false},   {"write:when=1", SIGBUS, false},
      {"fsync:when=1", SIGUSR1, false},   {"fsync:when=1", SIGALRM, false},
      {"fchmod:when=1", SIGXCPU, false},  {"fchmod:when=1", SIGPROF, false},
      {"renameat:when=1", SIGTERM, true}, {"renameat:when=1", SIGQUIT, true},
      {"renameat:when=1", SIGSEGV, true}, {"renameat:when=1", SIGBUS, true},
      {"fsync:when=2", SIGINT, true},
  };
  for (const tool& t : tools()) {
    for (const row& r : rows) {
      scratch_dir dir;
      write_file(dir / "game.img", t.input);
      write_file(dir / "out.img", {4, 5, 6});
      // Copies the part before the colon: "write:when=1" gives "write".
      const std::string call(r.call, std::strchr(r.call, ':'));
      // The signal goes between the name and the count. For "write:when=1" and SIGQUIT, number 3,
      // the result is inject=write:signal=3:when=1.
      const std::string inject =
          "inject=" + call + ":signal=" + std::to_string(r.signal) + std::strchr(r.call, ':');
      process_options options;
      options.cwd = dir.path;
      const process_result p =
          run_process({"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                       inject, t.exe, "--overwrite", "-o", "out.img", "game.img"},
                      options);
      const std::string what = std::string(t.what) + " " + r.call + " " + std::to_string(r.signal);
      // strace ends itself with the signal that ended the program it traced, so the signal seen
      // here is the tool's.
      EXPECT_EQ(p.signal, r.signal) << what;
      // A signal at or after the rename must not swallow the message: the new file is in place, so
      // the run still says so before it dies.
      EXPECT_EQ(p.out, r.committed ? "completed!\n" : "") << what;
      EXPECT_EQ(read_file(dir / "out.img"), (r.committed ? t.output : bytes{4, 5, 6})) << what;
      EXPECT_EQ(dir.entries(), (std::vector<std::string>{"game.img", "out.img"})) << what;
    }
  }
}

// A tool run whose standard output is a pipe that was full before it
// started, so that its last line waits until the test reads the pipe.
struct run_on_full_pipe {
  pid_t pid = -1;
  int out = -1;        // the pipe's end to read
  std::string filler;  // what filled it
};

// Starts `t` in `dir` with `args` on a full pipe (`pid` -1 where it could not).
run_on_full_pipe start_on_full_pipe(const tool& t, const scratch_dir& dir,
                                    const std::vector<std::string>& args) {
  run_on_full_pipe r;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return r;
  const int flags = fcntl(ends[1], F_GETFL);
  fcntl(ends[1], F_SETFL, flags | O_NONBLOCK);
  const std::string chunk(512, 'f');
  for (ssize_t n; (n = write(ends[1], chunk.data(), chunk.size())) > 0;)
    r.filler.append(chunk, 0, static_cast<size_t>(n));
  fcntl(ends[1], F_SETFL, flags);
  std::vector<std::string> argv = {t.exe};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (std::string& arg : argv)
    pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  std::fflush(stdout);
  r.pid = fork();
  if (r.pid == 0) {
    // The dispositions and mask a tool starts with, and no core file.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    for (int n = 1; n < NSIG; ++n)
      std::signal(n, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int input = open("/dev/null", O_RDONLY);
    if (input < 0 || dup2(input, 0) != 0 || dup2(ends[1], 1) != 1 || chdir(dir.path.c_str()) != 0) {
      _exit(126);
    }
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  close(ends[1]);
  r.out = ends[0];
  return r;
}

// The first fields of /proc/PID/syscall: the call a process is blocked in
// and its first argument; none where the system does not tell.
std::optional<std::pair<std::string, std::string> > blocked_call(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
  std::string call;
  std::string first;
  if (!(file >> call)) return std::nullopt;
  file >> first;
  return std::make_pair(call, first);
}

// The state of `pid` as /proc/PID/stat gives it ('S' asleep, 'Z' ended and
// not yet waited for), or 0.
char state_of(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(file, line);
  const size_t name_end = line.rfind(')');  // the name may hold spaces and parentheses
  return name_end != std::string::npos && name_end + 2 < line.size() ? line[name_end + 2] : 0;
}

// How waiting for a process to block on writing its standard output ended.
enum class output_wait { writing, ended, untold, too_long };

// Waits, for at most 20 s, until `pid` is blocked writing to its standard
// output; untold where the system does not show a process's call.
output_wait wait_until_writing_its_output(pid_t pid) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const std::pair<std::string, std::string> writing = {std::to_string(SYS_write), "0x1"};
  while (std::chrono::steady_clock::now() < give_up) {
    const auto call = blocked_call(pid);
    if (call && *call == writing) return output_wait::writing;
    const char state = state_of(pid);
    if (state == 'Z' || state == 0) return output_wait::ended;
    if (!call) return output_wait::untold;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return output_wait::too_long;
}

// True once `signal_number`, sent to `pid`, is no longer pending (its
// handler has run), within 20 s.
bool wait_until_delivered(pid_t pid, int signal_number) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < give_up) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    uint64_t pending = ~uint64_t{0};
    while (std::getline(status, line)) {
      if (line.rfind("ShdPnd:", 0) == 0) std::istringstream(line.substr(7)) >> std::hex >> pending;
    }
    if ((pending & (uint64_t{1} << (signal_number - 1))) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(Faults, ASignalWhileTheLastLineWaitsOnAFullPipeEndsTheRunAfterIt) {
  // The output is in place and `completed!` waits for room in the pipe: a
  // signal that comes now ends the tool only once the line is out. A fault
  // signal another process sends is taken by a handler that returns, and the
  // write it interrupted goes on; it may come twice, as a fault of the
  // tool's own that repeats would not.
  if (std::getenv("TOOL_WRAPPER") != nullptr) {
    GTEST_SKIP() << "the wrapper, not the tool, would take the signals";
  }
  const int signals[] = {SIGTERM, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
  for (const tool& t : tools()) {
    for (const int signal_number : signals) {
      const std::string what = std::string(t.what) + " " + std::to_string(signal_number);
      scratch_dir dir;
      write_file(dir / "game.img", t.input);
      write_file(dir / "out.img", {4, 5, 6});
      run_on_full_pipe r = start_on_full_pipe(t, dir, {"--overwrite", "-o", "out.img", "game.img"});
      ASSERT_GT(r.pid, 0) << what;
      const output_wait waited = wait_until_writing_its_output(r.pid);
      if (waited != output_wait::writing) {
        kill(r.pid, SIGKILL);
        waitpid(r.pid, nullptr, 0);
        close(r.out);
        if (waited == output_wait::untold) GTEST_SKIP() << "the system does not show a call";
        FAIL() << what << ": the tool never waited on its output";
      }
      const int sends = signal_number == SIGTERM ? 1 : 2;  // SIGTERM waits blocked
      for (int sent = 0; sent < sends; ++sent) {
        ASSERT_EQ(kill(r.pid, signal_number), 0) << what;
        if (sends > 1) {
          EXPECT_TRUE(wait_until_delivered(r.pid, signal_number)) << what;
        }
      }
      std::string said;
      char buffer[4096];
      for (ssize_t n; (n = read(r.out, buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(n));
      close(r.out);
      int status = 0;
      ASSERT_EQ(waitpid(r.pid, &status, 0), r.pid);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << what;
      ASSERT_EQ(said.compare(0, r.filler.size(), r.filler), 0) << what << ": the pipe's bytes";
      EXPECT_EQ(said.substr(r.filler.size()), "completed!\n") << what;
      EXPECT_EQ(read_file(dir / "out.img"), t.output) << what;
      EXPECT_EQ(dir.entries(), (std::vector<std::string>{"game.img", "out.img"})) << what;
    }
  }
}

// Another process that holds `path` open and has read `position` bytes of
// it or more: its id, or 0.
pid_t find_reader(const std::string& path, int64_t position) {
  std::error_code error;
  // The links under /proc/PID/fd show resolved paths, so the path must be resolved as well before
  // the two can be compared.
  const std::filesystem::path target = std::filesystem::canonical(path, error);
  for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = process.path().filename().string();
    // Only the entries of /proc whose names are all digits are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    // The caller runs this in a forked child, so the process left out is that child and not the
    // test itself.
    if (pid == getpid()) continue;
    std::error_code gone;  // the process or its descriptor may end meanwhile
    for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", gone)) {
      if (std::filesystem::read_symlink(fd.path(), gone) != target) continue;
      // fdinfo holds lines such as "pos: 688", where the number is the descriptor's file offset.
      // Reading moves it forward, so it tells how far the other process has come.
      std::ifstream info(process.path() / "fdinfo" / fd.path().filename());
      std::string field;
      int64_t pos = -1;
      // Skips word by word to the "pos:" label. If the file has vanished or has no such label, the
      // stream fails, the next extraction fails too, and the descriptor is passed over.
      while (info >> field && field != "pos:") {
      }
      if (info >> pos && pos >= position) return pid;
    }
  }
  return 0;
}

// Which call of `call` (counted from 1) makes the temporary file when `t`
// runs in `dir` with `args`, as strace sees it; 0 when none does.
int32_t call_that_makes_the_temporary(const tool& t, const scratch_dir& dir,
                                      const std::vector<std::string>& args,
                                      const std::string& call) {
  // The log gets a folder of its own, so that it does not show up when the caller lists `dir`.
  scratch_dir trace;
  std::vector<std::string> argv = {"strace", "-qq",           "-o", trace / "log",
                                   "-e",     "trace=" + call, t.exe};
  argv.insert(argv.end(), args.begin(), args.end());
  process_options options;
  options.cwd = dir.path;
  // This is a full run of the tool, not a dry one: with --overwrite in `args` it replaces the
  // output, and the caller has to restore it.
  run_process(argv, options);
  const bytes log = read_file(trace / "log");
  const std::string text(log.begin(), log.end());
  int32_t count = 0;
  for (size_t at = 0; at < text.size();) {
    // A last line without a newline ends at the end of the text; `at` then goes past it and the
    // loop stops.
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    // Counts only lines that begin with the call's name, so that the number can serve as strace's
    // when= value for the same call.
    if (line.rfind(call + "(", 0) == 0) {
      ++count;
      // The quote before .tmp means that the name passed to the call begins there, with no folder
      // in front. O_EXCL marks the call that creates the file, as opposed to a later open of it.
      if (line.find("\".tmp") != std::string::npos && line.find("O_EXCL") != std::string::npos) {
        return count;
      }
    }
    at = end + 1;
  }
  return 0;
}

TEST(Faults, AFaultSignalAsTheTemporaryFileIsMadeLeavesNothing) {
  // The handlers are in place before the file exists.
  if (std::getenv("TOOL_WRAPPER") != nullptr || !strace_works()) {
    GTEST_SKIP() << "strace cannot bring signals here";
  }
  for (const tool& t : tools()) {
    // SIGTRAP and SIGSYS, as a tracer or a system call filter brings them,
    // do not come again: they wait for the file to be watched like the others.
    for (const int signal_number : {SIGSEGV, SIGBUS, SIGTRAP, SIGSYS}) {
      scratch_dir dir;
      write_file(dir / "game.img", t.input);
      write_file(dir / "out.img", {4, 5, 6});
      const std::vector<std::string> args = {"--overwrite", "-o", "out.img", "game.img"};
      const int32_t when = call_that_makes_the_temporary(t, dir, args, "openat");
      ASSERT_GT(when, 0) << t.what;
      ASSERT_EQ(dir.entries(), (std::vector<std::string>{"game.img", "out.img"}));
      write_file(dir / "out.img", {4, 5, 6});
      std::vector<std::string> argv = {
          "strace",
          "-qq",
          "-o",
          "/dev/null",
          "-e",
          "trace=openat",
          "-e",
          "inject=openat:signal=" + std::to_string(signal_number) + ":when=" + std::to_string(when),
          t.exe};
      argv.insert(argv.end(), args.begin(), args.end());
      process_options options;
      options.cwd = dir.path;
      const process_result p = run_process(argv, options);
      const std::string what = std::string(t.what) + " " + std::to_string(signal_number);
      EXPECT_EQ(p.signal, signal_number) << what;
      EXPECT_EQ(p.out, "") << what;
      EXPECT_EQ(read_file(dir / "out.img"), (bytes{4, 5, 6})) << what;
      EXPECT_EQ(dir.entries(), (std::vector<std::string>{"game.img", "out.img"})) << what;
    }
  }
}

TEST(Faults, AnInputThatChangesWhileItIsReadIsAReadError) {
  if (std::getenv("TOOL_WRAPPER") != nullptr || !strace_works()) {
    GTEST_SKIP() << "strace cannot hold a read here";
  }
  // The tool's read of the image that ends at `position` returns only after
  // a pause under strace; meanwhile another process changes the file.
  struct change {
    const char* what;
    void (*apply)(const std::string& path, const bytes& image);
  };
  const change changes[] = {
      {"shrinks", [](const std::string& path,
                     const bytes& image) { std::filesystem::resize_file(path, image.size() / 2); }},
      {"grows", [](const std::string& path,
                   const bytes& image) { std::filesystem::resize_file(path, image.size() + 1); }},
      {"is cut and filled up again to its size",
       [](const std::string& path, const bytes& image) {
         std::filesystem::resize_file(path, image.size() / 2);
         bytes other = image;
         other[other.size() - 1] ^= 1;
         write_file_in_place(path, other);
       }},
  };
  struct input {
    const tool& t;
    const char* what;
    bytes image;
    int32_t when;      // which read of the image pauses
    int64_t position;  // where that read ends
  };
  const tool& brovik = tools()[0];
  const tool& tesmar = tools()[1];
  const bytes three_disks = build_d88({game_disk(), game_disk(), game_disk()});
  const int64_t disk_size = get_le32(three_disks.data() + 0x1C);
  const input inputs[] = {
      {brovik, "after its header", brovik.input, 1, 688},
      {brovik, "after the second disk's header", three_disks, 3, disk_size + 688},
      {tesmar, "after its one read", tesmar.input, 1, static_cast<int64_t>(tesmar.input.size())},
  };
  for (const input& in : inputs) {
    for (const change& c : changes) {
      const std::string what = std::string(in.t.what) + " " + in.what + ": " + c.what;
      scratch_dir dir;
      write_file(dir / "game.img", in.image);
      // The changer has the file open for writing before the tool opens it,
      // so that the tool gets no lease that would hold the change back.
      const int writer = open((dir / "game.img").c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(writer, 0);
      std::fflush(stdout);
      const pid_t changer = fork();
      if (changer == 0) {
        // Watches until the read pauses; ended with the run if it never does.
        while (find_reader(dir / "game.img", in.position) == 0)
          usleep(2000);
        // A change made the moment the read paused once went unseen by the
        // tool, for a reason not found; it comes 30 ms later, as it long did.
        usleep(30000);
        // At once: the tool must see it, whatever the clock shows.
        c.apply(dir / "game.img", in.image);
        _exit(0);
      }
      process_options options;
      options.cwd = dir.path;
      const std::string inject = "inject=read:delay_exit=1500000:when=" + std::to_string(in.when);
      // LeakSanitizer cannot work under ptrace: a sanitized tool goes without it here.
      const char* sanitizer = std::getenv("ASAN_OPTIONS");
      const std::string no_leak_check =
          "ASAN_OPTIONS=" + std::string(sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0";
      const process_result p = run_process(
          {"strace", "-qq", "-o", "/dev/null", "-E", no_leak_check, "-P", dir / "game.img", "-e",
           "trace=read", "-e", inject, in.t.exe, "-o", "out.img", "game.img"},
          options);
      kill(changer, SIGKILL);
      close(writer);
      int status = 0;
      ASSERT_EQ(waitpid(changer, &status, 0), changer);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what << ": no read seen";
      EXPECT_EQ(p.out, "read error 'game.img'\nERROR: read disk image 'game.img'\n") << what;
      EXPECT_EQ(p.exit_status, 1) << what;
      EXPECT_EQ(dir.entries(), std::vector<std::string>{"game.img"}) << what;
    }
  }
}

// Runs each tool as root or as another user on outputs with different owners and modes, then
// checks whether the file was replaced and whose it is afterwards.
TEST(Faults, AFileTheUserProtectedStaysAsItWas) {
  if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  constexpr int64_t other_user = 65534;
  struct row {
    const char* what;
    int64_t caller;
    uid_t owner;  // of the output
    mode_t mode;
    // When this is false, the two fields after it are not looked at; the mode must then still be
    // `mode`.
    bool replaced;
    uid_t new_owner;
    mode_t new_mode;
  };
  // Where the file passes to a new owner, the set-id bits must go: 06777 of root's becomes 0777 of
  // the other user's. Root replacing its own file keeps 06777.
  const row rows[] = {
      {"the user's own read-only file", other_user, other_user, 0444, false, 0, 0},
      {"the user's own writable file", other_user, other_user, 0644, true, other_user, 0644},
      {"a read-only file, for root", 0, other_user, 0444, true, other_user, 0444},
      {"root's file that anyone may write", other_user, 0, 0666, true, other_user, 0666},
      {"root's set-id file that anyone may write", other_user, 0, 06777, true, other_user, 0777},
      {"root's set-id file, for root", 0, 0, 06777, true, 0, 06777},
  };
  // The other user must reach the folders, whatever TMPDIR is.
  const std::optional<std::string> reachable = folder_every_user_reaches();
  if (!reachable) GTEST_SKIP() << "no temporary folder that another user can reach";
  // Taken by value, because t.exe is pointed at the copy below and the shared table must stay as
  // it is.
  for (tool t : tools()) {
    // The build's folder may be closed to the other user: a copy of the tool runs instead.
    scratch_dir bin(*reachable);
    ASSERT_EQ(chmod(bin.path.c_str(), 0755), 0);
    std::filesystem::copy_file(to_path(t.exe), to_path(bin / "tool"));
    ASSERT_EQ(chmod((bin / "tool").c_str(), 0755), 0);
    t.exe = bin / "tool";
    for (const row& r : rows) {
      scratch_dir dir(*reachable);
      // The tool makes its new file in this folder and renames it there, so the other user needs
      // write access to the folder and not just to the output.
      ASSERT_EQ(chown(dir.path.c_str(), static_cast<uid_t>(other_user), 0), 0);
      write_file(dir / "game.img", t.input);
      write_file(dir / "out.img", {4, 5, 6});
      ASSERT_EQ(chown((dir / "out.img").c_str(), r.owner, r.owner), 0);
      // Has to follow the chown, which clears the set-id bits of an executable file; in the other
      // order the 06777 rows would start as 0777.
      ASSERT_EQ(chmod((dir / "out.img").c_str(), r.mode), 0);
      process_options options;
      options.user = r.caller;
      const process_result p = run(t, dir, {"--overwrite", "-o", "out.img", "game.img"}, options);
      struct stat info {};
      ASSERT_EQ(stat((dir / "out.img").c_str(), &info), 0);
      if (r.replaced) {
        EXPECT_EQ(p.out, "completed!\n") << t.what << ": " << r.what;
        EXPECT_EQ(p.exit_status, 0);
        EXPECT_EQ(read_file(dir / "out.img"), t.output);
        EXPECT_EQ(info.st_uid, r.new_owner) << t.what << ": " << r.what;
        EXPECT_EQ(info.st_mode & 07777, r.new_mode) << t.what << ": " << r.what;
      } else {
        EXPECT_EQ(p.out, "open error 'out.img'\nERROR: write disk image 'out.img'\n")
            << t.what << ": " << r.what;
        EXPECT_EQ(p.exit_status, 1);
        EXPECT_EQ(read_file(dir / "out.img"), (bytes{4, 5, 6}));
        EXPECT_EQ(info.st_mode & 07777, r.mode);
      }
      EXPECT_EQ(dir.entries(), (std::vector<std::string>{"game.img", "out.img"}));
    }
  }
}

// True when chattr gave `path` the flags `change` ("+a", "-i").
bool change_flags(const std::string& change, const std::string& path) {
  process_options options;
  return run_process({"chattr", change, path}, options).exit_status == 0;
}

// Tries both flags on the output and on its folder. A rename over the old file would fail in all
// four cases, so the tool must find out beforehand and leave no temporary file.
TEST(Faults, AnAppendOnlyOrImmutableOutputOrFolderIsRefusedBeforeAnythingIsWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "chattr +a and +i need root";
  struct row {
    const char* flag;
    const char* on;  // the file or its folder
  };
  const row rows[] = {
      {"a", "store/out.img"}, {"i", "store/out.img"}, {"a", "store"}, {"i", "store"}};
  for (const tool& t : tools()) {
    for (const row& r : rows) {
      scratch_dir dir;
      write_file(dir / "game.img", t.input);
      make_dir(dir / "store");
      write_file(dir / "store/out.img", {4, 5, 6});
      if (!change_flags(std::string("+") + r.flag, dir / r.on)) {
        GTEST_SKIP() << "chattr (package e2fsprogs) cannot set flags in " << dir.path;
      }
      const process_result p = run(t, dir, {"--overwrite", "-o", "store/out.img", "game.img"});
      // Listed while the flag is still set, to show what the tool itself left behind.
      const std::vector<std::string> left = list_dir(dir / "store");
      // While the flag is set, not even root can delete the file or empty the folder, so it comes
      // off before the scratch folder ends.
      change_flags(std::string("-") + r.flag, dir / r.on);
      const std::string what = std::string(t.what) + " +" + r.flag + " " + r.on;
      EXPECT_EQ(p.out, "open error 'store/out.img'\nERROR: write disk image 'store/out.img'\n")
          << what;
      EXPECT_EQ(p.exit_status, 1) << what;
      EXPECT_EQ(left, std::vector<std::string>{"out.img"}) << what;
      EXPECT_EQ(read_file(dir / "store/out.img"), (bytes{4, 5, 6})) << what;
    }
  }
}

// Runs as root against the same link twice, changing only who owns the link. The first run must
// leave the link's target alone, the second must write through it.
TEST(Faults, AnotherUsersLinkInASharedStickyFolderIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "links of another user need root to be made";
  constexpr uid_t other_user = 65534;  // neither the caller nor the folder's owner
  for (const tool& t : tools()) {
    scratch_dir dir;
    write_file(dir / "game.img", t.input);
    write_file(dir / "victim.img", {1, 2, 3});
    make_dir(dir / "shared");
    // 01777 is writable by everyone with the sticky bit set, the mode usual for /tmp.
    ASSERT_EQ(chmod((dir / "shared").c_str(), 01777), 0);
    ASSERT_EQ(symlink("../victim.img", (dir / "shared/out.img").c_str()), 0);
    // lchown changes the owner of the link itself; chown would follow it and give away victim.img.
    ASSERT_EQ(lchown((dir / "shared/out.img").c_str(), other_user, other_user), 0);
    const process_result p = run(t, dir, {"--overwrite", "-o", "shared/out.img", "game.img"});
    EXPECT_EQ(p.out, "open error 'shared/out.img'\nERROR: write disk image 'shared/out.img'\n")
        << t.what;
    EXPECT_EQ(p.exit_status, 1);
    EXPECT_EQ(read_file(dir / "victim.img"), (bytes{1, 2, 3}));
    // The link must still be there and no temporary file beside it.
    EXPECT_EQ(list_dir(dir / "shared"), std::vector<std::string>{"out.img"});
    // Once the caller owns the link, it is followed as anywhere else.
    ASSERT_EQ(lchown((dir / "shared/out.img").c_str(), 0, 0), 0);
    const process_result own = run(t, dir, {"--overwrite", "-o", "shared/out.img", "game.img"});
    EXPECT_EQ(own.out, "completed!\n") << t.what;
    EXPECT_EQ(read_file(dir / "victim.img"), t.output);
  }
}

#endif

}  // namespace
