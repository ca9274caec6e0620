// The D88 reader: one routine per layer (image, disk, track, sector), each
// checking every offset and size against the bytes actually present and
// printing its own line on failure, so that a fault shows as a cascade from
// the innermost layer outward.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "common/common.h"
#include "d88/d88.h"
#include "d88/layout.h"
#include "d88/writer.h"

namespace {

// The library's lines for a file that cannot be loaded.
constexpr file_read_texts d88_read_texts = {
    .open_failed = {"open error '", "'"},
    .seek_end_failed = {"seek error(SEEK_END) '", "'"},
    .seek_set_failed = {"seek error(SEEK_SET) '", "'"},
    .out_of_memory = {"memory exhaust!", nullptr},
    .read_failed = {"read error '", "'"},
};

bool is_all_zero(const uint8_t* p, int32_t size) {
  for (int32_t i = 0; i < size; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// Copies the fixed header fields and checks them: 0, or -1.
int32_t read_disk_header(d88_disk* disk, const uint8_t* data, int32_t remaining) {
  std::memcpy(disk->name, data + hdr_name, hdr_name_size);
  std::memcpy(disk->reserved, data + hdr_reserved, hdr_reserved_size);
  disk->write_protect = data[hdr_write_protect];
  disk->media_type = data[hdr_media_type];
  disk->disk_size = get_le32(data + hdr_disk_size);
  if (disk->disk_size < d88_short_header_size || disk->disk_size > remaining) {
    std::printf("illegal data: [%.17s] disk size = 0x%08X\n", get_d88_shown_name(disk).text,
                static_cast<uint32_t>(disk->disk_size));
    return -1;
  }
  if (std::find(std::begin(write_protect_values), std::end(write_protect_values),
                disk->write_protect) == std::end(write_protect_values)) {
    std::printf("illegal data: [%.17s] write protect flag = 0x%02X\n",
                get_d88_shown_name(disk).text, disk->write_protect);
    return -1;
  }
  if (std::find(std::begin(media_type_values), std::end(media_type_values), disk->media_type) ==
      std::end(media_type_values)) {
    std::printf("illegal data: [%.17s] disk type = 0x%02X\n", get_d88_shown_name(disk).text,
                disk->media_type);
    return -1;
  }
  return 0;
}

int32_t report_track_offset(const d88_disk* disk, int32_t slot) {
  std::printf("illegal data: [%.17s] track %d offset = 0x%08X\n", get_d88_shown_name(disk).text,
              slot, static_cast<uint32_t>(disk->track_offsets[slot]));
  return -1;
}

// Reads the offset table and checks every entry: 0, or -1. A first track at
// 0x2A0 marks the short header, whose table ends after 160 slots.
int32_t read_track_table(d88_disk* disk, const uint8_t* data, int32_t entries) {
  for (int32_t slot = 0; slot < entries; ++slot) {
    disk->track_offsets[slot] = get_le32(data + hdr_track_table + 4 * slot);
  }
  bool short_form = false;
  for (int32_t slot = 0; slot < d88_short_track_slots; ++slot) {
    const int32_t offset = disk->track_offsets[slot];
    if (offset == 0) continue;
    if (offset >= disk->disk_size) return report_track_offset(disk, slot);
    if (offset == d88_short_header_size) {
      short_form = true;
    } else if (offset < d88_header_size) {
      return report_track_offset(disk, slot);
    }
  }
  for (int32_t slot = d88_short_track_slots; slot < d88_track_slots; ++slot) {
    int32_t& offset = disk->track_offsets[slot];
    if (short_form) offset = 0;  // those bytes belong to the first track
    if (offset != 0 && (offset < d88_header_size || offset >= disk->disk_size)) {
      return report_track_offset(disk, slot);
    }
  }
  return 0;
}

// A track ends at the next larger offset of the disk, or at the disk's end.
int32_t find_track_end(const d88_disk* disk, int32_t slot) {
  const int32_t offset = disk->track_offsets[slot];
  int32_t end = disk->disk_size;
  for (int32_t other = 0; other < d88_track_slots; ++other) {
    const int32_t candidate = disk->track_offsets[other];
    if (other != slot && candidate > offset) end = std::min(end, candidate);
  }
  return end;
}

// Reads the track of a slot into the disk, whose track array is made with
// the first track that holds sectors: 0, or -1.
int32_t read_slot(d88_disk* disk, int32_t slot, const uint8_t* data, int32_t remaining) {
  const int32_t offset = disk->track_offsets[slot];
  // A track header may run into the next track or disk, but not off the file.
  if (offset > remaining - d88_sector_header_size) {
    std::printf("data error: data size(0x%08X) < offset(0x%08X)\n",
                static_cast<uint32_t>(remaining), static_cast<uint32_t>(offset));
    return -1;
  }
  d88_track track = {};
  if (read_d88_track_from_buffer(&track, data, offset, find_track_end(disk, slot)) != 0) return -1;
  if (track.sectors == nullptr) return 0;  // unformatted: nothing to keep
  if (make_d88_tracks(disk) == nullptr) {
    free_d88_sectors(track.sectors, track.sector_count);
    return -1;
  }
  disk->tracks[slot] = track;
  return 0;
}

int32_t read_tracks(d88_disk* disk, const uint8_t* data, int32_t remaining) {
  for (int32_t slot = 0; slot < d88_track_slots; ++slot) {
    if (disk->track_offsets[slot] == 0) continue;
    if (read_slot(disk, slot, data, remaining) != 0) {
      std::printf("read track %d error [%.17s]\n", slot, get_d88_shown_name(disk).text);
      return -1;
    }
  }
  return 0;
}

// Where the disks come from: a buffer that holds the whole image, or the
// file read front to back, one disk at a time, into one buffer used again
// for every disk.
struct disk_source {
  const uint8_t* whole;  // the whole image, or none for a file
  file_reading* file;
  const char* path;  // of the file, for its lines
  uint8_t* buffer;   // the file's bytes from the current disk's start
  int32_t capacity;
  int32_t filled;
};

// A disk's parse reads no byte of the file past the 16 after the larger of
// its size and the long header: a track header near its end may run that
// far into the next disk (or off the file, where the parse stops first).
// The bytes a disk needs, of the `remaining` ones from its start.
int32_t get_disk_reach(int32_t disk_size, int32_t remaining) {
  const int64_t reach = int64_t{std::max(disk_size, d88_header_size)} + d88_sector_header_size;
  return static_cast<int32_t>(std::min(reach, int64_t{remaining}));
}

// Makes room for `want` bytes, keeping those read so far: 0, or -1.
int32_t grow_buffer(disk_source* source, int32_t want) {
  if (want <= source->capacity) return 0;
  uint8_t* bigger = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(want)));
  if (bigger == nullptr) return -1;
  if (source->filled > 0) std::memcpy(bigger, source->buffer, static_cast<size_t>(source->filled));
  std::free(source->buffer);
  source->buffer = bigger;
  source->capacity = want;
  return 0;
}

// The disk's first `want` bytes (at most `remaining`, the bytes from its
// start to the file's end), read on from where the last read stopped:
// none after "memory exhaust!" or the file's read error.
const uint8_t* get_disk_bytes(disk_source* source, int32_t position, int32_t want) {
  if (source->whole != nullptr) return source->whole + position;
  if (want <= source->filled) return source->buffer;
  if (grow_buffer(source, want) != 0) {
    print_file_read_failure(file_read_out_of_memory, source->path, &d88_read_texts);
    return nullptr;
  }
  if (read_file_part(source->file, source->buffer + source->filled, want - source->filled) != 0) {
    print_file_read_failure(file_read_read_failed, source->path, &d88_read_texts);
    return nullptr;
  }
  source->filled = want;
  return source->buffer;
}

// Passes over a disk of `size` bytes: what was read past it starts the next.
// That is at most 32 bytes (16 past a 672-byte disk's long header), and a
// disk is at least 672: the two never overlap.
void pass_disk(disk_source* source, int32_t size) {
  if (source->whole != nullptr) return;
  const int32_t ahead = std::max(source->filled - size, 0);
  if (ahead > 0) std::memcpy(source->buffer, source->buffer + size, static_cast<size_t>(ahead));
  source->filled = ahead;
}

// How reading the next disk ended.
enum next_disk_result : int32_t {
  next_disk_done,
  next_disk_corrupt,    // the disk's data failed, after the lines of its layers
  next_disk_no_record,  // no memory for its record, after "memory exhaust!"
  next_disk_unread,     // its bytes could not be had, after the file's own line
};

// Reads the next disk into a new record in `out`.
next_disk_result read_next_disk(disk_source* source, int32_t position, int32_t remaining,
                                d88_disk** out) {
  // The header first: its size says how much more of the file the disk needs.
  const uint8_t* data = get_disk_bytes(source, position, std::min(remaining, d88_header_size));
  if (data == nullptr) return next_disk_unread;
  const int32_t disk_size = get_le32(data + hdr_disk_size);
  if (disk_size >= d88_short_header_size && disk_size <= remaining) {
    data = get_disk_bytes(source, position, get_disk_reach(disk_size, remaining));
    if (data == nullptr) return next_disk_unread;
  }
  // Bytes of a file that changed since the open may be of two versions:
  // whatever they hold, the file is not read.
  if (source->file != nullptr && !is_file_reading_unchanged(source->file)) {
    print_file_read_failure(file_read_read_failed, source->path, &d88_read_texts);
    return next_disk_unread;
  }
  d88_disk* disk = static_cast<d88_disk*>(std::calloc(1, sizeof(d88_disk)));
  if (disk == nullptr) {
    std::printf("memory exhaust!\n");
    return next_disk_no_record;
  }
  if (read_d88_disk_from_buffer(disk, data, remaining) != 0) {
    std::free(disk);
    return next_disk_corrupt;
  }
  *out = disk;
  return next_disk_done;
}

// Reads the disks one after another, each parsed as it comes: the number of
// disks, or -1 with the image zeroed. `out_read_failed` tells a failure of
// the source, whose line is out, from a failure of the image's data.
int32_t read_disks(d88_image* image, disk_source* source, int32_t size, bool* out_read_failed) {
  *out_read_failed = false;
  if (image == nullptr || size <= 0 || (source->whole == nullptr && source->file == nullptr)) {
    std::printf("read_d88_image_from_buffer: illegal parameter\n");
    return -1;
  }
  std::memset(image, 0, sizeof *image);
  d88_disk** tail = &image->first;
  int32_t position = 0;
  while (size - position > 0) {
    const int32_t remaining = size - position;
    if (remaining < d88_header_size && remaining != d88_short_header_size) {
      std::printf("data size too short ... garbage? ... ignored\n");
      break;
    }
    d88_disk* disk = nullptr;
    const next_disk_result result = read_next_disk(source, position, remaining, &disk);
    if (result != next_disk_done) {
      if (result == next_disk_corrupt) std::printf("read disk %d error\n", image->count + 1);
      *out_read_failed = result == next_disk_unread;
      free_d88_image(image, false);
      return -1;
    }
    *tail = disk;
    tail = &disk->next;
    ++image->count;
    position += disk->disk_size;
    pass_disk(source, disk->disk_size);
  }
  return image->count;
}

}  // namespace

