// The writer's chunked path, behind write_d88_image_to_file: not part of the
// library's face (d88/d88.h), here for the writer itself, its tests and the
// benchmarks.
#pragma once

#include <cstdint>

#include "d88/d88.h"

// Takes the next `size` bytes of a serialized image, in order: 0, or -1 to
// stop the writer (after a message of its own).
typedef int32_t (*d88_write_sink)(void* context, const uint8_t* data, int32_t size);

// The chunk a file is written in: large enough that each write request is
// cheap, small beside any image worth streaming.
inline constexpr int32_t d88_write_chunk_size = 1024 * 1024;

// Serializes the image through one buffer of `chunk_size` bytes, handing
// every full buffer and then the rest to `sink` (nothing for an image of no
// bytes): 0, or -1. The records are checked before the first byte goes
// out; after that only the sink can fail, and then nothing more is handed on.
int32_t write_d88_image_to_sink(const d88_image* image, int32_t chunk_size, d88_write_sink sink,
                                void* context);
