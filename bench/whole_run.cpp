// whole-run RUNS IMAGE SOURCE COPY -- LABEL COMMAND... [-- LABEL COMMAND...]:
// times whole tool runs on IMAGE against a durable copy of SOURCE to COPY
// (dd with conv=fsync, the physical limit of a job that reads and writes one
// file), and reports for each command the median of its ratio to the copy
// of the same round and its peak resident memory. Every round runs the copy
// and each command once, in an order that turns by one from round to round,
// so that commands compared in one call meet the same load of the machine.
// SOURCE is the image itself, or a file as large as the tool's output where
// that differs much from the image. It never fails on a figure.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

struct measured {
  double seconds;
  int64_t peak_kib;
};

measured run(const std::vector<std::string>& command) {
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t pid = fork();
  if (pid == 0) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
    std::vector<char*> args;
    for (const std::string& word : command)
      args.push_back(const_cast<char*>(word.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  timespec end{};
  clock_gettime(CLOCK_MONOTONIC, &end);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "failed: %s\n", command[0].c_str());
    std::exit(1);
  }
  return {static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9,
          usage.ru_maxrss};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct contender {
  std::string label;
  std::vector<std::string> command;
  std::vector<double> times;
  std::vector<double> ratios;
  int64_t peak_kib = 0;
};

// The commands after the first "--", each a label and its words.
std::vector<contender> parse_contenders(int argc, char** argv, int first) {
  std::vector<contender> contenders;
  for (int i = first; i < argc; ++i) {
    if (std::string(argv[i]) == "--") {
      contenders.emplace_back();
    } else if (contenders.back().label.empty()) {
      contenders.back().label = argv[i];
    } else {
      contenders.back().command.push_back(argv[i]);
    }
  }
  return contenders;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 8 || std::string(argv[5]) != "--") {
    std::fprintf(stderr,
                 "usage: whole-run RUNS IMAGE SOURCE COPY -- LABEL COMMAND... [-- LABEL "
                 "COMMAND...]\n");
    return 1;
  }
  const int32_t runs = std::atoi(argv[1]);
  const std::string image = argv[2];
  const std::string source = argv[3];
  const std::vector<std::string> dd = {"dd",    "if=" + source, "of=" + std::string(argv[4]),
                                       "bs=4M", "conv=fsync",   "status=none"};
  std::vector<contender> tools = parse_contenders(argc, argv, 5);
  for (const contender& t : tools) {
    if (t.command.empty()) return 1;
  }
  struct stat info {};
  struct stat source_info {};
  if (stat(image.c_str(), &info) != 0 || stat(source.c_str(), &source_info) != 0) return 1;
  const double size = static_cast<double>(info.st_size);
  const double copied = static_cast<double>(source_info.st_size);
  for (const contender& t : tools)
    run(t.command);  // warm the page cache and the file system
  std::vector<double> copy_times;
  const int32_t slots = static_cast<int32_t>(tools.size()) + 1;  // the copy is slot 0
  for (int32_t i = 0; i < runs; ++i) {
    std::vector<measured> round(static_cast<size_t>(slots));
    for (int32_t k = 0; k < slots; ++k) {
      const int32_t slot = (k + i) % slots;
      round[static_cast<size_t>(slot)] = run(slot == 0 ? dd : tools[slot - 1].command);
    }
    copy_times.push_back(round[0].seconds);
    for (int32_t t = 1; t < slots; ++t) {
      contender& c = tools[static_cast<size_t>(t - 1)];
      c.times.push_back(round[static_cast<size_t>(t)].seconds);
      c.ratios.push_back(round[static_cast<size_t>(t)].seconds / round[0].seconds);
      c.peak_kib = std::max(c.peak_kib, round[static_cast<size_t>(t)].peak_kib);
    }
  }
  // The memory target, reported and never enforced.
  const double memory_target = 1.5 * size + 4.0 * 1024 * 1024;
  for (const contender& c : tools) {
    const double peak = static_cast<double>(c.peak_kib) * 1024;
    std::printf(
        "| %s | %.2f MB | %.2f MB | %.2f ms | %.2f ms | %.2f | %.2f ms/MB | %.1f MB (%.2f x image, "
        "%.2f x copy; target %.1f MB) |\n",
        c.label.c_str(), size / 1e6, copied / 1e6, median(c.times) * 1e3, median(copy_times) * 1e3,
        median(c.ratios), median(c.times) * 1e3 / (size / 1e6), peak / 1e6, peak / size,
        peak / copied, memory_target / 1e6);
  }
  return 0;
}