int32_t read_d88_sector_from_buffer(d88_sector* sector, const uint8_t* disk_data, int32_t offset,
                                    int32_t end) {
  if (sector == nullptr || disk_data == nullptr || offset <= 0 || end <= 0 || offset >= end) {
    std::printf("read_d88_sector_from_buffer: illegal parameter\n");
    return -1;
  }
  std::memset(sector, 0, sizeof *sector);
  if (static_cast<int64_t>(offset) + d88_sector_header_size > end) {
    std::printf("data error: data size(0x%08X) < offset(0x%08X)\n", static_cast<uint32_t>(end),
                static_cast<uint32_t>(offset));
    return -1;
  }
  const uint8_t* p = disk_data + offset;
  sector->c = p[sec_c];
  sector->h = p[sec_h];
  sector->r = p[sec_r];
  sector->n = p[sec_n];
  sector->sectors_in_track = static_cast<uint16_t>(get_le16(p + sec_sectors_in_track));
  sector->density = p[sec_density];
  sector->deleted = p[sec_deleted];
  sector->status = p[sec_status];
  std::memcpy(sector->reserved, p + sec_reserved, sec_reserved_size);
  sector->data_size = static_cast<int16_t>(get_le16(p + sec_data_size));
  if (static_cast<int64_t>(offset) + d88_sector_header_size + sector->data_size > end) {
    std::printf("data error: data size(0x%08X) < offset(0x%08X) + 0x10 + sector size(0x%04X)\n",
                static_cast<uint32_t>(end), static_cast<uint32_t>(offset),
                static_cast<uint32_t>(static_cast<uint16_t>(sector->data_size)));
    return -1;
  }
  if (sector->data_size == 0) return 0;
  // A size of 0x8000 or more is negative: no buffer can be made for it.
  sector->data = sector->data_size < 0
                     ? nullptr
                     : static_cast<uint8_t*>(std::malloc(static_cast<size_t>(sector->data_size)));
  if (sector->data == nullptr) {
    std::printf("memory exhaust!\n");
    return -1;
  }
  std::memcpy(sector->data, p + d88_sector_header_size, static_cast<size_t>(sector->data_size));
  return 0;
}

