/*
 * Gives tests scratch folders, reads and writes of whole files, and ways to run a program or a
 * function with its standard streams redirected. Paths travel as UTF-8 strings and turn into
 * filesystem paths at the point of use. The process runner exists once for Windows and once for
 * POSIX behind the same run_process: it makes pipes, starts the child, closes the ends that belong
 * to the child, feeds the input, reads the output to its end and then waits. The helpers near the
 * end build on this, running a tool inside a scratch folder and comparing what it printed and left
 * there.
 */
#include "tests/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <thread>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include "common/common.h"

std::filesystem::path to_path(const std::string& utf8) {
  // The char8_t text makes the path read the bytes as UTF-8; plain char text would go through the
  // active code page on Windows.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

namespace {

std::string from_path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

scratch_dir::scratch_dir() : scratch_dir(from_path(std::filesystem::temp_directory_path())) {}

scratch_dir::scratch_dir(const std::string& base) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  // The first folder made fills `path`, which ends the loop.
  for (int attempt = 0; attempt < 100 && path.empty(); ++attempt) {
    const std::filesystem::path candidate =
        to_path(base) / ("image-tools-" + std::to_string(random()));
    std::error_code error;
    // create_directory returns false for a name that already exists, so a folder that was there
    // before is not taken over and later removed by the destructor.
    if (std::filesystem::create_directory(candidate, error)) path = from_path(candidate);
  }
  // With an empty path, dir / "input" would be "/input", at the root of the file system, so no
  // object is allowed to exist in that state.
  if (path.empty()) std::abort();
}

scratch_dir::~scratch_dir() {
  // A destructor must not throw, so a removal that fails goes unreported and leaves files behind.
  std::error_code ignored;
  std::filesystem::remove_all(to_path(path), ignored);
}

#ifndef _WIN32
namespace {

// True when a user who is neither owner nor group member may pass through
// every folder of `folder`'s path, `folder` itself included.
bool others_may_search(const std::filesystem::path& folder) {
  std::error_code error;
  // Symbolic links are resolved first, so that the parents walked below are the folders really
  // passed through.
  const std::filesystem::path real = std::filesystem::canonical(folder, error);
  if (error) return false;
  // For /var/tmp this looks at /var/tmp, then /var, then /.
  for (std::filesystem::path part = real;; part = part.parent_path()) {
    struct stat info {};
    if (stat(part.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || (info.st_mode & S_IXOTH) == 0)
      return false;
    // The root is its own parent, so without this test the walk would not end.
    if (part == part.root_path()) return true;
  }
}

}  // namespace

std::optional<std::string> folder_every_user_reaches() {
  std::error_code error;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  for (const std::filesystem::path& candidate :
       {error ? std::filesystem::path("/tmp") : temp, std::filesystem::path("/tmp"),
        std::filesystem::path("/var/tmp")}) {
    // The first test is about other users, this one about the current process: making an entry in
    // a folder takes both write and search permission.
    if (others_may_search(candidate) && access(candidate.c_str(), W_OK | X_OK) == 0)
      return from_path(candidate);
  }
  return std::nullopt;
}
#endif

std::vector<std::string> scratch_dir::entries() const {
  return list_dir(path);
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(to_path(path))) {
    names.push_back(from_path(entry.path().filename()));
  }
  // The directory iterator gives entries in no set order; sorting lets tests compare with a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

bytes read_file(const std::string& path) {
  // A file that cannot be opened reads as empty bytes, the same as an empty file; file_exists
  // tells the two apart.
  std::ifstream in(to_path(path), std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const bytes& data) {
  std::ofstream out(to_path(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

void write_file_in_place(const std::string& path, const bytes& data) {
  // Opening for both reading and writing neither cuts nor creates the file: 4 bytes written over a
  // file of 10 leave it at 10, with the last 6 as they were.
  std::fstream out(to_path(path), std::ios::binary | std::ios::in | std::ios::out);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

namespace {

// The file's size and change time as the tools' reads see them; none where
// the file cannot be opened.
std::optional<file_version> version_of(const std::string& path) {
  const file_ops* ops = system_file_ops();
  native_file file = 0;
  bool not_regular = false;
  if (ops->open_read(ops->context, path.c_str(), &file, &not_regular) != 0) return std::nullopt;
  file_version version{};
  const int32_t got = ops->files->get_version(ops->context, file, &version);
  // Closed before the result is looked at, so that a failed version query does not leak the
  // handle.
  ops->files->close(ops->context, file);
  if (got != 0) return std::nullopt;
  return version;
}

}  // namespace

void change_file_visibly(const std::string& path, const std::function<void()>& change) {
  // Taken before the change, as the mark to compare with. A failed ASSERT returns from this
  // function only: `change` is then not run, and the caller carries on.
  const std::optional<file_version> before = version_of(path);
  ASSERT_TRUE(before.has_value()) << path << ": cannot be opened";
  change();
  // FAT's two seconds are the coarsest tick of a common file system.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (;;) {
    const std::optional<file_version> now = version_of(path);
    ASSERT_TRUE(now.has_value()) << path << ": cannot be opened after the change";
    if (now->changed != before->changed) return;
    ASSERT_LT(std::chrono::steady_clock::now(), give_up)
        << path << ": its change time does not move";
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The stream lives for one pass, so its destructor has written the byte out before version_of
    // looks again.
    std::fstream file(to_path(path), std::ios::binary | std::ios::in | std::ios::out);
    char first = 0;
    if (!file.get(first)) return;  // nothing left to write again
    // Goes back to the first byte; a file stream also needs a seek between a read and a write.
    file.seekp(0);
    file.put(first);
  }
}

bool file_exists(const std::string& path) {
  std::error_code error;
  // Links are not followed, so a dangling link counts as existing. So does a path whose status
  // cannot be read for another reason than its absence.
  return std::filesystem::symlink_status(to_path(path), error).type() !=
         std::filesystem::file_type::not_found;
}

void make_dir(const std::string& path) {
  std::filesystem::create_directory(to_path(path));
}

#ifdef _WIN32

namespace {

std::wstring widen(const std::string& text) {
  // The length -1 makes the count include the closing null: "ab" gives 3, and the string is made 2
  // long. The second call puts its null on the terminator the string already has.
  const int count = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(count > 0 ? count - 1 : 0), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), count);
  return wide;
}

// One argument quoted so that the child's command line parser gives it back.
std::wstring quote(const std::wstring& arg) {
  // An empty argument needs the quotes, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote. One backslash and a quote become three
    // backslashes and a quote, while the backslash in a\b stays single.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  // The closing quote follows, so trailing backslashes are doubled to keep it from being read as
  // an escaped one.
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

// One run of the program, as run_process describes it.
process_result run_process_once(const std::vector<std::string>& argv,
                                const process_options& options) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out_read = nullptr, out_write = nullptr, in_read = nullptr, in_write = nullptr;
  if (!CreatePipe(&out_read, &out_write, &inherit, 0)) std::abort();
  // Handles made with `inherit` pass to the child; the parent's own ends are taken out again. A
  // child holding in_write would keep its own standard input from ever reaching its end.
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  if (options.input.has_value()) {
    if (!CreatePipe(&in_read, &in_write, &inherit, 0)) std::abort();
    SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  } else if (!options.close_stdin) {
    in_read = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, 0, nullptr);
  }
  std::wstring command;
  for (const std::string& arg : argv) {
    command += (command.empty() ? L"" : L" ") + quote(widen(arg));
    // Only the program's path is quoted here; the given text follows unchanged and the other
    // arguments are dropped.
    if (options.command_line.has_value()) {
      command += L" " + widen(*options.command_line);
      break;
    }
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = options.close_stdin ? INVALID_HANDLE_VALUE : in_read;
  startup.hStdOutput = out_write;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child{};
  const std::wstring cwd = widen(options.cwd);
  std::fflush(stdout);
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, cwd.c_str(),
                      &startup, &child)) {
    std::abort();
  }
  // While the parent holds a write end, the read loop below would wait for more output even after
  // the child has ended.
  CloseHandle(out_write);
  if (in_read != nullptr) CloseHandle(in_read);
  if (in_write != nullptr) {
    DWORD written = 0;
    const std::string& text = *options.input;
    if (!text.empty())
      WriteFile(in_write, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(in_write);
  }
  process_result result;
  char buffer[4096];
  DWORD n = 0;
  // Once the last write end is closed ReadFile fails, which ends the loop. Reading comes before
  // the wait because a child blocked on a full pipe would never end.
  while (ReadFile(out_read, buffer, sizeof buffer, &n, nullptr) && n > 0)
    result.out.append(buffer, n);
  CloseHandle(out_read);
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  result.exit_status = static_cast<int>(code);
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
  return result;
}

// Wine now and then ends a program at its start, before it prints a line,
// with an NT status of its own as the exit status: a cause outside the
// program, which a test must not take for the program's failure. The
// programs under test print a line on every run that reaches its end, and
// exit with 0 or 1 of their own.
bool ended_by_wine_at_start(const process_result& result) {
  // Both top bits must be set: 0xC0000005 passes the mask, an exit status of 1 does not.
  constexpr uint32_t error_status = 0xC0000000;    // the severity bits of an NT error
  constexpr uint32_t control_c_exit = 0xC000013A;  // an end a test may ask for
  const auto status = static_cast<uint32_t>(result.exit_status);
  return result.out.empty() && (status & error_status) == error_status &&
         status != control_c_exit &&
         GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Runs after the first that Wine ended so.
constexpr int wine_start_retries = 2;

}  // namespace

process_result run_process(const std::vector<std::string>& argv, const process_options& options) {
  process_result result = run_process_once(argv, options);
  for (int retry = 0; retry < wine_start_retries && ended_by_wine_at_start(result); ++retry) {
    std::fprintf(stderr, "Wine ended %s at its start (status 0x%08X, no line): running it again\n",
                 argv.empty() ? "" : argv[0].c_str(), static_cast<unsigned>(result.exit_status));
    result = run_process_once(argv, options);
  }
  return result;
}

#else

namespace {

void write_all_to(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // A pipe may take only part of the text, so the next write goes on from `done`.
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;  // the child may exit without reading everything
    done += static_cast<size_t>(n);
  }
}

// Runs in the forked child and does not return. Failures show up as exit statuses: 126 for the
// folder, 125 for the change of user, 127 for a program that could not be started.
[[noreturn]] void start_child(const std::vector<std::string>& argv, const process_options& options,
                              int out_fd, int in_fd) {
  dup2(out_fd, STDOUT_FILENO);
  if (options.close_stdin) {
    close(STDIN_FILENO);
  } else {
    dup2(in_fd, STDIN_FILENO);
  }
  if (options.file_size_limit >= 0) {
    // An ignored signal stays ignored across exec, so a write past the limit fails with an error
    // the program can handle instead of killing it.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                 static_cast<rlim_t>(options.file_size_limit)};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (options.address_space_limit >= 0) {
    rlimit limit{static_cast<rlim_t>(options.address_space_limit),
                 static_cast<rlim_t>(options.address_space_limit)};
    setrlimit(RLIMIT_AS, &limit);
  }
  if (chdir(options.cwd.c_str()) != 0) _exit(126);
  // A pending alarm outlives the exec: a program that hangs ends by it.
  if (options.time_limit > 0) alarm(static_cast<unsigned>(options.time_limit));
  if (options.user >= 0) {
    const auto id = static_cast<uid_t>(options.user);
    // The order matters: after setuid the process no longer has the right to change its groups.
    if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) _exit(125);
  }
  if (options.close_all_streams) {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
      close(fd);
  }
  // TOOL_WRAPPER (say, a valgrind command line) runs in front of the program.
  std::vector<std::string> words;
  if (const char* wrapper = std::getenv("TOOL_WRAPPER")) {
    std::istringstream split(wrapper);
    for (std::string word; split >> word;)
      words.push_back(word);
  }
  // With "valgrind -q" as the wrapper and {"tool", "a"} as argv, the words are valgrind, -q, tool,
  // a. The wrapper is split at white space, without regard to quotes.
  words.insert(words.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  // The pointers lead into `words`, which must not change from here on.
  for (std::string& word : words)
    args.push_back(word.data());
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

}  // namespace

process_result run_process(const std::vector<std::string>& argv, const process_options& options) {
  int out_pipe[2];
  int in_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(in_pipe) != 0) std::abort();
  int in_fd = in_pipe[0];
  if (!options.input.has_value()) in_fd = open("/dev/null", O_RDONLY);
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    close(out_pipe[0]);
    close(in_pipe[1]);
    start_child(argv, options, out_pipe[1], in_fd);
  }
  // The parent's copy of the write end must go, or the read loop would not see the end of the
  // output.
  close(out_pipe[1]);
  close(in_pipe[0]);
  if (in_fd != in_pipe[0]) close(in_fd);
  // Writing to a child that has already exited now returns an error, which write_all_to takes as
  // its end. The setting stays in force for this process.
  std::signal(SIGPIPE, SIG_IGN);
  if (options.input.has_value()) write_all_to(in_pipe[1], *options.input);
  // Closing the write end is what tells the child that its input is over.
  close(in_pipe[1]);
  process_result result;
  char buffer[4096];
  for (ssize_t n; (n = read(out_pipe[0], buffer, sizeof buffer)) > 0;) {
    result.out.append(buffer, static_cast<size_t>(n));
  }
  close(out_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

#endif

std::string with_console(const std::string& text, int32_t (*call)(const char*), const char* arg,
                         int32_t* out_result) {
  scratch_dir dir;
  write_file(dir / "input", bytes(text.begin(), text.end()));
  // Keeps the real standard input, since freopen replaces it; dup2 puts it back after the call.
  const int saved = dup(0);
  if (std::freopen((dir / "input").c_str(), "rb", stdin) == nullptr) std::abort();
  testing::internal::CaptureStdout();
  *out_result = call(arg);
  std::fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  dup2(saved, 0);
  close(saved);
  // Clears the end-of-file mark that a call reading all of the text leaves on stdin.
  clearerr(stdin);
  return out;
}

process_result run_tool(const std::string& exe, const scratch_dir& dir,
                        std::vector<std::string> args, process_options options) {
  // The program comes first as argv[0]. The POSIX child enters `dir` before the exec, so a
  // relative path to the program would be looked up from there.
  args.insert(args.begin(), exe);
  options.cwd = dir.path;
  return run_process(args, options);
}

void expect_default_input_refused(const std::string& exe, const std::string& name,
                                  const bytes& image, const std::string& out,
                                  const std::string& what) {
  scratch_dir dir;
  write_file(dir / name, image);
  const process_result p = run_tool(exe, dir, {});
  EXPECT_EQ(p.out, out) << what;
  EXPECT_EQ(p.exit_status, 1) << what;
  // A single entry shows that no output file was made; the next check shows that the input kept
  // its bytes.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{name}) << what;
  EXPECT_EQ(read_file(dir / name), image) << what;
}

#ifndef _WIN32
child_end run_child(const std::function<void(int)>& body) {
  child_end end;
  int lines[2];
  if (pipe(lines) != 0) return end;
  // Text still buffered would be copied into the child and could be printed twice.
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    close(lines[0]);
    body(lines[1]);
    // _exit skips the exit handlers and buffers copied from the parent, so the child does not
    // finish the test program a second time.
    _exit(4);
  }
  close(lines[1]);
  char buffer[64];
  for (ssize_t n; child > 0 && (n = read(lines[0], buffer, sizeof buffer)) > 0;)
    end.said.append(buffer, static_cast<size_t>(n));
  close(lines[0]);
  // `status` means something only when `ran` is true; a failed fork leaves it at 0.
  end.ran = child > 0 && waitpid(child, &end.status, 0) == child;
  return end;
}
#endif
