// The D88 writer: the whole image serialized into one buffer in normalized
// form (long headers, tracks packed in slot order, every offset and size
// recomputed), then written with one write.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/common.h"
#include "d88/d88.h"
#include "d88/layout.h"

namespace {

uint8_t* write_sector(uint8_t* p, const d88_sector& sector, int32_t track_count) {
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
  p += d88_sector_header_size;
  if (sector.data_size > 0) std::memcpy(p, sector.data, static_cast<size_t>(sector.data_size));
  return p + sector.data_size;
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
  std::memcpy(out + hdr_name, disk->name, hdr_name_size);
  std::memcpy(out + hdr_reserved, disk->reserved, hdr_reserved_size);
  out[hdr_write_protect] = disk->write_protect;
  out[hdr_media_type] = disk->media_type;
  put_le32(out + hdr_disk_size, need);
  uint8_t* p = out + d88_header_size;
  for (int32_t slot = 0; slot < d88_track_slots; ++slot) {
    const d88_track& track = disk->tracks[slot];
    const bool present = track.sectors != nullptr;
    put_le32(out + hdr_track_table + 4 * slot, present ? static_cast<int32_t>(p - out) : 0);
    if (!present) continue;
    for (int32_t i = 0; i < track.sector_count; ++i) {
      p = write_sector(p, track.sectors[i], track.sector_count);
    }
  }
  *out_next = p;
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
  advise_large_buffer(buffer, size);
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

int32_t write_d88_image_to_file(const d88_image* image, const char* path) {
  uint8_t* buffer = nullptr;
  int32_t size = 0;
  if (write_d88_image_to_buffer(image, &buffer, &size) != 0) {
    std::printf("write image data error '%s'\n", path);
    return -1;
  }
  const int32_t result = write_file_replacing(path, buffer, size);
  std::free(buffer);
  return result;
}

int32_t write_d88_disk_to_file(d88_disk* disk, const char* path) {
  d88_image single = {};
  single.count = 1;
  single.first = disk;
  return write_d88_image_to_file(&single, path);
}