int32_t read_d88_track_from_buffer(d88_track* track, const uint8_t* disk_data, int32_t offset,
                                   int32_t end) {
  if (track == nullptr || disk_data == nullptr || offset <= 0 || end <= 0 || offset >= end) {
    std::printf("read_d88_track_from_buffer: illegal parameter\n");
    return -1;
  }
  std::memset(track, 0, sizeof *track);
  const uint8_t* header = disk_data + offset;
  const int32_t count = get_le16(header + sec_sectors_in_track);
  if (count == 0 && is_all_zero(header, d88_sector_header_size)) return 0;  // unformatted
  if (count <= 0) {
    std::printf("illegal data: # of sectors = %d\n", count);
    return -1;
  }
  d88_sector* sectors = static_cast<d88_sector*>(std::calloc(count, sizeof(d88_sector)));
  if (sectors == nullptr) {
    std::printf("memory exhaust!\n");
    return -1;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (read_d88_sector_from_buffer(&sectors[i], disk_data, offset, end) != 0) {
      std::printf("read sector %d error\n", i);
      free_d88_sectors(sectors, i);  // the failed one owns nothing, those after it are unread
      return -1;
    }
    offset += d88_sector_header_size + sectors[i].data_size;
  }
  track->sector_count = count;
  track->sectors = sectors;
  return 0;
}

