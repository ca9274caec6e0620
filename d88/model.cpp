// The in-memory D88 image: records, release, look-ups and sizes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "d88/d88.h"
#include "d88/layout.h"

namespace {

// Names of the media types, in the order of media_type_values.
constexpr const char* media_type_names[] = {"2D", "2DD", "2HD"};
// get_d88_media_name uses one index for both arrays, so a value added without its name would make
// it read past the end of the names.
static_assert(std::size(media_type_names) == std::size(media_type_values),
              "a name for every media type");

}  // namespace

d88_image* new_d88_image() {
  d88_image* image = static_cast<d88_image*>(std::calloc(1, sizeof(d88_image)));
  if (image == nullptr) std::printf("memory exhaust!\n");
  return image;
}

// The count may cover only sectors whose data pointer is owned or null. A sector without data
// needs no special case, since free() ignores null.
void free_d88_sectors(d88_sector* sectors, int32_t count) {
  if (sectors == nullptr) return;
  for (int32_t i = 0; i < count; ++i)
    std::free(sectors[i].data);
  std::free(sectors);
}

d88_track* make_d88_tracks(d88_disk* disk) {
  if (disk->tracks == nullptr) {
    // Zeroed slots have no sectors and a count of 0, which the release, look-up and size loops
    // here take as empty.
    disk->tracks = static_cast<d88_track*>(std::calloc(d88_track_slots, sizeof(d88_track)));
    if (disk->tracks == nullptr) std::printf("memory exhaust!\n");
  }
  return disk->tracks;
}

// The disk is not unlinked from a list, and its next pointer is lost either way, so a caller
// walking a list must take next beforehand, as free_d88_image does.
void free_d88_disk(d88_disk* disk, bool release_record) {
  if (disk == nullptr) return;
  if (disk->tracks != nullptr) {
    for (int32_t slot = 0; slot < d88_track_slots; ++slot)
      free_d88_sectors(disk->tracks[slot].sectors, disk->tracks[slot].sector_count);
    std::free(disk->tracks);
  }
  if (release_record) {
    std::free(disk);
  } else {
    std::memset(disk, 0, sizeof *disk);
  }
}

void free_d88_image(d88_image* image, bool release_record) {
  if (image == nullptr) return;
  // Follows the links and not the count, so every linked disk is released even if the two
  // disagree.
  while (image->first != nullptr) {
    d88_disk* disk = image->first;
    image->first = disk->next;
    free_d88_disk(disk, true);
  }
  if (release_record) {
    std::free(image);
  } else {
    std::memset(image, 0, sizeof *image);
  }
}

d88_disk* find_d88_disk(const d88_image* image, int32_t index) {
  if (image == nullptr || index < 0) return nullptr;
  d88_disk* disk = image->first;
  for (int32_t i = 0; i < index && disk != nullptr; ++i)
    disk = disk->next;
  return disk;
}

// The slot number plays no part in the match: only the IDs stored in the first sector count, and
// the lowest matching slot wins.
d88_track* find_d88_track(d88_disk* disk, uint8_t c, uint8_t h) {
  if (disk == nullptr || disk->tracks == nullptr) return nullptr;
  for (int32_t slot = 0; slot < d88_track_slots; ++slot) {
    d88_track& track = disk->tracks[slot];
    if (track.sectors == nullptr || track.sector_count <= 0) continue;
    if (track.sectors[0].c == c && track.sectors[0].h == h) return &track;
  }
  return nullptr;
}

d88_sector* find_d88_sector(d88_disk* disk, uint8_t c, uint8_t h, uint8_t r) {
  d88_track* track = find_d88_track(disk, c, h);
  if (track == nullptr) return nullptr;
  // Where a record number occurs twice in the track, the first one in array order is returned.
  for (int32_t i = 0; i < track->sector_count; ++i) {
    if (track->sectors[i].r == r) return &track->sectors[i];
  }
  return nullptr;
}

int32_t get_d88_disk_size(const d88_disk* disk) {
  if (disk == nullptr) return -1;
  // Summed in 64 bits, because the limit is checked only after each slot. One slot with 16 sectors
  // of 256 bytes gives 688 + 16 * (16 + 256) = 5040.
  int64_t size = d88_header_size;
  if (disk->tracks == nullptr) return static_cast<int32_t>(size);
  for (int32_t slot = 0; slot < d88_track_slots; ++slot) {
    const d88_track& track = disk->tracks[slot];
    if (track.sectors == nullptr) continue;
    for (int32_t i = 0; i < track.sector_count; ++i) {
      const d88_sector& sector = track.sectors[i];
      if (sector.data_size < 0 || (sector.data_size > 0 && sector.data == nullptr)) return -1;
      size += d88_sector_header_size + sector.data_size;
    }
    if (size > INT32_MAX) return -1;
  }
  return static_cast<int32_t>(size);
}

int32_t get_d88_image_size(const d88_image* image) {
  if (image == nullptr) return -1;
  int64_t size = 0;
  const d88_disk* disk = image->first;
  // Stops at the count or at the list's end, whichever comes first.
  for (int32_t i = 0; i < image->count && disk != nullptr; ++i, disk = disk->next) {
    const int32_t disk_size = get_d88_disk_size(disk);
    if (disk_size < 0) return -1;
    size += disk_size;
    if (size > INT32_MAX) return -1;
  }
  return static_cast<int32_t>(size);
}

d88_shown_name get_d88_shown_name(const d88_disk* disk) {
  constexpr uint8_t last_control_byte = 0x1F;
  constexpr uint8_t delete_byte = 0x7F;
  d88_shown_name name = {};
  // The zeroed text is one byte longer than the name, so 17 bytes without a zero still end in a
  // terminator.
  for (size_t i = 0; i < sizeof disk->name && disk->name[i] != 0; ++i) {
    const uint8_t c = disk->name[i];
    // The unsigned byte keeps 0x80 and above out of the control range: 0x1B becomes '?', while
    // 0x83 stays.
    name.text[i] = c <= last_control_byte || c == delete_byte ? '?' : static_cast<char>(c);
  }
  return name;
}

d88_media_name get_d88_media_name(const d88_disk* disk) {
  d88_media_name name = {};
  for (size_t k = 0; k < std::size(media_type_values); ++k) {
    if (media_type_values[k] == disk->media_type) {
      std::snprintf(name.text, sizeof name.text, "%s", media_type_names[k]);
      return name;
    }
  }
  // Reached only when no known value matched: 0x30 gives "type 0x30", nine characters and a
  // terminator, which fit the 12 bytes.
  std::snprintf(name.text, sizeof name.text, "type 0x%02X", disk->media_type);
  return name;
}
