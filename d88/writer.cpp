// The D88 writer: the image in normalized form (long headers, tracks packed
// in slot order, every offset and size recomputed from the records). The
// bytes pass through one buffer: the caller's whole destination, or a chunk
// handed to a sink each time it fills, so that nothing need hold the whole
// output beside the records. Every size is checked before the first byte
// goes out, so serialization itself never fails half way.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/common.h"
#include "d88/d88.h"
#include "d88/layout.h"
#include "d88/writer.h"

namespace {

// Bytes on their way out. Without a sink the buffer is the destination
// itself and must hold everything.
struct output_chunk {
  uint8_t* buffer;
  int32_t capacity;
  int32_t used;
  d88_write_sink sink;
  void* context;
  bool failed;  // the sink refused a chunk, or the buffer ran out of room
};

// Hands the filled part of the buffer to the sink: 0, or -1.
int32_t flush_chunk(output_chunk* out) {
  if (out->failed) return -1;
  if (out->used == 0) return 0;
  if (out->sink == nullptr || out->sink(out->context, out->buffer, out->used) != 0) {
    out->failed = true;
    return -1;
  }
  out->used = 0;
  return 0;
}

// Appends `size` bytes, handing on every chunk that fills: 0, or -1.
int32_t put_bytes(output_chunk* out, const uint8_t* data, int32_t size) {
  while (size > 0) {
    if (out->used == out->capacity && flush_chunk(out) != 0) return -1;
    const int32_t n = std::min(size, out->capacity - out->used);
    std::memcpy(out->buffer + out->used, data, static_cast<size_t>(n));
    out->used += n;
    data += n;
    size -= n;
  }
  return out->failed ? -1 : 0;
}

// Bytes a track takes in the file; the records were checked by
// get_d88_disk_size, so every data size is 0 or more.
int32_t get_track_size(const d88_track& track) {
  int32_t size = 0;
  for (int32_t i = 0; i < track.sector_count; ++i)
    size += d88_sector_header_size + track.sectors[i].data_size;
  return size;
}

// The 688 header bytes: the disk's fields, the offset of each track as the
// tracks follow one another in slot order, and the size that makes.
void format_disk_header(uint8_t* header, const d88_disk& disk) {
  std::memset(header, 0, d88_header_size);
  std::memcpy(header + hdr_name, disk.name, hdr_name_size);
  std::memcpy(header + hdr_reserved, disk.reserved, hdr_reserved_size);
  header[hdr_write_protect] = disk.write_protect;
  header[hdr_media_type] = disk.media_type;
  int32_t position = d88_header_size;
  for (int32_t slot = 0; disk.tracks != nullptr && slot < d88_track_slots; ++slot) {
    const d88_track& track = disk.tracks[slot];
    if (track.sectors == nullptr) continue;  // an empty slot keeps offset 0
    put_le32(header + hdr_track_table + 4 * slot, position);
    position += get_track_size(track);
  }
  put_le32(header + hdr_disk_size, position);
}

// The 16 bytes in front of a sector's data, with the track's own count.
void format_sector_header(uint8_t* p, const d88_sector& sector, int32_t track_count) {
  p[sec_c] = sector.c;
  p[sec_h] = sector.h;
  p[sec_r] = sector.r;
  p[sec_n] = sector.n;
  put_le16(p + sec_sectors_in_track, track_count);
  p[sec_density] = sector.density;
  p[sec_deleted] = sector.deleted;
  p[sec_status] = sector.status;
  std::memcpy(p + sec_reserved, sector.reserved, sec_reserved_size);
  put_le16(p + sec_data_size, sector.data_size);
}

// Puts out a sector with its track's count: 0, or -1 when the output failed.
int32_t put_sector(output_chunk* out, const d88_sector& sector, int32_t track_count) {
  const int32_t size = d88_sector_header_size + sector.data_size;
  if (out->capacity - out->used >= size) {  // the usual case: it fits whole
    uint8_t* p = out->buffer + out->used;
    format_sector_header(p, sector, track_count);
    if (sector.data_size > 0) {
      std::memcpy(p + d88_sector_header_size, sector.data, static_cast<size_t>(sector.data_size));
    }
    out->used += size;
    return 0;
  }
  uint8_t header[d88_sector_header_size];
  format_sector_header(header, sector, track_count);
  if (put_bytes(out, header, d88_sector_header_size) != 0) return -1;
  return put_bytes(out, sector.data, sector.data_size);
}

// Puts out one disk whose records get_d88_disk_size accepted: 0, or -1 when
// the output failed.
int32_t put_disk(output_chunk* out, const d88_disk& disk) {
  uint8_t header[d88_header_size];
  format_disk_header(header, disk);
  if (put_bytes(out, header, d88_header_size) != 0) return -1;
  for (int32_t slot = 0; disk.tracks != nullptr && slot < d88_track_slots; ++slot) {
    const d88_track& track = disk.tracks[slot];
    if (track.sectors == nullptr) continue;
    for (int32_t i = 0; i < track.sector_count; ++i) {
      if (put_sector(out, track.sectors[i], track.sector_count) != 0) return -1;
    }
  }
  return 0;
}

// Puts out the first `count` disks and hands on the last chunk: 0, or -1
// when the sink failed. The caller has checked the image's size.
int32_t put_image(output_chunk* out, const d88_image* image) {
  const d88_disk* disk = image->first;
  for (int32_t i = 0; i < image->count && disk != nullptr; ++i, disk = disk->next) {
    if (put_disk(out, *disk) != 0) return -1;
  }
  return flush_chunk(out);
}

// Makes the chunk buffer for an image of `image_size` bytes: 0, or -1 after
// "memory exhaust!". A smaller image needs no more than its own size, which
// the memory just freed by the reader can often give without fresh pages.
int32_t open_output(output_chunk* out, int32_t image_size, int32_t chunk_size, d88_write_sink sink,
                    void* context) {
  std::memset(out, 0, sizeof *out);
  chunk_size = std::clamp(image_size, 1, chunk_size);
  out->buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(chunk_size)));
  if (out->buffer == nullptr) {
    std::printf("memory exhaust!\n");
    return -1;
  }
  out->capacity = chunk_size;
  out->sink = sink;
  out->context = context;
  return 0;
}

