#include "tests/support.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

scratch_dir::scratch_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "image-tools-XXXXXX").string();
  char* made = mkdtemp(pattern.data());
  if (made == nullptr) std::abort();
  path = made;
}

scratch_dir::~scratch_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::vector<std::string> scratch_dir::entries() const {
  return list_dir(path);
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

bool file_exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

namespace {

void write_all_to(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;  // the child may exit without reading everything
    done += static_cast<size_t>(n);
  }
}

[[noreturn]] void start_child(const std::vector<std::string>& argv, const process_options& options,
                              int out_fd, int in_fd) {
  dup2(out_fd, STDOUT_FILENO);
  if (options.close_stdin) {
    close(STDIN_FILENO);
  } else {
    dup2(in_fd, STDIN_FILENO);
  }
  if (options.file_size_limit >= 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                 static_cast<rlim_t>(options.file_size_limit)};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (chdir(options.cwd.c_str()) != 0) _exit(126);
  // TOOL_WRAPPER (say, a valgrind command line) runs in front of the program.
  std::vector<std::string> words;
  if (const char* wrapper = std::getenv("TOOL_WRAPPER")) {
    std::istringstream split(wrapper);
    for (std::string word; split >> word;)
      words.push_back(word);
  }
  words.insert(words.end(), argv.begin(), argv.end());
  std::vector<char*> args;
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
  close(out_pipe[1]);
  close(in_pipe[0]);
  if (in_fd != in_pipe[0]) close(in_fd);
  std::signal(SIGPIPE, SIG_IGN);
  if (options.input.has_value()) write_all_to(in_pipe[1], *options.input);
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
  return result;
}

std::string with_console(const std::string& text, int32_t (*call)(const char*), const char* arg,
                         int32_t* out_result) {
  scratch_dir dir;
  write_file(dir / "input", bytes(text.begin(), text.end()));
  const int saved = dup(STDIN_FILENO);
  if (std::freopen((dir / "input").c_str(), "r", stdin) == nullptr) std::abort();
  testing::internal::CaptureStdout();
  *out_result = call(arg);
  std::fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  dup2(saved, STDIN_FILENO);
  close(saved);
  clearerr(stdin);
  return out;
}
