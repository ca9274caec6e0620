// Microbenchmarks of the libraries' hot paths, in bytes of image per second:
// D88 read, write (into one buffer and through the chunk) and the status
// correction on images of 1, 16 and 64 disks; XDF open, and tesmar_status_file read
// and write, on the three sizes.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "d88/d88.h"
#include "d88/writer.h"
#include "fixtures/fixtures.h"
#include "tools/brovik/brovik.h"
#include "tools/tesmar/tesmar.h"
#include "xdf/xdf.h"

namespace {

// The process id keeps simultaneous runs apart, but within one process the same name always gives
// the same path, so a user must be done with the file before the next one asks for that name.
std::string scratch_path(const std::string& name) {
  return "/tmp/image-tools-bench-" + std::to_string(getpid()) + "-" + name;
}

// A whole D88 image of `disks` sample disks, as file bytes.
std::vector<uint8_t> d88_bytes(int32_t disks) {
  const std::string path = scratch_path("d88");
  if (write_d88_sample(path.c_str(), 0, disks) != 0) std::abort();
  FILE* file = std::fopen(path.c_str(), "rb");
  std::vector<uint8_t> data;
  // `c` is an int so that a data byte of 0xFF, read as 255, stays distinct from EOF, which is
  // negative.
  for (int c; (c = std::fgetc(file)) != EOF;)
    data.push_back(static_cast<uint8_t>(c));
  std::fclose(file);
  std::remove(path.c_str());
  return data;
}

// Expects a zeroed image, which the caller later releases with free_d88_image. A negative result
// ends the whole benchmark, so no figure comes from a failed read.
void load(d88_image* image, const std::vector<uint8_t>& data) {
  if (read_d88_image_from_buffer(image, data.data(), static_cast<int32_t>(data.size())) < 0) {
    std::abort();
  }
}

// Each iteration starts from an empty image and frees it again, so the time covers building and
// releasing the records as well as parsing. The sample file is made and read back before the loop.
void d88_read(benchmark::State& state) {
  const std::vector<uint8_t> data = d88_bytes(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) {
    d88_image image = {};
    load(&image, data);
    benchmark::DoNotOptimize(image.first);
    free_d88_image(&image, false);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}

// The image is loaded once, outside the timing. Each iteration gets a new output buffer and must
// free it, so that release is part of the measured time.
void d88_write(benchmark::State& state) {
  const std::vector<uint8_t> data = d88_bytes(static_cast<int32_t>(state.range(0)));
  d88_image image = {};
  load(&image, data);
  for (auto _ : state) {
    uint8_t* out = nullptr;
    int32_t size = 0;
    if (write_d88_image_to_buffer(&image, &out, &size) != 0) std::abort();
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  free_d88_image(&image, false);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}

int32_t discard_chunk(void*, const uint8_t* data, int32_t) {
  benchmark::DoNotOptimize(data);
  return 0;
}

// The writer through its 1 MiB chunk to a sink that keeps nothing.
void d88_write_chunks(benchmark::State& state) {
  const std::vector<uint8_t> data = d88_bytes(static_cast<int32_t>(state.range(0)));
  d88_image image = {};
  load(&image, data);
  for (auto _ : state) {
    if (write_d88_image_to_sink(&image, d88_write_chunk_size, discard_chunk, nullptr) != 0) {
      std::abort();
    }
  }
  free_d88_image(&image, false);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}

// Finds the last disk of the image and corrects it; every second run puts
// the values back, so each run finds the data as expected or corrected.
void d88_correct(benchmark::State& state) {
  const int32_t disks = static_cast<int32_t>(state.range(0));
  const std::vector<uint8_t> data = d88_bytes(disks);
  d88_image image = {};
  load(&image, data);
  // Disk numbers start at 0, so with 64 disks this looks up disk 63. The lookup happens once and
  // is not timed.
  d88_disk* disk = find_d88_disk(&image, disks - 1);
  // Copies of the sectors taken before the first correction, in the order of
  // brovik_status_sectors, so that index k below names the same sector in both.
  std::vector<std::vector<uint8_t>> original;
  for (const brovik_sector_id& id : brovik_status_sectors) {
    const d88_sector* sector = find_d88_sector(disk, id.c, id.h, id.r);
    original.emplace_back(sector->data, sector->data + brovik_status_sector_bytes);
  }
  for (auto _ : state) {
    uint8_t status[brovik_status_buffer_bytes] = {};
    // The steps run in this order and stop at the first failure: sectors into the buffer,
    // correction there, buffer back into the disk.
    if (read_status_sectors(disk, status) != 0 ||
        correct_status_records(status, &brovik_status_layout) != 0 ||
        write_status_sectors(disk, status) != 0) {
      std::abort();
    }
    // correct_status_records accepts only the uncorrected values, so without this restore the
    // second iteration would abort. It follows every iteration, with the clock stopped.
    state.PauseTiming();
    for (size_t k = 0; k < original.size(); ++k) {
      const brovik_sector_id& id = brovik_status_sectors[k];
      std::copy(original[k].begin(), original[k].end(),
                find_d88_sector(disk, id.c, id.h, id.r)->data);
    }
    state.ResumeTiming();
  }
  free_d88_image(&image, false);
  // Counts the whole image although an iteration handles only one disk's status sectors, so the
  // rate grows with the number of disks and is no copying speed.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}

// Ties the sample file to a scope: made on construction, removed on destruction. Volumes opened
// from it are declared later or inside the loop, and are freed before the file goes.
struct xdf_fixture {
  explicit xdf_fixture(int32_t geometry) : path(scratch_path("xdf" + std::to_string(geometry))) {
    if (write_xdf_sample(path.c_str(), geometry) != 0) std::abort();
  }
  ~xdf_fixture() {
    std::remove(path.c_str());
  }
  std::string path;
};

void xdf_open(benchmark::State& state) {
  const xdf_fixture fixture(static_cast<int32_t>(state.range(0)));
  int64_t size = 0;
  for (auto _ : state) {
    xdf_volume volume = {};
    if (open_xdf_volume(&volume, fixture.path.c_str(), 0) != 0) std::abort();
    size = volume.file_size;
    free_xdf_volume(&volume, false);
  }
  state.SetBytesProcessed(state.iterations() * size);
}

void xdf_transfer(benchmark::State& state, bool write) {
  const xdf_fixture fixture(static_cast<int32_t>(state.range(0)));
  xdf_volume volume = {};
  if (open_xdf_volume(&volume, fixture.path.c_str(), 0) != 0) std::abort();
  std::vector<uint8_t> buffer(tesmar_status_file_size);
  // Fills the buffer before the timing, so that the write variant stores the file's own bytes
  // again and every iteration meets the same content.
  if (read_file_from_volume(&volume, tesmar_status_file, buffer.data(), tesmar_status_file_size,
                            tesmar_ignore_case) != 0)
    std::abort();
  for (auto _ : state) {
    const int32_t result = write
                               ? write_file_to_volume(&volume, tesmar_status_file, buffer.data(),
                                                      tesmar_status_file_size, tesmar_ignore_case)
                               : read_file_from_volume(&volume, tesmar_status_file, buffer.data(),
                                                       tesmar_status_file_size, tesmar_ignore_case);
    if (result != 0) std::abort();
    benchmark::DoNotOptimize(buffer.data());
  }
  free_xdf_volume(&volume, false);
  // Counts the bytes of the status file, not of the image, unlike xdf_open, so the two rates do
  // not compare directly.
  state.SetBytesProcessed(state.iterations() * tesmar_status_file_size);
}

void xdf_read(benchmark::State& state) {
  xdf_transfer(state, false);
}

void xdf_write(benchmark::State& state) {
  xdf_transfer(state, true);
}

}  // namespace

// Each Arg reaches the function as state.range(0): the number of disks for the d88 runs.
BENCHMARK(d88_read)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(d88_write)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(d88_write_chunks)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(d88_correct)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);
// For the xdf runs the argument is the geometry index handed to write_xdf_sample, 0 to 2.
BENCHMARK(xdf_open)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(xdf_read)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(xdf_write)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