int32_t read_d88_disk_from_buffer(d88_disk* disk, const uint8_t* data, int32_t remaining) {
  const int32_t entries =
      remaining == d88_short_header_size ? d88_short_track_slots : d88_track_slots;
  // Fewer bytes than either header form needs cannot be a disk.
  if (disk == nullptr || data == nullptr || remaining <= 0 ||
      (remaining < d88_header_size && remaining != d88_short_header_size)) {
    std::printf("read_d88_disk_from_buffer: illegal parameter\n");
    return -1;
  }
  std::memset(disk, 0, sizeof *disk);
  if (read_disk_header(disk, data, remaining) != 0 || read_track_table(disk, data, entries) != 0 ||
      read_tracks(disk, data, remaining) != 0) {
    free_d88_disk(disk, false);
    return -1;
  }
  return 0;
}

int32_t read_d88_image_from_buffer(d88_image* image, const uint8_t* data, int32_t size) {
  disk_source source = {};
  source.whole = data;
  bool read_failed = false;
  return read_disks(image, &source, size, &read_failed);
}

int32_t read_d88_image_from_file_using(const file_ops* ops, d88_image* image, const char* path) {
  file_reading file = {};
  file_read_result result = begin_file_reading_using(ops, &file, path);
  if (result != file_read_done) {
    print_file_read_failure(result, path, &d88_read_texts);
    return -1;
  }
  disk_source source = {};
  source.file = &file;
  source.path = path;
  // The buffer holds the writer's chunk at least: once the image is read,
  // the chunk takes its place instead of new memory beside the records.
  if (grow_buffer(&source, std::min(file.size, d88_write_chunk_size)) != 0) {
    close_file_reading(&file);
    print_file_read_failure(file_read_out_of_memory, path, &d88_read_texts);
    return -1;
  }
  bool read_failed = false;
  const int32_t count = read_disks(image, &source, file.size, &read_failed);
  std::free(source.buffer);
  if (count < 0) {
    close_file_reading(&file);
    if (!read_failed) std::printf("read image data error '%s'\n", path);
    return -1;
  }
  // Every disk came from one version of the file, or the image is no image.
  result = end_file_reading(&file);
  if (result != file_read_done) {
    print_file_read_failure(result, path, &d88_read_texts);
    free_d88_image(image, false);
    return -1;
  }
  return count;
}

int32_t read_d88_image_from_file(d88_image* image, const char* path) {
  return read_d88_image_from_file_using(system_file_ops(), image, path);
}
