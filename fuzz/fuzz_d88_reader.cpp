// The D88 reader on arbitrary bytes. Where it accepts them, the written
// image reads back with the same records, and writing that again gives the
// same bytes: normalization is stable. brovik's check of each disk changes
// nothing and says corrects exactly where the correction succeeds. The bytes
// read from a file, disk by disk, give the same result as read from memory.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/common.h"
#include "d88/d88.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/system_reads.h"
#include "tools/brovik/brovik.h"

namespace {

// The input's own sectors_in_track in a is not compared. Only b, read back from the written image,
// must hold the track's real sector count, so an input whose field disagrees with its sectors can
// still pass.
bool same_sector(const d88_sector& a, const d88_sector& b, int32_t track_count) {
  // The sizes are compared before the data, so memcmp stays inside both buffers, and a sector
  // without data never hands it a pointer.
  return a.c == b.c && a.h == b.h && a.r == b.r && a.n == b.n && a.density == b.density &&
         a.deleted == b.deleted && a.status == b.status &&
         std::memcmp(a.reserved, b.reserved, sizeof a.reserved) == 0 &&
         a.data_size == b.data_size && b.sectors_in_track == track_count &&
         (a.data_size == 0 || std::memcmp(a.data, b.data, static_cast<size_t>(a.data_size)) == 0);
}

bool same_disk(const d88_disk& a, const d88_disk& b) {
  if (std::memcmp(a.name, b.name, sizeof a.name) != 0 ||
      std::memcmp(a.reserved, b.reserved, sizeof a.reserved) != 0 ||
      a.write_protect != b.write_protect || a.media_type != b.media_type) {
    return false;
  }
  // A disk has a track array once a slot holds sectors, and only then.
  if ((a.tracks == nullptr) != (b.tracks == nullptr)) return false;
  for (int32_t slot = 0; a.tracks != nullptr && slot < d88_track_slots; ++slot) {
    const d88_track& ta = a.tracks[slot];
    const d88_track& tb = b.tracks[slot];
    if (ta.sector_count != tb.sector_count || (ta.sectors == nullptr) != (tb.sectors == nullptr)) {
      return false;
    }
    for (int32_t i = 0; i < ta.sector_count; ++i) {
      if (!same_sector(ta.sectors[i], tb.sectors[i], ta.sector_count)) return false;
    }
  }
  return b.disk_size == get_d88_disk_size(&b);
}

// Each disk's verdict, with the image unchanged after all of them, against
// the correction itself, which then changes the image disk by disk.
void check_verdicts(d88_image* image, const uint8_t* written, int32_t written_size) {
  std::vector<tool_verdict> verdicts;
  for (int32_t index = 0; index < image->count; ++index) {
    const brovik_settings settings = {"fuzz.d88", index, nullptr, false};
    verdicts.push_back(check_brovik_disk(&settings, image));
  }
  uint8_t* after = nullptr;
  int32_t after_size = 0;
  FUZZ_CHECK(write_d88_image_to_buffer(image, &after, &after_size) == 0);
  FUZZ_CHECK(after_size == written_size && std::memcmp(after, written, written_size) == 0);
  std::free(after);
  size_t index = 0;
  for (d88_disk* disk = image->first; disk != nullptr; disk = disk->next, ++index) {
    uint8_t status[brovik_status_buffer_bytes] = {};
    const bool corrects = read_status_sectors(disk, status) == 0 &&
                          correct_status_records(status, &brovik_status_layout) == 0 &&
                          write_status_sectors(disk, status) == 0;
    FUZZ_CHECK(corrects == (verdicts[index] == tool_verdict_corrects));
  }
}

// The one scratch file of this process, removed when it ends.
const std::string& image_path() {
  static const std::string path = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                                  "/fuzz-d88-" + std::to_string(getpid()) + ".d88";
  return path;
}

void remove_image() {
  std::remove(image_path().c_str());
}

// The input as a file in memory: the reader's file path without the
// system's calls, so that every run can take it.
struct memory_file {
  const uint8_t* data;
  int32_t size;
  int32_t position;
};

memory_file& file_of(void* context) {
  return *static_cast<memory_file*>(context);
}

// What is done with the one file in memory once it is open.
constexpr open_file_ops memory_open_file_ops = {
    .read =
        [](void* c, native_file, uint8_t* out, int32_t size) {
          memory_file& f = file_of(c);
          const int32_t count = std::min(size, f.size - f.position);
          if (count > 0) std::memcpy(out, f.data + f.position, static_cast<size_t>(count));
          f.position += count;
          return count;
        },
    .write = nullptr,  // a read writes nothing
    .flush = nullptr,
    .seek_end =
        [](void* c, native_file) {
          file_of(c).position = file_of(c).size;
          return int64_t{file_of(c).size};
        },
    .seek_start =
        [](void* c, native_file) {
          file_of(c).position = 0;
          return 0;
        },
    .get_version =
        [](void* c, native_file, file_version* out) {
          *out = {file_of(c).size, 0};
          return 0;
        },
    .close = [](void*, native_file) { return 0; },
};

file_ops memory_file_ops(memory_file* file) {
  file_ops ops = {};
  ops.context = file;
  ops.files = &memory_open_file_ops;
  ops.open_read = [](void*, const char*, native_file* out, bool*) {
    *out = 0;
    return 0;
  };
  return ops;
}

// The same bytes read through `ops` from `path`: the same number of disks,
// and the same image as the writer puts it out (`written`, none when the
// read failed).
void check_streamed(const file_ops* ops, const char* path, int32_t count, const uint8_t* written,
                    int32_t written_size) {
  d88_image streamed = {};
  const int32_t result = read_d88_image_from_file_using(ops, &streamed, path);
  FUZZ_CHECK(result == count);
  if (result > 0) {
    uint8_t* again = nullptr;
    int32_t again_size = 0;
    FUZZ_CHECK(write_d88_image_to_buffer(&streamed, &again, &again_size) == 0);
    FUZZ_CHECK(again_size == written_size && std::memcmp(again, written, written_size) == 0);
    std::free(again);
  }
  free_d88_image(&streamed, false);
}

// One run in this many also reads a file of the system: the file in memory
// takes the reader's file path on every run, and the system's calls cost
// more than the parse.
constexpr uint32_t system_file_share = 16;

// The input read as a file, disk by disk: always from memory, and on a share
// of the runs also from a file of the system.
void check_file_reads(const uint8_t* data, size_t size, int32_t count, const uint8_t* written,
                      int32_t written_size) {
  memory_file in_memory = {data, static_cast<int32_t>(size), 0};
  const file_ops ops = memory_file_ops(&in_memory);
  check_streamed(&ops, "fuzz.d88", count, written, written_size);
  if (!is_in_share(data, size, system_file_share)) return;
  FILE* file = std::fopen(image_path().c_str(), "wb");
  if (file == nullptr) return;
  const bool ok = (size == 0 || std::fwrite(data, size, 1, file) == 1) && std::fclose(file) == 0;
  if (ok)
    check_streamed(fuzz_system_file_ops(), image_path().c_str(), count, written, written_size);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  silence_stdout();
  // The name first, so that it outlives the removal at the end.
  image_path();
  std::atexit(remove_image);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > INT32_MAX) return 0;
  d88_image first = {};
  const int32_t count = read_d88_image_from_buffer(&first, data, static_cast<int32_t>(size));
  if (count < 0) {
    FUZZ_CHECK(first.first == nullptr && first.count == 0);
    check_file_reads(data, size, count, nullptr, 0);
    return 0;
  }
  FUZZ_CHECK(count == first.count);
  uint8_t* written = nullptr;
  int32_t written_size = 0;
  FUZZ_CHECK(write_d88_image_to_buffer(&first, &written, &written_size) == 0);
  FUZZ_CHECK(written_size == get_d88_image_size(&first));
  check_file_reads(data, size, count, written, written_size);
  if (count > 0) {
    d88_image second = {};
    FUZZ_CHECK(read_d88_image_from_buffer(&second, written, written_size) == count);
    const d88_disk* a = first.first;
    const d88_disk* b = second.first;
    for (; a != nullptr && b != nullptr; a = a->next, b = b->next)
      FUZZ_CHECK(same_disk(*a, *b));
    FUZZ_CHECK(a == nullptr && b == nullptr);
    uint8_t* again = nullptr;
    int32_t again_size = 0;
    FUZZ_CHECK(write_d88_image_to_buffer(&second, &again, &again_size) == 0);
    FUZZ_CHECK(again_size == written_size && std::memcmp(again, written, written_size) == 0);
    std::free(again);
    free_d88_image(&second, false);
    check_verdicts(&first, written, written_size);
  }
  std::free(written);
  free_d88_image(&first, false);
  return 0;
}
