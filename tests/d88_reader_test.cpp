// The D88 reader: what it accepts, and the exact cascade of lines for what
// it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "common/common.h"
#include "d88/d88.h"
#include "fixtures/fixtures.h"
#include "tests/read_fake.h"
#include "tests/support.h"

namespace {

// Feeds built D88 images, many with one field damaged, to the image, disk, track and sector
// readers, and compares the returned value, the records and the exact text printed. Small builders
// make the bytes, a test pokes a field at a known offset, and read_bytes() runs the reader with
// stdout captured. A failure prints from the inside out: the cause, then the sector, the track,
// the disk and, for a file, its path. The expected texts are computed from the fixture's layout,
// so a change to one_track_disk() changes many of them. A successful read leaves memory that the
// test must release, while a failed one leaves the image empty.
std::string hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

// Result is the number of disks read, or -1 on failure; out holds exactly what the reader printed
// during that one call.
struct read_result {
  int32_t result;
  std::string out;
};

// The caller owns what ends up in the image and must pass it to free_d88_image() after a success.
// The reader runs before the return statement, so its output is complete when the capture is
// collected.
read_result read_bytes(const bytes& file, d88_image* image) {
  testing::internal::CaptureStdout();
  const int32_t result =
      read_d88_image_from_buffer(image, file.data(), static_cast<int32_t>(file.size()));
  return {result, testing::internal::GetCapturedStdout()};
}

// The base that most damage starts from: a 688-byte header and one track in slot 0 with two
// sectors of 16 + 256 bytes, 688 + 2 * 272 = 1232 bytes (0x4D0) in total. The name DISK A
// reappears in the expected lines.
bytes one_track_disk() {
  fx_disk disk;
  disk.name = "DISK A";
  disk.tracks[0] = make_track(0, 0, 2);
  return build_d88_disk(disk);
}

// One input and its outcome. The file is a function so that each case builds and damages its own
// bytes; result is the disk count or -1, and an empty out means the reader must print nothing.
struct reader_case {
  const char* what;
  std::function<bytes()> file;
  int32_t result;
  std::string out;
};

// Printed when the bytes left over are too few for a disk. It is no failure: disks read before the
// tail are kept, and a file made up only of such a tail gives 0 disks, not -1.
const std::string garbage = "data size too short ... garbage? ... ignored\n";

// Offsets in one_track_disk(): the track at 688, sector 0 there, sector 1 at 688 + 272.
std::vector<reader_case> reader_cases() {
  // Offsets pushed in are relative to the start of their disk. Header fields used here: write
  // protect at 0x1A, media type at 0x1B, disk size at 0x1C, and the table of 4-byte track offsets
  // from 0x20. Within a track, the sector count stands at +4 and a sector's data size at +14.
  return {
      {"a short header alone",
       [] {
         // A short header has 160 table slots instead of 164 and ends at 0x20 + 160 * 4 = 672.
         // With nothing after it, that is still a whole disk and not garbage.
         fx_disk d;
         d.short_header = true;
         return build_d88_disk(d);
       },
       1, ""},
      {"a garbage tail",
       [] {
         // The 100 extra bytes lie beyond the disk's own size field, so they are looked at as a
         // possible next disk and dropped for being too short.
         bytes f = one_track_disk();
         f.insert(f.end(), 100, 0x33);
         return f;
       },
       1, garbage},
      {"one byte", [] { return bytes(1); }, 0, garbage},
      {"671 bytes", [] { return bytes(671); }, 0, garbage},
      {"673 bytes", [] { return bytes(673); }, 0, garbage},
      {"687 bytes", [] { return bytes(687); }, 0, garbage},
      {"a 672-byte disk before another reads slots 160 to 163 from it",
       [] {
         // With more bytes following, the table is read to its full 164 slots, so slot 160 takes
         // the first four bytes of the next disk's name. "DISK" is 44 49 53 4B, which read as
         // little-endian gives 0x4B534944, far outside the disk.
         bytes f(672);
         poke_le32(f, 0x1C, 672);
         const bytes next = one_track_disk();
         f.insert(f.end(), next.begin(), next.end());
         return f;
       },
       -1, "illegal data: [] track 160 offset = 0x" + hex8(0x4B534944) + "\nread disk 1 error\n"},
      {"a 672-byte disk before one whose first 16 bytes are zero",
       [] {
         // The counterpart of the case before: an empty name makes the borrowed slots 160 to 163
         // zero, which means no track, so both disks are read.
         bytes f(672);
         poke_le32(f, 0x1C, 672);
         fx_disk d;
         d.name = "";
         const bytes next = build_d88_disk(d);
         f.insert(f.end(), next.begin(), next.end());
         return f;
       },
       2, ""},
      {"disk size below 672",
       [] {
         // 671 is one less than the shortest header, 672, so it is the largest size refused for
         // being too small.
         bytes f = one_track_disk();
         poke_le32(f, 0x1C, 671);
         return f;
       },
       -1, "illegal data: [DISK A] disk size = 0x0000029F\nread disk 1 error\n"},
      {"disk size past the file",
       [] {
         bytes f = one_track_disk();
         // The size becomes 1233 while the file holds 1232 bytes: one byte too many is already
         // refused.
         poke_le32(f, 0x1C, static_cast<uint32_t>(f.size() + 1));
         return f;
       },
       -1,
       "illegal data: [DISK A] disk size = 0x" + hex8(688 + 2 * 272 + 1) + "\nread disk 1 error\n"},
      {"negative disk size",
       [] {
         // As a signed 32-bit number this is the smallest value, so a check against the file's
         // length alone would let it through. The message still shows the raw bits.
         bytes f = one_track_disk();
         poke_le32(f, 0x1C, 0x80000000u);
         return f;
       },
       -1, "illegal data: [DISK A] disk size = 0x80000000\nread disk 1 error\n"},
      {"write protect 0x20",
       [] {
         bytes f = one_track_disk();
         f[0x1A] = 0x20;
         return f;
       },
       -1, "illegal data: [DISK A] write protect flag = 0x20\nread disk 1 error\n"},
      {"media type 0x30",
       [] {
         bytes f = one_track_disk();
         f[0x1B] = 0x30;
         return f;
       },
       -1, "illegal data: [DISK A] disk type = 0x30\nread disk 1 error\n"},
      {"a 17-character name without its zero byte",
       [] {
         bytes f = one_track_disk();
         // The name fills bytes 0 to 16 and leaves no terminator, so printing has to stop by
         // count. The bad media type is there only to bring up a message that shows the name.
         for (int i = 0; i < 17; ++i)
           f[i] = 'N';
         f[0x1B] = 0x30;
         return f;
       },
       -1, "illegal data: [NNNNNNNNNNNNNNNNN] disk type = 0x30\nread disk 1 error\n"},
      {"track offset 680",
       [] {
         bytes f = one_track_disk();
         // 680 falls between the end of a short header, 672, and that of a full one, 688, so no
         // track can begin there.
         poke_le32(f, 0x20 + 4 * 7, 680);
         return f;
       },
       -1, "illegal data: [DISK A] track 7 offset = 0x000002A8\nread disk 1 error\n"},
      {"track offset equal to the disk size",
       [] {
         bytes f = one_track_disk();
         // The disk size is an exclusive limit: an offset of 1232 in a 1232-byte disk points just
         // past its last byte.
         poke_le32(f, 0x20 + 4 * 162, static_cast<uint32_t>(f.size()));
         return f;
       },
       -1,
       "illegal data: [DISK A] track 162 offset = 0x" + hex8(688 + 2 * 272) +
           "\nread disk 1 error\n"},
      {"track offset equal to the disk size in slot 0",
       [] {
         bytes f = one_track_disk();
         poke_le32(f, 0x20, static_cast<uint32_t>(f.size()));
         return f;
       },
       -1,
       "illegal data: [DISK A] track 0 offset = 0x" + hex8(688 + 2 * 272) +
           "\nread disk 1 error\n"},
      {"track offset equal to the disk size in slot 159, before another disk",
       [] {
         // Here the file does go on after offset 1232, with the next disk. The offset is still
         // refused, because the limit is the disk's own size and not the length of the file.
         bytes f = one_track_disk();
         poke_le32(f, 0x20 + 4 * 159, static_cast<uint32_t>(f.size()));
         const bytes next = one_track_disk();
         f.insert(f.end(), next.begin(), next.end());
         return f;
       },
       -1,
       "illegal data: [DISK A] track 159 offset = 0x" + hex8(688 + 2 * 272) +
           "\nread disk 1 error\n"},
      {"an unformatted track in the disk's last 16 bytes, slots 159 and 163",
       [] {
         // The 16 added zero bytes form a complete track header, so 1232 is now a valid offset in
         // a disk of 1248 bytes. The track is unformatted and reading it must not run past the
         // disk's end; slot 163 checks the same for the last table entry.
         bytes f = one_track_disk();
         f.insert(f.end(), 16, 0);
         poke_le32(f, 0x1C, static_cast<uint32_t>(f.size()));
         poke_le32(f, 0x20 + 4 * 159, static_cast<uint32_t>(f.size() - 16));
         poke_le32(f, 0x20 + 4 * 163, static_cast<uint32_t>(f.size() - 16));
         return f;
       },
       1, ""},
      {"track offset 687 in slot 0",
       [] {
         // Only exactly 672 marks the short form. 687 does not, so the lower limit stays at 688
         // and this is one byte below it.
         bytes f = one_track_disk();
         poke_le32(f, 0x20, 687);
         return f;
       },
       -1, "illegal data: [DISK A] track 0 offset = 0x000002AF\nread disk 1 error\n"},
      {"track offset 673 in slot 159",
       [] {
         // One byte above the short form's 672, in the last slot a short table has: still not a
         // short header, so it is too low.
         bytes f = one_track_disk();
         poke_le32(f, 0x20 + 4 * 159, 673);
         return f;
       },
       -1, "illegal data: [DISK A] track 159 offset = 0x000002A1\nread disk 1 error\n"},
      {"track offset 672 in slot 160: no short form there",
       [] {
         // Slot 160 is itself stored at bytes 672 to 675, so a track starting at 672 would overlap
         // the very entry that names it.
         bytes f = one_track_disk();
         poke_le32(f, 0x20 + 4 * 160, 672);
         return f;
       },
       -1, "illegal data: [DISK A] track 160 offset = 0x000002A0\nread disk 1 error\n"},
      {"track offset 687 in slot 163",
       [] {
         bytes f = one_track_disk();
         poke_le32(f, 0x20 + 4 * 163, 687);
         return f;
       },
       -1, "illegal data: [DISK A] track 163 offset = 0x000002AF\nread disk 1 error\n"},
      {"track offset 688 in slots 1 and 160: one track read three times",
       [] {
         // Slot 0 already points to 688, so three slots name the same track. Sharing is allowed,
         // and equal offsets must not make a track look as if it had no length.
         bytes f = one_track_disk();
         poke_le32(f, 0x20 + 4, 688);
         poke_le32(f, 0x20 + 4 * 160, 688);
         return f;
       },
       1, ""},
      {"negative track offset",
       [] {
         // Read as signed this is -16, which must fail the lower limit rather than pass as a small
         // enough offset.
         bytes f = one_track_disk();
         poke_le32(f, 0x20 + 4 * 3, 0xFFFFFFF0u);
         return f;
       },
       -1, "illegal data: [DISK A] track 3 offset = 0xFFFFFFF0\nread disk 1 error\n"},
      {"no sectors but a non-zero header",
       [] {
         // Clearing the count leaves the sector's other header bytes, such as its data size of
         // 256, in place. A zero count is accepted only when the whole 16-byte header is zero.
         bytes f = one_track_disk();
         poke_le16(f, 688 + 4, 0);
         return f;
       },
       -1, "illegal data: # of sectors = 0\nread track 0 error [DISK A]\nread disk 1 error\n"},
      {"an unformatted track but for its first byte",
       [] {
         // The header at 1232 has a zero count and a single non-zero byte, its first. Together
         // with the next case this shows that both ends of the 16 bytes are tested.
         bytes f = one_track_disk();
         f.insert(f.end(), 16, 0);
         f[f.size() - 16] = 0x01;
         poke_le32(f, 0x1C, static_cast<uint32_t>(f.size()));
         poke_le32(f, 0x20 + 4, static_cast<uint32_t>(f.size() - 16));
         return f;
       },
       -1, "illegal data: # of sectors = 0\nread track 1 error [DISK A]\nread disk 1 error\n"},
      {"an unformatted track but for its last header byte",
       [] {
         bytes f = one_track_disk();
         f.insert(f.end(), 16, 0);
         f[f.size() - 1] = 0x01;
         poke_le32(f, 0x1C, static_cast<uint32_t>(f.size()));
         poke_le32(f, 0x20 + 4, static_cast<uint32_t>(f.size() - 16));
         return f;
       },
       -1, "illegal data: # of sectors = 0\nread track 1 error [DISK A]\nread disk 1 error\n"},
      {"a last sector without data that ends exactly at the disk's end",
       [] {
         // The second sector is a bare header at 688 + 272 = 960 that ends at 976, the disk's
         // size. A sector that ends exactly at the limit is valid.
         fx_disk d;
         d.tracks[0] = make_track(0, 0, 2);
         d.tracks[0][1].data.clear();
         return build_d88_disk(d);
       },
       1, ""},
      {"more sectors declared than the track holds",
       [] {
         // The third sector would start at 1232, which is already the track's end. The sector
         // routine refuses that as a bad position, before it looks at any header.
         bytes f = one_track_disk();
         poke_le16(f, 688 + 4, 3);
         return f;
       },
       -1,
       "read_d88_sector_from_buffer: illegal parameter\nread sector 2 error\n"
       "read track 0 error [DISK A]\nread disk 1 error\n"},
      {"a sector header cut by the track's end",
       [] {
         // Eight more bytes put the third sector's position, 1232, inside the disk, but only half
         // of its 16-byte header fits before the end at 1240.
         bytes f = one_track_disk();
         poke_le16(f, 688 + 4, 3);
         f.insert(f.end(), 8, 0);
         poke_le32(f, 0x1C, static_cast<uint32_t>(f.size()));
         return f;
       },
       -1,
       "data error: data size(0x" + hex8(688 + 2 * 272 + 8) + ") < offset(0x" +
           hex8(688 + 2 * 272) +
           ")\nread sector 2 error\nread track 0 error [DISK A]\n"
           "read disk 1 error\n"},
      {"sector data past the track",
       [] {
         // Sector 1 starts at 960, and 960 + 16 + 257 = 1233 goes one byte past the track's end at
         // 1232.
         bytes f = one_track_disk();
         poke_le16(f, 688 + 272 + 14, 257);
         return f;
       },
       -1,
       "data error: data size(0x" + hex8(688 + 2 * 272) + ") < offset(0x" + hex8(688 + 272) +
           ") + 0x10 + sector size(0x0101)\nread sector 1 error\n"
           "read track 0 error [DISK A]\nread disk 1 error\n"},
      {"a negative sector size",
       [] {
         // The size field is a signed 16-bit value, so 0x8000 is -32768. It is refused with the
         // line for failed memory and not with the one for data past the end.
         bytes f = one_track_disk();
         poke_le16(f, 688 + 14, 0x8000);
         return f;
       },
       -1,
       "memory exhaust!\nread sector 0 error\nread track 0 error [DISK A]\nread disk 1 error\n"},
      {"a track header in the last 16 bytes of the file",
       [] {
         // Slot 1 points to 1232 in a disk and file of 1240 bytes, so the header is cut off. No
         // sector line appears, because the track fails before its first sector is read.
         bytes f = one_track_disk();
         f.insert(f.end(), 8, 0);
         poke_le32(f, 0x1C, static_cast<uint32_t>(f.size()));
         poke_le32(f, 0x20 + 4, static_cast<uint32_t>(f.size() - 8));
         return f;
       },
       -1,
       "data error: data size(0x" + hex8(688 + 2 * 272 + 8) + ") < offset(0x" +
           hex8(688 + 2 * 272) + ")\nread track 1 error [DISK A]\nread disk 1 error\n"},
      {"a short track whose header runs into the next disk",
       [] {
         // The track again has only 8 bytes before the disk's end, but the file continues. The
         // other 8 header bytes come from the next disk's empty name, so the result depends on
         // what follows this disk.
         bytes f = one_track_disk();
         f.insert(f.end(), 8, 0);
         poke_le32(f, 0x1C, static_cast<uint32_t>(f.size()));
         poke_le32(f, 0x20 + 4, static_cast<uint32_t>(f.size() - 8));
         fx_disk next;
         next.name = "";
         const bytes second = build_d88_disk(next);
         f.insert(f.end(), second.begin(), second.end());
         return f;
       },
       2, ""},  // all 16 bytes zero: an unformatted track
      {"the same after a larger disk, whose bytes a reused buffer holds there",
       [] {
         // The larger disk comes first so that a buffer kept from it has old bytes just after the
         // short disk's end. The header check must see the third disk's zero bytes there, as it
         // does when the whole file is in memory.
         bytes f = build_d88_disk(game_disk("LARGER"));
         bytes short_track = one_track_disk();
         short_track.insert(short_track.end(), 8, 0);
         poke_le32(short_track, 0x1C, static_cast<uint32_t>(short_track.size()));
         poke_le32(short_track, 0x20 + 4, static_cast<uint32_t>(short_track.size() - 8));
         fx_disk next;
         next.name = "";
         const bytes third = build_d88_disk(next);
         f.insert(f.end(), short_track.begin(), short_track.end());
         f.insert(f.end(), third.begin(), third.end());
         return f;
       },
       3, ""},
  };
}

// The image as the writer puts it out, or nothing when it has no disk.
bytes written(const d88_image& image) {
  uint8_t* data = nullptr;
  int32_t size = 0;
  // An image without disks is not given to the writer at all; the empty result then stands for it
  // in the comparison.
  if (image.count == 0 || write_d88_image_to_buffer(&image, &data, &size) != 0) return {};
  bytes out(data, data + size);
  // The writer allocates the buffer and hands it over, so it is released here once its bytes are
  // copied.
  std::free(data);
  return out;
}

// Runs each case twice, from memory and from a file, and holds both to the same expectations, so
// that the two ways of reading cannot drift apart.
TEST(D88Reader, AcceptsOrRefusesEachFixtureWithItsLines) {
  scratch_dir dir;
  for (const reader_case& c : reader_cases()) {
    d88_image image = {};
    // Built once per case, so both reads get identical bytes.
    const bytes file = c.file();
    const read_result r = read_bytes(file, &image);
    EXPECT_EQ(r.result, c.result) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
    if (c.result < 0) {
      EXPECT_EQ(image.first, nullptr) << c.what;
    }
    // A failure counts no disks, even those read completely before the damaged one.
    EXPECT_EQ(image.count, c.result < 0 ? 0 : c.result) << c.what;
    // Read from a file, disk by disk as it comes, the image and the lines
    // are the same, the file's own line added to a failure.
    write_file(dir / "image.d88", file);
    d88_image streamed = {};
    testing::internal::CaptureStdout();
    EXPECT_EQ(read_d88_image_from_file(&streamed, (dir / "image.d88").c_str()), c.result) << c.what;
    // The path line comes last, after the disk line, because the file routine is the outermost
    // layer.
    const std::string failed = "read image data error '" + (dir / "image.d88") + "'\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out + (c.result < 0 ? failed : ""))
        << c.what;
    EXPECT_EQ(streamed.count, image.count) << c.what;
    EXPECT_EQ(written(streamed), written(image)) << c.what;
    // Both images can be released after a failure too, since they are then empty and hold nothing.
    free_d88_image(&streamed, false);
    free_d88_image(&image, false);
  }
}

// A name reaches the terminal with its control bytes as '?': it ends at its
// first zero byte or after 17 bytes, and every other byte (Shift JIS among
// them) stays as it is.
TEST(D88Reader, NamesArePrintedWithoutControlBytes) {
  struct row {
    std::string name;  // the 17 name bytes as stored, zero-padded
    std::string shown;
  };
  // Two rows give a length or a repeat count because a plain literal would end at its first zero
  // byte. The full 17-byte rows, one of them only control bytes, check that the last byte is still
  // shown.
  const row rows[] = {
      {"\x1B[2J\x1B]0;owned\x07", "?[2J?]0;owned?"},
      {std::string("AB\0\x1B[31m", 8), "AB"},  // the zero ends the name
      {"\t\n\r\x1F \x7F~\x80\xFF", "???? ?~\x80\xFF"},
      {"\x83\x66\x83\x42\x83\x58\x83\x4E", "\x83\x66\x83\x42\x83\x58\x83\x4E"},
      {std::string(17, '\x1B'), std::string(17, '?')},
      {"ABCDEFGHIJKLMNOPQ", "ABCDEFGHIJKLMNOPQ"},
      {std::string(1, '\0'), ""},
  };
  // Each message that names the disk, by the damage that brings it.
  struct fault {
    // Damages one field and must leave bytes 0 to 17 alone, since the loop has just stored the
    // name there.
    std::function<void(bytes&)> damage;
    std::string before;
    std::string after;
  };
  // Four faults name the disk in the line that gives the cause. The last one names it in the track
  // line, which is printed at a different step and has to mask the name as well.
  const fault faults[] = {
      {[](bytes& f) { poke_le32(f, 0x1C, 671); }, "illegal data: [",
       "] disk size = 0x0000029F\nread disk 1 error\n"},
      {[](bytes& f) { f[0x1A] = 0x01; }, "illegal data: [",
       "] write protect flag = 0x01\nread disk 1 error\n"},
      {[](bytes& f) { f[0x1B] = 0x11; }, "illegal data: [",
       "] disk type = 0x11\nread disk 1 error\n"},
      {[](bytes& f) { poke_le32(f, 0x20 + 4 * 9, 687); }, "illegal data: [",
       "] track 9 offset = 0x000002AF\nread disk 1 error\n"},
      {[](bytes& f) { poke_le16(f, 688 + 4, 0); },
       "illegal data: # of sectors = 0\nread track 0 error [", "]\nread disk 1 error\n"},
  };
  for (const row& r : rows) {
    for (const fault& x : faults) {
      bytes file = one_track_disk();
      std::string name = r.name;
      // Pads to the full field, so that no letters of DISK A are left behind a shorter name.
      name.resize(17, '\0');
      std::memcpy(file.data(), name.data(), 17);
      // For the rows that fill all 17 bytes, reading one byte too far would show up as an
      // additional '?'.
      file[0x11] = 0x1B;  // the reserved byte after the name is never shown
      x.damage(file);
      d88_image image = {};
      EXPECT_EQ(read_bytes(file, &image).out, x.before + r.shown + x.after) << r.shown;
    }
  }
}

// Tracks of two 272-byte sectors in the slots `slots`, laid out in the file
// in that order: the track table lists them against file order. A track
// ends at the next larger offset of the disk, not at the next slot's nor at
// any later slot's; the last in the file ends at the disk size.
constexpr size_t order_track_bytes = 2 * 272;

// The builder lays the tracks out in slot order; the loop then repoints the table so that the slot
// listed at k gets position k. For {2, 1, 0}, slot 2 gets 688, slot 1 gets 1232 and slot 0 gets
// 1776. The bytes do not move, so slot 2 then reads the track built for slot 0.
bytes tracks_in_file_order(const std::vector<int32_t>& slots) {
  fx_disk disk;
  disk.name = "ORDER";
  for (int32_t slot : slots)
    disk.tracks[slot] =
        make_track(static_cast<uint8_t>(slot / 2), static_cast<uint8_t>(slot % 2), 2);
  bytes file = build_d88_disk(disk);
  for (size_t k = 0; k < slots.size(); ++k) {
    poke_le32(file, 0x20 + 4 * static_cast<size_t>(slots[k]),
              static_cast<uint32_t>(688 + k * order_track_bytes));
  }
  return file;
}

// Checks the end of a track from both sides: one sector too many must fail at that end, and the
// unchanged file must give each slot exactly its two sectors.
TEST(D88Reader, ATrackEndsAtTheNextLargerOffset) {
  struct arrangement {
    const char* what;
    std::vector<int32_t> slots;  // in file order
  };
  const arrangement arrangements[] = {
      {"slot 0 last, slot 2 first", {2, 1, 0}},
      {"slot 0 in the middle", {2, 0, 1}},
      {"slot 0 first, the later slots against their order", {0, 7, 3}},
      {"the last slot in the middle", {5, 163, 0}},
      {"a later slot between two earlier ones", {1, 9, 4, 2}},
  };
  for (const arrangement& a : arrangements) {
    // Raised to 3, the count of the track at each file position runs into
    // the next track, or past the disk's end.
    for (size_t k = 0; k < a.slots.size(); ++k) {
      bytes file = tracks_in_file_order(a.slots);
      // The third sector would start where the next track begins. If the end were taken too far
      // away, that track's first header would be read as sector 2 and no error would appear; the
      // other tracks keep a count of 2 and stay valid.
      poke_le16(file, 688 + k * order_track_bytes + 4, 3);
      d88_image image = {};
      const read_result read = read_bytes(file, &image);
      EXPECT_EQ(read.result, -1) << a.what << ", position " << k;
      EXPECT_EQ(read.out,
                "read_d88_sector_from_buffer: illegal parameter\nread sector 2 error\n"
                "read track " +
                    std::to_string(a.slots[k]) + " error [ORDER]\nread disk 1 error\n")
          << a.what << ", position " << k;
    }
    d88_image image = {};
    ASSERT_EQ(read_bytes(tracks_in_file_order(a.slots), &image).result, 1) << a.what;
    const d88_disk* d = image.first;
    // The file holds the tracks built in slot order; each slot reads the one
    // at its own position.
    std::vector<int32_t> built = a.slots;
    // The sorted slots tell which track stands at each position. For {1, 9, 4, 2} they are 1, 2,
    // 4, 9, so slot 9 at position 1 reads the track built for slot 2, with c = 1 and h = 0.
    std::sort(built.begin(), built.end());
    for (size_t k = 0; k < a.slots.size(); ++k) {
      const d88_track& track = d->tracks[a.slots[k]];
      ASSERT_EQ(track.sector_count, 2) << a.what << ", slot " << a.slots[k];
      EXPECT_EQ(track.sectors[0].c, built[k] / 2) << a.what << ", slot " << a.slots[k];
      EXPECT_EQ(track.sectors[0].h, built[k] % 2) << a.what << ", slot " << a.slots[k];
    }
    free_d88_image(&image, false);
  }
}

// Puts the damage deep in the second disk, so that each printed number can be told from the
// others. Disks are counted from 1 in the messages, tracks and sectors from 0.
TEST(D88Reader, CascadeNamesTheDiskTrackAndSector) {
  fx_disk first;
  fx_disk second;
  second.name = "SECOND";
  second.tracks[0] = make_track(0, 0, 1);
  second.tracks[1] = make_track(0, 1, 1);
  second.tracks[2] = make_track(1, 0, 2);
  bytes file = build_d88({first, second});
  // Position in the file: the first disk's 688 bytes, the second's header and its two one-sector
  // tracks, 1920 in all. The message gives the offset within the disk instead, 1920 - 688 = 1232.
  const size_t sector = 688 + 688 + 272 + 272;  // first sector of slot 2 of disk 2
  // 0x0300 is 768, and 1232 + 16 + 768 = 2016 exceeds the disk's 1776 bytes, where the last track
  // ends.
  poke_le16(file, sector + 14, 0x0300);
  d88_image image = {};
  const read_result r = read_bytes(file, &image);
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.out, "data error: data size(0x" + hex8(688 + 4 * 272) + ") < offset(0x" +
                       hex8(688 + 2 * 272) +
                       ") + 0x10 + sector size(0x0300)\nread sector 0 error\n"
                       "read track 2 error [SECOND]\nread disk 2 error\n");
  // The first disk, read before the failure, is released with the rest.
  EXPECT_EQ(image.first, nullptr);
  EXPECT_EQ(image.count, 0);
}

