// A main for the fuzz targets where libFuzzer is not at hand: runs
// LLVMFuzzerTestOneInput once on every file named on the command line, and on
// every file of every folder named there, in name order. Prints one line per
// folder and exits 0 when every input ran; a failed check aborts the run.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

// The whole file, or nothing when it cannot be read.
bool read_input(const fs::path& path, std::vector<uint8_t>* out) {
  FILE* file = std::fopen(path.string().c_str(), "rb");
  if (file == nullptr) return false;
  out->clear();
  uint8_t chunk[65536];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    out->insert(out->end(), chunk, chunk + got);
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

// The inputs a command-line argument names: the file itself, or the files
// of the folder; false when it names neither.
bool list_inputs(const fs::path& path, std::vector<fs::path>* out) {
  std::error_code error;
  if (fs::is_regular_file(path, error)) {
    out->push_back(path);
    return true;
  }
  if (!fs::is_directory(path, error)) return false;
  for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
    const fs::path& entry = it->path();
    // .keep only holds an empty folder in the repository.
    if (entry.filename() != ".keep" && fs::is_regular_file(entry, error)) out->push_back(entry);
  }
  return !error;
}

}  // namespace

int main(int argc, char** argv) {
  LLVMFuzzerInitialize(&argc, &argv);
  int32_t failures = 0;
  for (int32_t i = 1; i < argc; ++i) {
    std::vector<fs::path> inputs;
    if (!list_inputs(argv[i], &inputs)) {
      std::fprintf(stderr, "cannot list '%s'\n", argv[i]);
      ++failures;
      continue;
    }
    std::sort(inputs.begin(), inputs.end());
    std::vector<uint8_t> data;
    for (const fs::path& input : inputs) {
      if (!read_input(input, &data)) {
        std::fprintf(stderr, "cannot read '%s'\n", input.string().c_str());
        ++failures;
        continue;
      }
      LLVMFuzzerTestOneInput(data.empty() ? nullptr : data.data(), data.size());
    }
    std::fprintf(stderr, "%s: %zu inputs\n", argv[i], inputs.size());
  }
  return failures == 0 ? 0 : 1;
}
