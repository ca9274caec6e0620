// make-web-fixtures FOLDER: the images the page's tests feed to the page and
// to the command-line tools alike, besides the tools' own sample images.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/common.h"
#include "dim/dim.h"
#include "fixtures/fixtures.h"
#include "tools/brovik/brovik.h"
#include "tools/tesmar/tesmar.h"
#include "web/record.h"
#include "xdf/xdf.h"

namespace {

// Names as stored in the disk headers: Shift JIS for "ゲーム" and "ディスク",
// and a bell (a control byte, shown as '?').
const std::string sjis_game = "\x83\x51\x81\x5B\x83\x80";
const std::string sjis_disk = "\x83\x66\x83\x42\x83\x58\x83\x4E";

// A disk without the status sectors: its cylinder 2 has 512-byte sectors.
fx_disk other_disk(const std::string& name, uint8_t media_type) {
  fx_disk disk;
  disk.name = name;
  disk.media_type = media_type;
  disk.tracks[0] = make_track(0, 0, 4);
  disk.tracks[4] = make_track(2, 0, 4);
  for (fx_sector& sector : disk.tracks[4]) {
    sector.n = 2;
    sector.data.assign(512, 0x4E);
  }
  return disk;
}

bytes three_disk_image() {
  return build_d88({other_disk(sjis_game + " 1\a", 0x00), game_disk(sjis_game + sjis_disk + " 2"),
                    other_disk("DATA 3", 0x10)});
}

// A disk with a Shift JIS name and a media type no D88 image has, which the
// reader prints in its line.
bytes bad_media_image() {
  fx_disk disk = other_disk(sjis_game + sjis_disk, 0x05);
  return build_d88({disk});
}

// One disk whose 164 track slots all point at one track of 1600 sectors of
// 8192 bytes (the status sectors among them): a 13 MB file whose records
// take 2.1 GB, more than a D88 file can hold, so that the writer refuses it.
constexpr int32_t shared_sector_bytes = 8192;
constexpr uint8_t shared_size_code = 6;
constexpr int32_t shared_track_sectors = 1600;

bytes shared_slot_image() {
  std::vector<fx_sector> track =
      make_track(brovik_status_sectors[0].c, brovik_status_sectors[0].h, shared_track_sectors);
  // Record numbers wrap at 256: the status sectors are the first 2/0/4 and
  // 2/0/5, the fourth and fifth of the track.
  const bytes status = game_status_bytes();
  for (size_t i = 0; i < track.size(); ++i) {
    fx_sector& sector = track[i];
    const size_t k = i - (brovik_status_sectors[0].r - 1u);
    if (k < 2) {
      const auto first = status.begin() + static_cast<ptrdiff_t>(k * brovik_status_sector_bytes);
      sector.data.assign(first, first + brovik_status_sector_bytes);
    } else {
      sector.n = shared_size_code;
      sector.data.assign(shared_sector_bytes, 0);
    }
  }
  return build_d88_shared_track("SHARED SLOTS", track);
}

// A disk corrected already whose sector 2/0/4 carries size code 2: brovik
// finds the sector but refuses it by its size code, after a disk that can be
// corrected.
bytes size_code_2_image() {
  fx_disk odd = corrected_game_disk("SIZE CODE 2");
  for (fx_sector& sector : odd.tracks[4]) {
    if (sector.r == brovik_status_sectors[0].r) sector.n = 2;
  }
  return build_d88({odd, game_disk("GAME DISK 2")});
}

// A disk corrected already, then one that the run corrects.
bytes corrected_beside_image() {
  return build_d88({corrected_game_disk("GAME DISK 1"), game_disk("GAME DISK 2")});
}

// 64 disks, the 41st alone holding the status data: the disk the page
// chooses lies far down its list.
constexpr int32_t far_disks = 64;
constexpr int32_t far_game_disk = 40;

bytes far_disk_image() {
  std::vector<fx_disk> disks;
  for (int32_t i = 0; i < far_disks; ++i) {
    const std::string name = "DISK " + std::to_string(i + 1);
    disks.push_back(i == far_game_disk ? game_disk(name) : other_disk(name, 0x00));
  }
  return build_d88(disks);
}

bytes garbage_bytes(size_t size) {
  bytes out(size);
  uint32_t state = 12345;
  for (uint8_t& b : out) {
    state = state * 1103515245u + 12345u;
    b = static_cast<uint8_t>(state >> 16);
  }
  return out;
}

// The three disks and 100 bytes after them, fewer than a disk header: the
// reader says it ignores them, and the output is that much shorter.
bytes trailing_bytes_image() {
  bytes image = three_disk_image();
  const bytes tail = garbage_bytes(100);
  image.insert(image.end(), tail.begin(), tail.end());
  return image;
}

bytes xdf_without_newgame() {
  const std::string text = "This disk holds no game data.\r\n";
  return build_xdf(geometry_720, {{"README  TXT", bytes(text.begin(), text.end()), {2}, -1}});
}

// "newgame.x" shorter than the bytes the tool writes back.
bytes xdf_with_short_newgame() {
  const bytes content = newgame_bytes(40000);
  return build_xdf(geometry_1232,
                   {{"NEWGAME X  ", content, spread_chain(geometry_1232, 40000, 2, 1), -1}});
}

// "newgame.x" whose cluster chain turns back to its start after nine
// clusters, long before the file's end.
bytes xdf_with_looping_newgame() {
  bytes image =
      build_xdf(geometry_1232, {{"NEWGAME X  ", newgame_bytes(),
                                 spread_chain(geometry_1232, tesmar_status_file_size, 2, 1), -1}});
  set_fat_entry(image, geometry_1232, 10, 2);
  return image;
}

bool save(const std::string& path, const bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  out.close();
  if (!out) std::printf("can't write '%s'\n", path.c_str());
  return static_cast<bool>(out);
}

// The first bytes of a ZIP file (its first local header), which the page's
// rule of what a file is reads as a ZIP archive where no tool corrects the
// file.
constexpr char zip_signature[] = "PK\x03\x04";

// `image` with `text` over its bytes at `at`.
bytes with_text_at(bytes image, size_t at, const std::string& text) {
  std::copy(text.begin(), text.end(), image.begin() + static_cast<ptrdiff_t>(at));
  return image;
}

// A game's D88 image whose disk name, the file's first bytes, begins as a
// ZIP file does.
bytes zip_named_d88() {
  return build_d88({game_disk(std::string(zip_signature) + "GAME")});
}

// A game's XDF image whose boot sector begins as a ZIP file does.
bytes zip_boot_xdf() {
  return with_text_at(game_xdf(geometry_1232), 0, zip_signature);
}

// A game's XDF image whose boot sector holds a DIM header's text where a
// DIM image has it.
bytes dim_text_xdf() {
  return with_text_at(game_xdf(geometry_1232), dim_signature_at, dim_signature);
}

// Sectors of the three sizes that fill a disk to any size: each takes its
// header and its data, all multiples of 16 bytes.
constexpr int32_t fill_unit = 16;
constexpr uint8_t fill_size_codes[] = {3, 1, 0};  // 1024, 256 and 128 bytes
constexpr int32_t fill_track_sectors = 16;

int32_t fill_sector_units(uint8_t size_code) {
  return (d88_sector_header_size + (128 << size_code)) / fill_unit;
}

// How many sectors of each fill size take `units` of 16 bytes: the large
// ones first, then 256- and 128-byte ones for the rest; false when the
// rest cannot be made of them.
bool count_fill_sectors(int32_t units, int32_t (&counts)[3]) {
  const int32_t large = fill_sector_units(fill_size_codes[0]);
  const int32_t medium = fill_sector_units(fill_size_codes[1]);
  const int32_t small = fill_sector_units(fill_size_codes[2]);
  // Any count of units above medium * small can be made of the two smaller sizes.
  counts[0] = std::max(0, (units - medium * small) / large);
  const int32_t rest = units - counts[0] * large;
  for (counts[1] = 0; counts[1] * medium <= rest; ++counts[1]) {
    if ((rest - counts[1] * medium) % small != 0) continue;
    counts[2] = (rest - counts[1] * medium) / small;
    return true;
  }
  return false;
}

// A game's D88 image of `size` bytes in all: its one disk holds, after the
// game's tracks, tracks of filler sectors; empty when the size cannot be
// made.
bytes game_d88_of_size(int32_t size) {
  fx_disk disk = game_disk("GAME OF XDF SIZE");
  const int32_t room = size - static_cast<int32_t>(build_d88_disk(disk).size());
  int32_t counts[3] = {};
  if (room < 0 || room % fill_unit != 0 || !count_fill_sectors(room / fill_unit, counts)) {
    return {};
  }
  int32_t slot = disk.tracks.rbegin()->first + 1;
  for (size_t k = 0; k < std::size(fill_size_codes); ++k) {
    for (int32_t left = counts[k]; left > 0; left -= fill_track_sectors, ++slot) {
      if (slot >= d88_track_slots) return {};
      std::vector<fx_sector> track =
          make_track(static_cast<uint8_t>(slot / 2), static_cast<uint8_t>(slot % 2),
                     std::min(left, fill_track_sectors));
      for (fx_sector& sector : track) {
        sector.n = fill_size_codes[k];
        sector.data.resize(static_cast<size_t>(128 << fill_size_codes[k]), 0xE5);
      }
      disk.tracks[slot] = track;
    }
  }
  return build_d88({disk});
}

// The images whose first bytes or size say one thing and a tool's verdict
// another, each checked to say what it is made to.
bool save_misleading_images(const std::string& folder) {
  const bytes zip_d88 = zip_named_d88();
  const bytes zip_xdf = zip_boot_xdf();
  for (const bytes* image : {&zip_d88, &zip_xdf}) {
    if (identify_archive(image->data(), static_cast<int32_t>(image->size())) != web_archive_zip) {
      std::printf("a fixture's first bytes do not read as a ZIP file\n");
      return false;
    }
  }
  const bytes xdf_sized = game_d88_of_size(xdf_2hd_geometry.image_size);
  if (xdf_sized.size() != static_cast<size_t>(xdf_2hd_geometry.image_size)) {
    std::printf("no D88 image of the XDF image's size\n");
    return false;
  }
  return save(folder + "zip-named.d88", zip_d88) && save(folder + "zip-boot.xdf", zip_xdf) &&
         save(folder + "dim-text.xdf", dim_text_xdf()) && save(folder + "xdf-sized.d88", xdf_sized);
}

// A DIM image of `disk` saved as `name` and, when it holds the XDF image
// of its disk, beside it the parts the page's tests compare against: the
// image tesmar is given (NAME.xdf, a track left out as zero bytes) and,
// when every one of its tracks is stored, the DIM's bytes before and after
// it (NAME.head, NAME.tail).
bool save_dim(const std::string& path, const bytes& disk, const fx_dim& options, bool holds_xdf) {
  const bytes dim = build_dim(disk, options);
  if (!save(path, dim)) return false;
  if (!holds_xdf) return true;
  const fx_geometry& g = geometry_1232;
  const size_t track_size = static_cast<size_t>(g.sector_size) * g.sectors_per_track;
  bytes image(disk.begin(), disk.begin() + g.image_size);
  for (int32_t track : options.left_out) {
    std::fill_n(image.begin() + static_cast<long>(track * track_size), track_size, 0);
  }
  if (!save(path + ".xdf", image)) return false;
  if (!options.left_out.empty()) return true;
  const auto image_end = dim.begin() + dim_header_size + g.image_size;
  return save(path + ".head", bytes(dim.begin(), dim.begin() + dim_header_size)) &&
         save(path + ".tail", bytes(image_end, dim.end()));
}

// The DIM images of the page's tests: the game's disk with every track
// stored, with two tracks after it and the overtrack flag, with the track of
// the status records left out; a DIM of the 2HC disk; and the game's DIM a
// byte short.
bool save_dim_images(const std::string& folder) {
  const fx_geometry& g = geometry_1232;
  const bytes game = game_xdf(g);
  fx_dim options;
  options.comment = "25/12/26 06:00 game disk";
  bytes overtrack = game;
  overtrack.resize(game.size() + 2 * static_cast<size_t>(g.sector_size) * g.sectors_per_track,
                   0x6F);
  fx_dim overtrack_options = options;
  overtrack_options.overtrack = true;
  fx_dim left_out = options;
  left_out.left_out = {game_xdf_status_track(g)};
  fx_dim other_disk;
  other_disk.media_type = 2;
  bytes short_dim = build_dim(game, options);
  short_dim.pop_back();
  return save_dim(folder + "dim-game.dim", game, options, true) &&
         save_dim(folder + "dim-overtrack.dim", overtrack, overtrack_options, true) &&
         save_dim(folder + "dim-left-out.dim", game, left_out, true) &&
         save_dim(folder + "dim-2hc.dim", garbage_bytes(154 * 15 * 512), other_disk, false) &&
         save(folder + "dim-short.dim", short_dim);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: make-web-fixtures FOLDER\n");
    return 1;
  }
  const std::string folder = std::string(argv[1]) + "/";
  struct d88_sample {
    const char* name;
    int32_t format;  // 0: 40 cylinders of 256-byte sectors, 3: 77 of 1024-byte ones
    int32_t disks;
  };
  const d88_sample d88_samples[] = {{"d88-1.2m.d88", 3, 1}, {"d88-64disks.d88", 0, 64}};
  for (const d88_sample& s : d88_samples) {
    if (write_d88_sample((folder + s.name).c_str(), s.format, s.disks) != 0) return 1;
  }
  const char* xdf_names[xdf_sample_geometry_count] = {"xdf-1232.xdf", "xdf-720k.xdf",
                                                      "xdf-640k.xdf"};
  for (int32_t g = 0; g < xdf_sample_geometry_count; ++g) {
    if (write_xdf_sample((folder + xdf_names[g]).c_str(), g) != 0) return 1;
  }
  const bool ok = save(folder + "three-disks.d88", three_disk_image()) &&
                  save(folder + "disk-41.d88", far_disk_image()) &&
                  save(folder + "trailing-bytes.d88", trailing_bytes_image()) &&
                  save(folder + "garbage.bin", garbage_bytes(5000)) &&
                  save(folder + "empty.d88", {}) &&
                  save(folder + "bad-media.d88", bad_media_image()) &&
                  save(folder + "size-code-2.d88", size_code_2_image()) &&
                  save(folder + "corrected-beside.d88", corrected_beside_image()) &&
                  save(folder + "shared-slots-2g.d88", shared_slot_image()) &&
                  save(folder + "no-newgame.xdf", xdf_without_newgame()) &&
                  save(folder + "short-newgame.xdf", xdf_with_short_newgame()) &&
                  save(folder + "looping-newgame.xdf", xdf_with_looping_newgame()) &&
                  save_dim_images(folder) && save_misleading_images(folder);
  return ok ? 0 : 1;
}