// Sets unusual but accepted values and expects them back unchanged; the reader checks the
// structure but does not correct or drop fields it has no use for.
TEST(D88Reader, KeepsEveryFieldAndCopiesTheData) {
  fx_disk disk;
  disk.name = "FIELDS";
  disk.write_protect = 0x10;
  disk.media_type = 0x20;
  disk.tracks[2] = make_track(1, 0, 2);
  disk.tracks[2][1].count_field = 9;  // stored, not compared
  disk.tracks[2][1].density = 0x40;
  disk.tracks[2][1].deleted = 0x10;
  disk.tracks[2][1].status = 0xB0;
  // Without data the first sector is only its 16-byte header, so the second header stands at 704
  // and its data at 720.
  disk.tracks[2][0].data.clear();
  disk.tracks[5] = {};  // unformatted
  bytes file = build_d88_disk(disk);
  file[0x11] = 0x77;     // reserved header bytes carry through
  file[688 + 9] = 0x99;  // reserved sector bytes too
  d88_image image = {};
  ASSERT_EQ(read_bytes(file, &image).result, 1);
  const d88_disk* d = image.first;
  EXPECT_EQ(d->write_protect, 0x10);
  EXPECT_EQ(d->media_type, 0x20);
  EXPECT_EQ(d->reserved[0], 0x77);
  EXPECT_EQ(d->disk_size, static_cast<int32_t>(file.size()));
  // Slots 0 and 1 are empty, so the track in slot 2 is the first in the file and starts right
  // after the header.
  EXPECT_EQ(d->track_offsets[2], 688);
  EXPECT_EQ(d->tracks[5].sectors, nullptr);
  EXPECT_EQ(d->tracks[5].sector_count, 0);
  ASSERT_EQ(d->tracks[2].sector_count, 2);
  const d88_sector& empty = d->tracks[2].sectors[0];
  EXPECT_EQ(empty.data_size, 0);
  EXPECT_EQ(empty.data, nullptr);
  EXPECT_EQ(empty.reserved[0], 0x99);
  const d88_sector& s = d->tracks[2].sectors[1];
  EXPECT_EQ(s.sectors_in_track, 9);
  EXPECT_EQ(s.density, 0x40);
  EXPECT_EQ(s.deleted, 0x10);
  EXPECT_EQ(s.status, 0xB0);
  EXPECT_EQ(bytes(s.data, s.data + s.data_size), disk.tracks[2][1].data);
  // 688 + 32 is where this data lies in the input. The record must hold its own copy, so that the
  // caller may release the input while the image lives on.
  EXPECT_NE(s.data, file.data() + 688 + 32);
  free_d88_image(&image, false);
}

