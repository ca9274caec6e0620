// Synthetic game images for trying and measuring the tools: the eight status
// records where the game keeps them, and no data of any real game.
#pragma once

#include <cstdint>

// A D88 image of `disks` blank disks of a built-in format, each with the
// records in its 256-byte sectors 2/0/4 and 2/0/5 (the track of cylinder 2,
// head 0 made of 256-byte sectors where the format has larger ones): 0, or -1.
int32_t write_d88_sample(const char* path, int32_t format_index, int32_t disks);

inline constexpr int32_t xdf_sample_geometry_count = 3;
// An XDF image of geometry 0 (1024-byte sectors), 1 (720K) or 2 (640K) with a
// FAT12 root directory holding a 47526-byte "newgame.x" in three pieces
// between two small text files: 0, or -1.
int32_t write_xdf_sample(const char* path, int32_t geometry_index);
