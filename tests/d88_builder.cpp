/*
 * Turns the fixture structures into the bytes of a D88 file and supplies ready-made tracks and a
 * game disk to start from. A disk is a header with a table of track offsets, followed by its
 * sectors, each behind a 16-byte header of its own. Offsets count from the start of the disk, so
 * finished disks can simply be joined. Values are written as given, without checks, which lets a
 * test describe a broken image.
 */
#include "tests/d88_builder.h"

#include <cstring>

#include "common/common.h"

namespace {

// The offset table starts at 0x20 with 4 bytes a slot: 32 + 4 * 164 = 688, and 32 + 4 * 160 = 672.
constexpr size_t long_header = 688;
constexpr size_t short_header = 672;

void append_sector(bytes& out, const fx_sector& sector, size_t track_count) {
  uint8_t header[16] = {sector.c, sector.h, sector.r, sector.n};
  const int32_t count =
      sector.count_field >= 0 ? sector.count_field : static_cast<int32_t>(track_count);
  put_le16(header + 4, count);
  header[6] = sector.density;
  header[7] = sector.deleted;
  header[8] = sector.status;
  // The size comes from the data, not from the size code n, so a fixture can make the two
  // disagree.
  put_le16(header + 14, static_cast<int32_t>(sector.data.size()));
  out.insert(out.end(), header, header + 16);
  out.insert(out.end(), sector.data.begin(), sector.data.end());
}

}  // namespace

bytes build_d88_disk(const fx_disk& disk) {
  const size_t header = disk.short_header ? short_header : long_header;
  bytes out(header, 0);
  std::memcpy(out.data(), disk.name.data(), std::min<size_t>(disk.name.size(), 16));
  out[0x1A] = disk.write_protect;
  out[0x1B] = disk.media_type;
  for (const auto& [slot, sectors] : disk.tracks) {
    // Taken before the sectors are appended, so the size so far is where this track begins. A slot
    // not in the map keeps offset 0.
    poke_le32(out, 0x20 + 4 * static_cast<size_t>(slot), static_cast<uint32_t>(out.size()));
    if (sectors.empty()) out.insert(out.end(), 16, 0);  // an unformatted track
    for (const fx_sector& sector : sectors)
      append_sector(out, sector, sectors.size());
  }
  poke_le32(out, 0x1C, static_cast<uint32_t>(out.size()));
  return out;
}

bytes build_d88(const std::vector<fx_disk>& disks) {
  bytes out;
  for (const fx_disk& disk : disks) {
    const bytes one = build_d88_disk(disk);
    out.insert(out.end(), one.begin(), one.end());
  }
  return out;
}

void poke_le32(bytes& file, size_t at, uint32_t value) {
  put_le32(file.data() + at, static_cast<int32_t>(value));
}

void poke_le16(bytes& file, size_t at, uint16_t value) {
  put_le16(file.data() + at, value);
}

uint32_t peek_le32(const bytes& file, size_t at) {
  return static_cast<uint32_t>(get_le32(file.data() + at));
}

std::vector<fx_sector> make_track(uint8_t c, uint8_t h, int32_t count) {
  std::vector<fx_sector> sectors;
  for (int32_t i = 0; i < count; ++i) {
    fx_sector sector;
    sector.c = c;
    sector.h = h;
    sector.r = static_cast<uint8_t>(i + 1);
    for (size_t b = 0; b < sector.data.size(); ++b) {
      // The sum is cut to a byte: for c=2, h=0, i=3 the first byte is 62 + 9 + 1 = 72.
      sector.data[b] = static_cast<uint8_t>(b * 7 + c * 31 + h * 17 + i * 3 + 1);
    }
    sectors.push_back(sector);
  }
  return sectors;
}

bytes game_status_bytes() {
  bytes status(512);
  for (size_t b = 0; b < status.size(); ++b)
    status[b] = static_cast<uint8_t>(0xA0 ^ b);
  for (int32_t i = 0; i < status_record_count; ++i) {
    for (int32_t v = 0; v < 3; ++v)
      status[136 + 17 * i + v] = expected_status[i][v];
  }
  return status;
}

fx_disk game_disk(const std::string& name) {
  fx_disk disk;
  disk.name = name;
  disk.tracks[0] = make_track(0, 0, 4);
  disk.tracks[1] = make_track(0, 1, 4);
  disk.tracks[4] = make_track(2, 0, 8);
  disk.tracks[5] = make_track(2, 1, 4);
  const bytes status = game_status_bytes();
  // Index 3 is R=4 and index 4 is R=5, as make_track numbers from 1. Record 7 lies across the two.
  disk.tracks[4][3].data.assign(status.begin(), status.begin() + 256);
  disk.tracks[4][4].data.assign(status.begin() + 256, status.end());
  return disk;
}