TEST(D88Reader, ShortHeaderAndSharedOffsets) {
  fx_disk disk;
  disk.short_header = true;
  disk.tracks[0] = make_track(0, 0, 1);
  disk.tracks[1] = make_track(0, 1, 1);
  bytes file = build_d88_disk(disk);
  // Makes sure that the fixture really has the short layout; the offsets poked below are only
  // right for it.
  ASSERT_EQ(peek_le32(file, 0x20), 672u);
  // 672 + 272 = 944 is where slot 1's single-sector track begins.
  poke_le32(file, 0x20 + 4 * 2, 672 + 272);  // slot 2 shares slot 1's track
  d88_image image = {};
  ASSERT_EQ(read_bytes(file, &image).result, 1);
  const d88_disk* d = image.first;
  // In a short header these table positions are already track data, so the reader must report zero
  // and not the bytes found there.
  for (int32_t slot : {160, 161, 162, 163})
    EXPECT_EQ(d->track_offsets[slot], 0);
  EXPECT_EQ(d->tracks[0].sectors[0].h, 0);  // bytes 672 to 687 began its first track
  ASSERT_EQ(d->tracks[2].sector_count, 1);
  EXPECT_EQ(d->tracks[2].sectors[0].h, 1);
  // Slots that share an offset still get separate buffers, so each track can be released on its
  // own.
  EXPECT_NE(d->tracks[2].sectors[0].data, d->tracks[1].sectors[0].data);
  free_d88_image(&image, false);
}

