// The D88 reader on arbitrary bytes. Where it accepts them, the written
// image reads back with the same records, and writing that again gives the
// same bytes: normalization is stable. brovik's check of each disk changes
// nothing and says corrects exactly where the correction succeeds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "d88/d88.h"
#include "fuzz/fuzz_check.h"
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
  for (int32_t slot = 0; slot < d88_track_slots; ++slot) {
    const d88_track& ta = a.tracks[slot];
    const d88_track& tb = b.tracks[slot];
    // A track with no sector array and one with an empty array count as different. Equal counts
    // here also keep index i valid in both tracks below.
    if (ta.sector_count != tb.sector_count || (ta.sectors == nullptr) != (tb.sectors == nullptr)) {
      return false;
    }
    for (int32_t i = 0; i < ta.sector_count; ++i) {
      if (!same_sector(ta.sectors[i], tb.sectors[i], ta.sector_count)) return false;
    }
  }
  // As with the sector counts, only the disk read back must have a size field that matches its
  // contents.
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
  // The verdicts are all in by now and nothing has been corrected yet, so any difference from the
  // first writing comes from the checks.
  FUZZ_CHECK(write_d88_image_to_buffer(image, &after, &after_size) == 0);
  FUZZ_CHECK(after_size == written_size && std::memcmp(after, written, written_size) == 0);
  std::free(after);
  size_t index = 0;
  for (d88_disk* disk = image->first; disk != nullptr; disk = disk->next, ++index) {
    // Both directions are held: a correction that fails after tool_verdict_corrects aborts, and so
    // does one that succeeds after any other verdict. The list is walked in index order, so
    // verdicts[index] belongs to this disk.
    FUZZ_CHECK((modify_status_data(disk) == 0) == (verdicts[index] == tool_verdict_corrects));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > INT32_MAX) return 0;
  d88_image first = {};
  const int32_t count = read_d88_image_from_buffer(&first, data, static_cast<int32_t>(size));
  if (count < 0) {
    // A refused input must leave the image empty, which is why this path returns without freeing
    // it.
    FUZZ_CHECK(first.first == nullptr && first.count == 0);
    return 0;
  }
  FUZZ_CHECK(count == first.count);
  uint8_t* written = nullptr;
  int32_t written_size = 0;
  FUZZ_CHECK(write_d88_image_to_buffer(&first, &written, &written_size) == 0);
  FUZZ_CHECK(written_size == get_d88_image_size(&first));
  if (count > 0) {
    d88_image second = {};
    FUZZ_CHECK(read_d88_image_from_buffer(&second, written, written_size) == count);
    const d88_disk* a = first.first;
    const d88_disk* b = second.first;
    for (; a != nullptr && b != nullptr; a = a->next, b = b->next)
      FUZZ_CHECK(same_disk(*a, *b));
    // The loop stops at the end of the shorter list, so both pointers being null shows that the
    // lists are equally long.
    FUZZ_CHECK(a == nullptr && b == nullptr);
    uint8_t* again = nullptr;
    int32_t again_size = 0;
    FUZZ_CHECK(write_d88_image_to_buffer(&second, &again, &again_size) == 0);
    FUZZ_CHECK(again_size == written_size && std::memcmp(again, written, written_size) == 0);
    std::free(again);
    free_d88_image(&second, false);
    // This comes last because it corrects the disks of first, which the comparisons above need as
    // they were read.
    check_verdicts(&first, written, written_size);
  }
  std::free(written);
  free_d88_image(&first, false);
  return 0;
}
