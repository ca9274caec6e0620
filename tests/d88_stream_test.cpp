// The D88 writer through a sink: the same bytes as the whole buffer, handed
// on in full chunks, on every kind of image and around chunk edges.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "d88/d88.h"
#include "d88/writer.h"
#include "fixtures/fixtures.h"
#include "tests/support.h"

namespace {

constexpr int32_t mib = 1024 * 1024;
// The 32752 data bytes stay below 32767, the most that a signed 16-bit data size can hold.
constexpr int32_t largest_sector = 16 + 32752;  // a round 32 KiB with its header

// What a sink received; it refuses the chunk numbered `fail_at` (from 0).
struct recorded {
  bytes data;
  std::vector<int32_t> chunks;
  // Chunks count from 0, so -1 matches none and the sink accepts whatever comes.
  int32_t fail_at = -1;
};

int32_t record_chunk(void* context, const uint8_t* data, int32_t size) {
  recorded* r = static_cast<recorded*>(context);
  // The size is noted before the refusal, so a refused chunk counts in `chunks` while its bytes
  // never reach `data`.
  r->chunks.push_back(size);
  if (static_cast<int32_t>(r->chunks.size()) - 1 == r->fail_at) return -1;
  r->data.insert(r->data.end(), data, data + size);
  return 0;
}

// Holds its disks without freeing them: a list from make_cases has to go through release_cases
// once.
struct image_case {
  std::string name;
  d88_image image;
};

d88_image load(const bytes& file) {
  d88_image image = {};
  // What the reader prints is captured and dropped; a negative count is what marks a failed read
  // here. The caller frees the disks of the returned image.
  testing::internal::CaptureStdout();
  const int32_t count =
      read_d88_image_from_buffer(&image, file.data(), static_cast<int32_t>(file.size()));
  testing::internal::GetCapturedStdout();
  EXPECT_GE(count, 0);
  return image;
}

// An image of the given disks, linked in order.
d88_image image_of(const std::vector<d88_disk*>& disks) {
  d88_image image = {};
  // `tail` is the address of the pointer to fill next: first the image's `first`, then the `next`
  // of the disk just linked. With no disks `first` stays null and the count 0.
  d88_disk** tail = &image.first;
  for (d88_disk* disk : disks) {
    *tail = disk;
    tail = &disk->next;
    ++image.count;
  }
  return image;
}

// A one-track disk whose sectors begin at the given positions of the disk
// and that ends at `end`; other sectors of up to 32 KiB fill the gaps.
fx_disk disk_with_sectors_at(const std::vector<int32_t>& starts, int32_t end) {
  // The starts must ascend and each gap must be at least 16 bytes, the size of a sector header,
  // because a gap's data size is the gap less 16.
  fx_disk disk;
  std::vector<fx_sector>& track = disk.tracks[0];
  // The track begins after the disk header: 0x20 bytes and 164 offsets of 4 bytes make 688.
  int32_t position = 688;
  std::vector<int32_t> targets = starts;
  targets.push_back(end);
  for (int32_t target : targets) {
    while (target > position) {
      int32_t size = target - position;
      // A long gap is cut into sectors, and what remains must still hold a 16-byte header. A gap
      // of 32773 would leave 5 bytes after a largest sector, so this one takes 32752 and leaves
      // 21: a header and 5 data bytes.
      if (size > largest_sector)
        size = target - position - largest_sector >= 16 ? largest_sector : largest_sector - 16;
      fx_sector sector;
      sector.r = static_cast<uint8_t>(track.size() + 1);
      sector.data = bytes(static_cast<size_t>(size - 16));
      // The sector's index is added to the pattern, so the same place in two neighbouring sectors
      // holds different bytes and a misplaced sector shows.
      for (size_t b = 0; b < sector.data.size(); ++b)
        sector.data[b] = static_cast<uint8_t>(b * 5 + track.size());
      track.push_back(sector);
      position += size;
    }
  }
  return disk;
}

// Every kind of image the writer meets: the builders' disks, blank disks of
// every format, short headers, slots sharing a track, and sectors and disk
// headers lying across the edge of a 1 MiB chunk.
std::vector<image_case> make_cases() {
  std::vector<image_case> cases;
  fx_disk high;
  high.name = "HIGH DENSITY";
  high.media_type = 0x20;
  high.write_protect = 0x10;
  high.tracks[0] = make_track(0, 0, 3);
  high.tracks[1] = {};  // unformatted
  // Slot 163 is the last of the 164: cylinder 81 times 2 plus head 1.
  high.tracks[163] = make_track(81, 1, 2);
  fx_disk short_form = game_disk("SHORT");
  short_form.short_header = true;
  cases.push_back({"game disk", load(build_d88({game_disk()}))});
  cases.push_back({"three disks", load(build_d88({game_disk("A"), fx_disk{}, high}))});
  cases.push_back({"disk without tracks", load(build_d88({fx_disk{}}))});
  cases.push_back({"short header", load(build_d88({short_form}))});
  cases.push_back({"short between long", load(build_d88({game_disk("A"), short_form, high}))});
  bytes shared = build_d88({game_disk("SHARED")});
  // Slot 4's offset lies at 0x20 + 16 = 0x30. Writing it into other slots makes them point at the
  // same sectors in the file.
  const uint32_t slot4 = peek_le32(shared, 0x20 + 4 * 4);
  for (size_t slot : {9u, 10u, 163u})
    poke_le32(shared, 0x20 + 4 * slot, slot4);
  cases.push_back({"some slots share a track", load(shared)});
  // `slot4` comes from the disk above, so the two game disks must have the same layout for the
  // offset to hit a track here.
  bytes all_shared = build_d88({game_disk("ALL SHARED")});
  for (size_t slot = 0; slot < 164; ++slot)
    poke_le32(all_shared, 0x20 + 4 * slot, slot4);
  cases.push_back({"every slot shares one track", load(all_shared)});
  std::vector<d88_disk*> blanks;
  for (int32_t format = 0; format < d88_format_count; ++format) {
    d88_disk* disk = create_d88_disk(("FORMAT " + std::to_string(format)).c_str(), format);
    EXPECT_NE(disk, nullptr);
    cases.push_back({"blank format " + std::to_string(format), image_of({disk})});
    // A second disk of the format is created because linking uses the disk's own `next`; one disk
    // in two images would be freed twice.
    blanks.push_back(create_d88_disk("ALL FORMATS", format));
  }
  cases.push_back({"ten blank disks", image_of(blanks)});
  // The image ends on the chunk edge, so no short chunk may follow. The next two cases end one
  // byte before it and one byte after it.
  cases.push_back({"exactly 1 MiB", load(build_d88({disk_with_sectors_at({}, mib)}))});
  cases.push_back({"1 MiB less a byte", load(build_d88({disk_with_sectors_at({}, mib - 1)}))});
  cases.push_back({"1 MiB and a byte", load(build_d88({disk_with_sectors_at({}, mib + 1)}))});
  // The 16-byte header starts 8 bytes before the edge, so half of it falls in each chunk.
  cases.push_back({"sector header across the edge",
                   load(build_d88({disk_with_sectors_at({mib - 8}, mib + 300)}))});
  // Before the edge lie the header and 84 data bytes, after it the other 1000.
  cases.push_back({"sector data across the edge",
                   load(build_d88({disk_with_sectors_at({mib - 100}, mib + 1000)}))});
  cases.push_back({"sector header right after the edge",
                   load(build_d88({disk_with_sectors_at({mib}, mib + 272)}))});
  // The second disk's header starts 300 bytes before the edge: 0x20 bytes and 67 offsets go into
  // the first chunk, the other 97 offsets into the next.
  cases.push_back({"disk header across the edge",
                   load(build_d88({disk_with_sectors_at({}, mib - 300), game_disk()}))});
  cases.push_back({"three and a half chunks",
                   load(build_d88({disk_with_sectors_at({}, 3 * mib + mib / 2), high}))});
  d88_image counted = load(build_d88({game_disk("KEPT"), game_disk("NOT COUNTED")}));
  counted.count = 1;  // only the first disk belongs to the image
  cases.push_back({"count shorter than the list", counted});
  // Zero bytes to write, so the sink must not be called at all.
  cases.push_back({"no disks", d88_image{}});
  return cases;
}

void release_cases(std::vector<image_case>& cases) {
  for (image_case& c : cases)
    free_d88_image(&c.image, false);  // the whole list, counted or not
}

// The reference the sink and file tests compare with. The writer allocates the buffer; it is
// copied and freed here.
bytes whole_buffer(const d88_image* image) {
  uint8_t* buffer = nullptr;
  int32_t size = 0;
  EXPECT_EQ(write_d88_image_to_buffer(image, &buffer, &size), 0);
  bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// The sink got `expected` in chunks of exactly `chunk` bytes but the last.
void expect_chunked(const recorded& r, const bytes& expected, int32_t chunk,
                    const std::string& what) {
  // Compared as a bool, so a failure prints the two sizes and not the contents.
  EXPECT_TRUE(r.data == expected) << what << ": " << r.data.size() << " of " << expected.size();
  const size_t whole = expected.size() / static_cast<size_t>(chunk);
  const size_t rest = expected.size() % static_cast<size_t>(chunk);
  // 2500 bytes in chunks of 688 make 3 whole ones and a rest of 436, so 4 chunks. The count is
  // asserted first because the loop below indexes `chunks` up to `whole`.
  ASSERT_EQ(r.chunks.size(), whole + (rest > 0 ? 1 : 0)) << what;
  for (size_t i = 0; i < whole; ++i) {
    ASSERT_EQ(r.chunks[i], chunk) << what << " chunk " << i;
  }
  if (rest > 0) {
    EXPECT_EQ(r.chunks.back(), static_cast<int32_t>(rest)) << what;
  }
}

TEST(D88Stream, EveryImageComesOutAsTheWholeBufferInFullChunks) {
  std::vector<image_case> cases = make_cases();
  for (const image_case& c : cases) {
    const bytes expected = whole_buffer(&c.image);
    ASSERT_EQ(expected.size(), static_cast<size_t>(get_d88_image_size(&c.image))) << c.name;
    const int32_t size = static_cast<int32_t>(expected.size());
    // Sizes around the 16-byte sector header and the 688-byte disk header, then around the image
    // itself: a last chunk of one byte, one full chunk, and one chunk never filled. For an empty
    // image they fall back to 1, since a chunk size of 0 is refused.
    const std::vector<int32_t> chunks = {
        d88_write_chunk_size, 1,       7, 16, 17, 688, 689, 4096, size > 1 ? size - 1 : 1,
        size > 0 ? size : 1,  size + 1};
    for (int32_t chunk : chunks) {
      recorded r;
      testing::internal::CaptureStdout();
      EXPECT_EQ(write_d88_image_to_sink(&c.image, chunk, record_chunk, &r), 0);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
      expect_chunked(r, expected, chunk, c.name + " in chunks of " + std::to_string(chunk));
    }
  }
  release_cases(cases);
}

TEST(D88Stream, AFileIsTheWholeBuffer) {
  scratch_dir dir;
  std::vector<image_case> cases = make_cases();
  for (const image_case& c : cases) {
    // Each case writes over the file of the one before, so a shorter image also shows that nothing
    // of a longer one stays behind.
    const std::string path = dir / "out.d88";
    testing::internal::CaptureStdout();
    EXPECT_EQ(write_d88_image_to_file(&c.image, path.c_str()), 0) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
    EXPECT_TRUE(read_file(path) == whole_buffer(&c.image)) << c.name;
  }
  // No other file, such as a temporary one, may remain beside the output.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.d88"});
  release_cases(cases);
}

TEST(D88Stream, ARefusingSinkStopsTheWriter) {
  // The first disk fills three chunks of 1 MiB exactly, so chunk 3 is the first with bytes of the
  // game disk.
  d88_image image = load(build_d88({disk_with_sectors_at({}, 3 * mib), game_disk()}));
  for (int32_t fail_at : {0, 1, 3}) {
    recorded r;
    r.fail_at = fail_at;
    testing::internal::CaptureStdout();
    EXPECT_EQ(write_d88_image_to_sink(&image, d88_write_chunk_size, record_chunk, &r), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // the sink tells why
    // The refused chunk is the last one offered: refusing chunk 1 leaves two sizes recorded.
    EXPECT_EQ(r.chunks.size(), static_cast<size_t>(fail_at + 1)) << fail_at;
  }
  free_d88_image(&image, false);
}

TEST(D88Stream, RecordsWithoutASizeAreRefusedBeforeAnyByte) {
  d88_image image = load(build_d88({game_disk()}));
  d88_sector& sector = image.first->tracks[4].sectors[2];
  // Kept because the loop overwrites the sector's pointer.
  uint8_t* data = sector.data;
  struct fault {
    const char* name;
    int16_t data_size;
    uint8_t* data;
  };
  const fault faults[] = {{"negative data size", -1, data},
                          {"data size without data", 256, nullptr}};
  scratch_dir dir;
  for (const fault& f : faults) {
    sector.data_size = f.data_size;
    sector.data = f.data;
    recorded r;
    testing::internal::CaptureStdout();
    EXPECT_EQ(write_d88_image_to_sink(&image, d88_write_chunk_size, record_chunk, &r), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "write_d88_image_to_sink: illegal parameter\n")
        << f.name;
    EXPECT_TRUE(r.chunks.empty()) << f.name;
    const std::string path = dir / "out.d88";
    testing::internal::CaptureStdout();
    EXPECT_EQ(write_d88_image_to_file(&image, path.c_str()), -1);
    EXPECT_EQ(
        testing::internal::GetCapturedStdout(),
        "write_d88_image_to_buffer: illegal parameter\nwrite image data error '" + path + "'\n")
        << f.name;
    // The records are checked before the file is opened, so a refusal creates none.
    EXPECT_FALSE(file_exists(path)) << f.name;
  }
  // The sector is made valid again, so the refusals below come from the parameters alone and
  // free_d88_image gets the original data pointer.
  sector.data_size = 256;
  sector.data = data;
  recorded r;
  testing::internal::CaptureStdout();
  // One bad parameter per call, hence four equal lines.
  EXPECT_EQ(write_d88_image_to_sink(nullptr, d88_write_chunk_size, record_chunk, &r), -1);
  EXPECT_EQ(write_d88_image_to_sink(&image, 0, record_chunk, &r), -1);
  EXPECT_EQ(write_d88_image_to_sink(&image, -1, record_chunk, &r), -1);
  EXPECT_EQ(write_d88_image_to_sink(&image, d88_write_chunk_size, nullptr, &r), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "write_d88_image_to_sink: illegal parameter\n"
            "write_d88_image_to_sink: illegal parameter\n"
            "write_d88_image_to_sink: illegal parameter\n"
            "write_d88_image_to_sink: illegal parameter\n");
  EXPECT_TRUE(r.chunks.empty());
  free_d88_image(&image, false);
}

}  // namespace