// Calls the four buffer routines directly with null pointers and impossible ranges. Each must name
// itself in a single line and return -1, without the lines that outer layers would add.
TEST(D88Reader, RoutinesRefuseBadParameters) {
  const bytes file = one_track_disk();
  d88_image image = {};
  d88_disk disk = {};
  d88_track track = {};
  d88_sector sector = {};
  const uint8_t* data = file.data();
  struct row {
    std::function<int32_t()> call;
    const char* line;
  };
  // Track and sector calls take a position and then an exclusive end: 0 is refused as a position,
  // and so is one equal to the end. The disk rows stop at 687, one byte short of a full header.
  const row rows[] = {
      {[&] { return read_d88_image_from_buffer(nullptr, data, 10); }, "read_d88_image_from_buffer"},
      {[&] { return read_d88_image_from_buffer(&image, nullptr, 10); },
       "read_d88_image_from_buffer"},
      {[&] { return read_d88_image_from_buffer(&image, data, 0); }, "read_d88_image_from_buffer"},
      {[&] { return read_d88_disk_from_buffer(&disk, data, 0); }, "read_d88_disk_from_buffer"},
      {[&] { return read_d88_disk_from_buffer(&disk, data, 100); }, "read_d88_disk_from_buffer"},
      {[&] { return read_d88_disk_from_buffer(&disk, data, 687); }, "read_d88_disk_from_buffer"},
      {[&] { return read_d88_disk_from_buffer(nullptr, data, 688); }, "read_d88_disk_from_buffer"},
      {[&] { return read_d88_track_from_buffer(&track, data, 0, 900); },
       "read_d88_track_from_buffer"},
      {[&] { return read_d88_track_from_buffer(&track, data, 900, 900); },
       "read_d88_track_from_buffer"},
      {[&] { return read_d88_track_from_buffer(nullptr, data, 688, 900); },
       "read_d88_track_from_buffer"},
      {[&] { return read_d88_track_from_buffer(&track, data, 688, 0); },
       "read_d88_track_from_buffer"},
      {[&] { return read_d88_track_from_buffer(&track, nullptr, 688, 900); },
       "read_d88_track_from_buffer"},
      {[&] { return read_d88_sector_from_buffer(&sector, data, 688, -1); },
       "read_d88_sector_from_buffer"},
      {[&] { return read_d88_sector_from_buffer(&sector, data, 0, 900); },
       "read_d88_sector_from_buffer"},
      {[&] { return read_d88_sector_from_buffer(&sector, data, 688, 0); },
       "read_d88_sector_from_buffer"},
      {[&] { return read_d88_sector_from_buffer(&sector, data, 900, 900); },
       "read_d88_sector_from_buffer"},
      {[&] { return read_d88_sector_from_buffer(nullptr, data, 688, 900); },
       "read_d88_sector_from_buffer"},
      {[&] { return read_d88_sector_from_buffer(&sector, nullptr, 688, 900); },
       "read_d88_sector_from_buffer"},
  };
  for (const row& r : rows) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(r.call(), -1) << r.line;
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string(r.line) + ": illegal parameter\n");
  }
}

