// whole-run RUNS LABEL IMAGE SOURCE COPY -- COMMAND...: times a whole tool
// run on IMAGE against a durable copy of SOURCE to COPY (dd with
// conv=fsync, the physical limit of a job that reads and writes one file),
// interleaved, and reports the median ratio and the tool's peak resident
// memory. SOURCE is the image itself, or a file as large as the tool's
// output where that differs much from the image. It never fails on a figure.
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 8 || std::string(argv[6]) != "--") {
    std::fprintf(stderr, "usage: whole-run RUNS LABEL IMAGE SOURCE COPY -- COMMAND...\n");
    return 1;
  }
  const int32_t runs = std::atoi(argv[1]);
  const std::string label = argv[2];
  const std::string image = argv[3];
  const std::string source = argv[4];
  const std::vector<std::string> dd = {"dd",    "if=" + source, "of=" + std::string(argv[5]),
                                       "bs=4M", "conv=fsync",   "status=none"};
  const std::vector<std::string> tool(argv + 7, argv + argc);
  struct stat info {};
  struct stat source_info {};
  if (stat(image.c_str(), &info) != 0 || stat(source.c_str(), &source_info) != 0) return 1;
  const double size = static_cast<double>(info.st_size);
  const double copied = static_cast<double>(source_info.st_size);
  std::vector<double> tool_times, copy_times, ratios;
  int64_t peak_kib = 0;
  run(tool);  // warm the page cache and the file system
  run(dd);
  for (int32_t i = 0; i < runs; ++i) {
    // Alternate which goes first, so that neither gains from the other.
    const measured a = i % 2 == 0 ? run(tool) : run(dd);
    const measured b = i % 2 == 0 ? run(dd) : run(tool);
    const measured& t = i % 2 == 0 ? a : b;
    const measured& c = i % 2 == 0 ? b : a;
    tool_times.push_back(t.seconds);
    copy_times.push_back(c.seconds);
    ratios.push_back(t.seconds / c.seconds);
    peak_kib = std::max(peak_kib, t.peak_kib);
  }
  const double peak = static_cast<double>(peak_kib) * 1024;
  // The memory target, reported and never enforced.
  const double memory_target = 1.5 * size + 4.0 * 1024 * 1024;
  std::printf(
      "| %s | %.2f MB | %.2f MB | %.2f ms | %.2f ms | %.2f | %.2f ms/MB | %.1f MB (%.2f x image, "
      "%.2f x copy; target %.1f MB) |\n",
      label.c_str(), size / 1e6, copied / 1e6, median(tool_times) * 1e3, median(copy_times) * 1e3,
      median(ratios), median(tool_times) * 1e3 / (size / 1e6), peak / 1e6, peak / size,
      peak / copied, memory_target / 1e6);
  return 0;
}
