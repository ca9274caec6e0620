// Builds D88 files in test code, so that every fixture shows what it holds.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support.h"

struct fx_sector {
  uint8_t c = 0, h = 0, r = 1, n = 1;
  bytes data = bytes(256, 0xE5);
  int32_t count_field = -1;  // number-of-sectors field; -1: the track's count
  uint8_t density = 0, deleted = 0, status = 0;
};

struct fx_disk {
  std::string name = "FIXTURE";
  uint8_t write_protect = 0x00;
  uint8_t media_type = 0x00;
  std::map<int32_t, std::vector<fx_sector>> tracks;  // slot -> sectors; empty: unformatted
  bool short_header = false;                         // 672-byte header, 160 slots
};

// One disk, its tracks packed in slot order after the header.
bytes build_d88_disk(const fx_disk& disk);
// The disks one after another.
bytes build_d88(const std::vector<fx_disk>& disks);

// Little-endian fields of a built file, for fixtures with a fault.
void poke_le32(bytes& file, size_t at, uint32_t value);
void poke_le16(bytes& file, size_t at, uint16_t value);
uint32_t peek_le32(const bytes& file, size_t at);

// A track of `count` 256-byte sectors R=1..count of cylinder c, head h, each
// filled with a pattern of its own.
std::vector<fx_sector> make_track(uint8_t c, uint8_t h, int32_t count);
// 512 bytes of the two status sectors as the game has them: the eight
// records at 136 + 17 * i among pattern bytes.
bytes game_status_bytes();
// A disk as the game's: four tracks, the status sectors 2/0/4 and 2/0/5 in
// slot 4 (cylinder 2, head 0).
fx_disk game_disk(const std::string& name = "GAME DISK");