// Records handed in dirty come back holding exactly what was read: every
// routine zeroes its record first, on success and on failure.
TEST(D88Reader, RecordsGivenDirtyComeBackClean) {
  fx_disk disk;
  disk.name = "CLEAN";
  disk.tracks[2] = make_track(0, 0, 2);
  disk.tracks[2][0].data.clear();  // the first sector has no data
  disk.tracks[3] = {};             // unformatted, at 688 + 16 + 272
  bytes file = build_d88_disk(disk);
  const int32_t end = static_cast<int32_t>(file.size());
  const int32_t unformatted = 688 + 16 + 272;
  testing::internal::CaptureStdout();

  d88_sector sector;
  // The 0xAB filling makes a pointer that was not reset show up as non-null, where a zeroed record
  // would hide the omission.
  std::memset(&sector, 0xAB, sizeof sector);
  EXPECT_EQ(read_d88_sector_from_buffer(&sector, file.data(), 688, unformatted), 0);
  EXPECT_EQ(sector.data, nullptr);
  EXPECT_EQ(sector.data_size, 0);
  std::memset(&sector, 0xAB, sizeof sector);
  // Only 8 of the 16 header bytes lie before the end, so the read fails, and the record must be
  // clean after that as well.
  EXPECT_EQ(read_d88_sector_from_buffer(&sector, file.data(), end - 8, end), -1);
  EXPECT_EQ(sector.data, nullptr);

  d88_track track;
  std::memset(&track, 0xAB, sizeof track);
  // The unformatted track is the last in the file, 976 + 16 = 992, so its header ends exactly at
  // the limit.
  EXPECT_EQ(read_d88_track_from_buffer(&track, file.data(), unformatted, end), 0);
  EXPECT_EQ(track.sectors, nullptr);
  EXPECT_EQ(track.sector_count, 0);

  // The record comes from malloc because the test keeps it over two reads. The false given to
  // free_d88_disk() releases the contents but not the record, which std::free() releases at the
  // end.
  d88_disk* dirty = static_cast<d88_disk*>(std::malloc(sizeof(d88_disk)));
  ASSERT_NE(dirty, nullptr);
  std::memset(dirty, 0xAB, sizeof *dirty);
  EXPECT_EQ(read_d88_disk_from_buffer(dirty, file.data(), end), 0);
  EXPECT_EQ(dirty->next, nullptr);
  EXPECT_EQ(dirty->tracks[2].sector_count, 2);
  for (int32_t slot = 0; slot < 164; ++slot) {
    if (slot == 2) continue;
    EXPECT_EQ(dirty->tracks[slot].sectors, nullptr) << slot;
    EXPECT_EQ(dirty->tracks[slot].sector_count, 0) << slot;
  }
  // Must come before the second filling, which overwrites the pointers to the tracks and would
  // leak them.
  free_d88_disk(dirty, false);
  std::memset(dirty, 0xAB, sizeof *dirty);
  bytes bad = file;
  bad[0x1B] = 0x30;
  // After a failure the record as a whole must equal a zeroed one, not merely have a null track
  // pointer.
  EXPECT_EQ(read_d88_disk_from_buffer(dirty, bad.data(), end), -1);
  const d88_disk zero = {};
  EXPECT_EQ(std::memcmp(dirty, &zero, sizeof zero), 0);
  std::free(dirty);

  d88_image image;
  // A count that was added to and not set would come back as 78. The list pointer is null, as no
  // disks belong to this image yet.
  image.count = 77;
  image.first = nullptr;
  EXPECT_EQ(read_d88_image_from_buffer(&image, file.data(), end), 1);
  EXPECT_EQ(image.count, 1);
  free_d88_image(&image, false);
  // Ends the capture begun at the top and drops the lines of the two failed reads. GoogleTest
  // allows one stdout capture at a time, so leaving it open would break the next test that starts
  // one.
  testing::internal::GetCapturedStdout();
}