void close_output(output_chunk* out) {
  std::free(out->buffer);
  std::memset(out, 0, sizeof *out);
}

// Hands a chunk of the image to the file that takes the output's place; a
// refused chunk makes the commit fail.
int32_t write_file_part(void* file, const uint8_t* data, int32_t size) {
  return write_file_replacing_part(static_cast<file_replacement*>(file), data, size);
}

}  // namespace

int32_t write_d88_disk_to_buffer(const d88_disk* disk, uint8_t* out, uint8_t** out_next,
                                 int32_t room) {
  const int32_t need = get_d88_disk_size(disk);
  if (need < 0 || out == nullptr || out_next == nullptr) {
    std::printf("write_d88_disk_to_buffer: illegal parameter\n");
    return -1;
  }
  if (room < need) {
    std::printf("write d88 disk: buffer size error: %d < %d\n", room, need);
    return -1;
  }
  output_chunk whole = {};
  whole.buffer = out;
  whole.capacity = room;
  put_disk(&whole, *disk);  // cannot fail: `room` holds `need` bytes
  *out_next = out + whole.used;
  return 0;
}

int32_t write_d88_image_to_buffer(const d88_image* image, uint8_t** out_buffer, int32_t* out_size) {
  // Records too large for 32-bit sizes or inconsistent have no size.
  const int32_t size = get_d88_image_size(image);
  if (image == nullptr || out_buffer == nullptr || out_size == nullptr || size < 0) {
    std::printf("write_d88_image_to_buffer: illegal parameter\n");
    if (out_buffer != nullptr) *out_buffer = nullptr;
    return -1;
  }
  *out_buffer = nullptr;
  // Every byte of the buffer is written below.
  uint8_t* buffer = static_cast<uint8_t*>(std::malloc(size > 0 ? static_cast<size_t>(size) : 1));
  if (buffer == nullptr) {
    std::printf("memory exhaust!\n");
    return -1;
  }
  *out_size = size;
  uint8_t* position = buffer;
  const d88_disk* disk = image->first;
  for (int32_t i = 0; i < image->count && disk != nullptr; ++i, disk = disk->next) {
    const int32_t room = size - static_cast<int32_t>(position - buffer);
    if (write_d88_disk_to_buffer(disk, position, &position, room) != 0) {
      std::printf("write d88 disk[%d] error\n", i);
      std::free(buffer);
      return -1;
    }
  }
  *out_buffer = buffer;
  return 0;
}

int32_t write_d88_image_to_sink(const d88_image* image, int32_t chunk_size, d88_write_sink sink,
                                void* context) {
  const int32_t size = get_d88_image_size(image);
  if (size < 0 || chunk_size <= 0 || sink == nullptr) {
    std::printf("write_d88_image_to_sink: illegal parameter\n");
    return -1;
  }
  output_chunk out = {};
  if (open_output(&out, size, chunk_size, sink, context) != 0) return -1;
  const int32_t result = put_image(&out, image);
  close_output(&out);
  return result;
}

int32_t write_d88_image_to_file(const d88_image* image, const char* path) {
  // The lines of a failed serialization name the routine that has always
  // printed them.
  const int32_t size = get_d88_image_size(image);
  if (size < 0) std::printf("write_d88_image_to_buffer: illegal parameter\n");
  file_replacement file = {};
  output_chunk out = {};
  if (size < 0 || open_output(&out, size, d88_write_chunk_size, write_file_part, &file) != 0) {
    std::printf("write image data error '%s'\n", path);
    return -1;
  }
  // The image goes out chunk by chunk into the new file; nothing holds it
  // whole. An image of no disks makes an empty file.
  int32_t result = begin_file_replacing(&file, path);
  if (result == 0) {
    put_image(&out, image);
    result = commit_file_replacing(&file);
  }
  close_output(&out);
  return result;
}

int32_t write_d88_disk_to_file(d88_disk* disk, const char* path) {
  d88_image single = {};
  single.count = 1;
  single.first = disk;
  return write_d88_image_to_file(&single, path);
}