// Each layer's routine, called on its own, fails with -1 after its line and
// reads a sector wherever it is told to.
TEST(D88Reader, EachLayerFailsWithMinusOne) {
  const bytes file = one_track_disk();  // sectors at 688 and 960, end 1232
  bytes big = file;
  // The negative size is placed in the first sector, so the sector and track routines both meet it
  // at once.
  poke_le16(big, 688 + 14, 0x8000);
  bytes no_count = file;
  poke_le16(no_count, 688 + 4, 0);
  struct row {
    // Takes both records so that sector and track calls fit one table; a row uses one of them, and
    // the other stays zero.
    std::function<int32_t(d88_sector*, d88_track*)> call;
    std::string out;
  };
  // The first row ends at 950, but the first sector needs 688 + 16 + 256 = 960. The last one ends
  // at 1231, one byte before the second sector does, so it fails after a sector has already been
  // read.
  const row rows[] = {
      {[&](d88_sector* s, d88_track*) {
         return read_d88_sector_from_buffer(s, file.data(), 688, 950);
       },
       "data error: data size(0x000003B6) < offset(0x000002B0) + 0x10 + sector size(0x0100)\n"},
      {[&](d88_sector* s, d88_track*) {
         return read_d88_sector_from_buffer(s, big.data(), 688, 1232);
       },
       "memory exhaust!\n"},
      {[&](d88_sector*, d88_track* t) {
         return read_d88_track_from_buffer(t, no_count.data(), 688, 1232);
       },
       "illegal data: # of sectors = 0\n"},
      {[&](d88_sector*, d88_track* t) {
         return read_d88_track_from_buffer(t, big.data(), 688, 1232);
       },
       "memory exhaust!\nread sector 0 error\n"},
      {[&](d88_sector*, d88_track* t) {
         return read_d88_track_from_buffer(t, file.data(), 688, 1231);
       },
       "data error: data size(0x000004CF) < offset(0x000003C0) + 0x10 + sector size(0x0100)\n"
       "read sector 1 error\n"},
  };
  for (const row& r : rows) {
    d88_sector sector = {};
    d88_track track = {};
    testing::internal::CaptureStdout();
    EXPECT_EQ(r.call(&sector, &track), -1) << r.out;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), r.out);
    // In the last row this means that the sector read before the failure has been released along
    // with the track's array.
    EXPECT_EQ(track.sectors, nullptr);
    EXPECT_EQ(sector.data, nullptr);
  }
  // Sixteen header bytes from position 1 on: a sector without data.
  bytes tiny(17, 0);
  // The record's first byte, c, is at position 1 here. With the end at 17 the 16-byte header just
  // fits, and its zero size asks for no data.
  tiny[1] = 7;
  d88_sector sector = {};
  EXPECT_EQ(read_d88_sector_from_buffer(&sector, tiny.data(), 1, 17), 0);
  EXPECT_EQ(sector.c, 7);
}

// Tells the file-level failures apart: a path that cannot be opened, one that opens but gives no
// data, and a file whose contents are refused. Only the last prints the reader's own lines before
// the path.
TEST(D88Reader, FileStepsNameThePath) {
  scratch_dir dir;
  write_file(dir / "empty.d88", {});
  bytes bad = one_track_disk();
  bad[0x1B] = 0x30;
  write_file(dir / "bad.d88", bad);
  write_file(dir / "good.d88", build_d88({game_disk(), game_disk()}));
  const std::pair<std::string, std::string> cases[] = {
      {dir / "missing.d88", "open error '" + (dir / "missing.d88") + "'\n"},
      {dir / "empty.d88", "read error '" + (dir / "empty.d88") + "'\n"},
      {dir.path, "read error '" + dir.path + "'\n"},
      {dir / "bad.d88",
       "illegal data: [DISK A] disk type = 0x30\nread disk 1 error\n"
       "read image data error '" +
           (dir / "bad.d88") + "'\n"},
  };
  for (const auto& [path, out] : cases) {
    d88_image image = {};
    testing::internal::CaptureStdout();
    EXPECT_EQ(read_d88_image_from_file(&image, path.c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), out);
    EXPECT_EQ(image.first, nullptr);
  }
  d88_image image = {};
  EXPECT_EQ(read_d88_image_from_file(&image, (dir / "good.d88").c_str()), 2);
  free_d88_image(&image, false);
}

// A file that changes between two of its reads is a read error, whatever
// the changed bytes hold: those that no longer parse are not taken for
// damage of the image.
TEST(D88Reader, AFileChangedBetweenItsReadsIsAReadError) {
#ifdef _WIN32
  GTEST_SKIP() << "the input is shared for reading only: no other program can change it";
#endif
  scratch_dir dir;
  const std::string path = dir / "image.d88";
  // Three disks make the reader come back to the file several times, which gives the changes
  // different points to fall between.
  const bytes image = build_d88({game_disk("A"), game_disk("B"), game_disk("C")});
  bytes garbled = image;
  // The three disks have equal sizes, so disk * size / 3 is the start of each. Damaging them all
  // makes sure that the disks still to be read no longer parse, wherever the change falls.
  for (size_t disk = 0; disk < 3; ++disk)
    garbled[disk * image.size() / 3 + 0x1B] = 0x30;  // no media type
  bytes other_data = image;
  // The flipped byte is sector data, so the image still parses perfectly; only noticing the change
  // itself can make this read fail.
  other_data[image.size() - 1] ^= 0xFF;  // the last sector's last byte
  const struct {
    const char* what;
    std::function<void()> change;
  } changes[] = {
      {"cut and grown back to its size",
       [&] {
         // The file ends up with its old length, so comparing sizes before and after would not
         // reveal the change.
         write_file(path, {});
         write_file_in_place(path, bytes(image.size(), 0));
       }},
      {"every disk's media type garbled", [&] { write_file_in_place(path, garbled); }},
      {"a sector's data changed", [&] { write_file_in_place(path, other_data); }},
  };
  // The reads of the file as it stands.
  changing_reads plain;
  file_ops ops = changing_ops(&plain);
  write_file(path, image);
  d88_image read = {};
  ASSERT_EQ(read_d88_image_from_file_using(&ops, &read, path.c_str()), 3);
  free_d88_image(&read, false);
  // Requires more reads than disks; with fewer, the loop would have too few points at which to
  // change the file.
  ASSERT_GT(plain.reads, 3);
  for (const auto& c : changes) {
    // Goes up to and including the last read: a change after the final bytes have arrived must
    // still be noticed before the image is returned.
    for (int32_t at = 1; at <= plain.reads; ++at) {
      // Restores the original file, since the round before left it changed.
      write_file(path, image);
      changing_reads state;
      state.change_at = at;
      state.change = [&] { change_file_visibly(path, c.change); };
      // The operations refer to the state they were made from, so they are made anew for each
      // round's state.
      ops = changing_ops(&state);
      d88_image changed = {};
      testing::internal::CaptureStdout();
      EXPECT_EQ(read_d88_image_from_file_using(&ops, &changed, path.c_str()), -1)
          << c.what << " after read " << at;
      // No line about illegal data and none for a disk may appear, even when the garbled bytes
      // were what the reader saw.
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "read error '" + path + "'\n")
          << c.what << " after read " << at;
      EXPECT_EQ(changed.first, nullptr);
      EXPECT_EQ(changed.count, 0);
    }
  }
}

}  // namespace
