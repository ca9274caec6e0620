// Blank, fully formatted D88 disks in the ten built-in floppy formats, and
// runs of sectors for custom tracks. Every data byte is 0xE5.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "d88/d88.h"

namespace {

// What a format does to the first sector of track 0.
enum class track0_rule : uint8_t { none, r_is_1, h_is_0 };

// One row describes a whole disk: the geometry, then the ID values its sectors carry. Those IDs
// need not match the geometry, since head 1 of a row with base 0x80 is recorded as 0x81. The
// single exception to a uniform disk is kept apart in `track0`.
struct d88_disk_format {
  uint8_t media_type;
  int32_t cylinders;
  int32_t heads;
  int32_t sectors_per_track;
  uint8_t head_id_base;  // head ID of head 0; head 1 is one more
  uint8_t first_r;
  uint8_t n;
  uint8_t density;
  track0_rule track0;
};

// The position of a row is the `format_index` callers pass, so a new row belongs at the end. Each
// row must also pass the checks of create_d88_sectors: cylinder numbers up to 0x51, head IDs from
// `head_ids`, a size code of 1 to 6.
constexpr d88_disk_format d88_disk_formats[d88_format_count] = {
    {0x00, 40, 2, 16, 0x00, 1, 1, 0x00, track0_rule::none},    // 2D, 256-byte sectors
    {0x10, 80, 2, 8, 0x00, 1, 2, 0x00, track0_rule::none},     // 2DD 640K
    {0x10, 80, 2, 9, 0x00, 1, 2, 0x00, track0_rule::none},     // 2DD 720K
    {0x20, 77, 2, 8, 0x00, 1, 3, 0x00, track0_rule::none},     // 2HD 1.2M
    {0x20, 80, 2, 8, 0x00, 1, 3, 0x00, track0_rule::none},     // 2HD 1.28M
    {0x20, 80, 2, 9, 0x00, 10, 3, 0x00, track0_rule::r_is_1},  // 2HD, records 10 to 18
    {0x20, 80, 2, 9, 0x80, 1, 3, 0x00, track0_rule::h_is_0},   // 2HD, heads 0x80 and 0x81
    {0x20, 80, 2, 15, 0x00, 1, 2, 0x00, track0_rule::none},    // 2HC 1.2M
    {0x20, 80, 2, 18, 0x00, 1, 2, 0x00, track0_rule::none},    // 2HD 1.44M
    {0x20, 77, 2, 26, 0x00, 1, 1, 0x00, track0_rule::none},    // 8-inch, 256-byte sectors
};

// Data bytes for the size codes 1 to 6; 0 and above 6 are not accepted.
constexpr int32_t sector_data_sizes[] = {0, 256, 512, 1024, 2048, 4096, 8192};
constexpr uint8_t max_size_code = 6;
// Inclusive: 0x51 is 81, so cylinders 0 to 81 pass, 82 in all.
constexpr uint8_t max_cylinder = 0x51;
constexpr uint8_t head_ids[] = {0x00, 0x01, 0x80, 0x81};
constexpr uint8_t densities[] = {0x00, 0x40};
constexpr uint8_t blank_byte = 0xE5;
constexpr int32_t name_length = 16;

bool is_valid_id(uint8_t c, uint8_t h, int32_t count, uint8_t density) {
  // std::find rather than std::ranges::find: the page's C++ library lacks the latter.
  return c <= max_cylinder &&
         std::find(std::begin(head_ids), std::end(head_ids), h) != std::end(head_ids) &&
         count > 0 &&
         std::find(std::begin(densities), std::end(densities), density) != std::end(densities);
}

// Guards the index into `sector_data_sizes`, so it must hold for every n before fill_sectors runs.
bool is_valid_size_code(uint8_t n) {
  return n >= 1 && n <= max_size_code;
}

// Fills `count` zeroed records: the array, or none with everything released.
d88_sector* fill_sectors(d88_sector* sectors, uint8_t c, uint8_t h, const uint8_t* r_list,
                         uint8_t first_r, const uint8_t* n_list, uint8_t n, int32_t count,
                         uint8_t density) {
  for (int32_t i = 0; i < count; ++i) {
    d88_sector& sector = sectors[i];
    sector.c = c;
    sector.h = h;
    // Without a list the numbers run on from `first_r`: 10 with a count of 9 gives 10 to 18. The
    // cast wraps past 255 back to 0.
    sector.r = r_list != nullptr ? r_list[i] : static_cast<uint8_t>(first_r + i);
    sector.n = n_list != nullptr ? n_list[i] : n;
    sector.sectors_in_track = static_cast<uint16_t>(count);
    sector.density = density;
    // The largest size, 8192, fits the signed 16-bit field.
    sector.data_size = static_cast<int16_t>(sector_data_sizes[sector.n]);
    sector.data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(sector.data_size)));
    if (sector.data == nullptr) {
      std::printf("memory exhaust!\n");
      // Records after this one are still zeroed, so their data pointers are null and the whole
      // count can be passed.
      free_d88_sectors(sectors, count);
      return nullptr;
    }
    std::memset(sector.data, blank_byte, static_cast<size_t>(sector.data_size));
  }
  return sectors;
}

// The zeroing matters to fill_sectors, whose release after a failure covers records it never
// reached.
d88_sector* allocate_sectors(int32_t count) {
  d88_sector* sectors = static_cast<d88_sector*>(std::calloc(count, sizeof(d88_sector)));
  if (sectors == nullptr) std::printf("memory exhaust!\n");
  return sectors;
}

// Pads with spaces and cuts at 16 bytes, writing no terminator: "GAME" becomes four letters and
// twelve spaces, a null name all spaces.
void set_disk_name(d88_disk* disk, const char* name) {
  std::memset(disk->name, ' ', name_length);
  for (int32_t i = 0; name != nullptr && i < name_length && name[i] != '\0'; ++i) {
    disk->name[i] = static_cast<uint8_t>(name[i]);
  }
}

}  // namespace

d88_sector* create_d88_sectors(uint8_t c, uint8_t h, uint8_t first_r, uint8_t n, int32_t count,
                               uint8_t density) {
  if (!is_valid_id(c, h, count, density) || !is_valid_size_code(n)) {
    std::printf("create_d88_sectors: illegal parameter\n");
    return nullptr;
  }
  d88_sector* sectors = allocate_sectors(count);
  if (sectors == nullptr) return nullptr;
  return fill_sectors(sectors, c, h, nullptr, first_r, nullptr, n, count, density);
}

d88_sector* create_d88_custom_sectors(uint8_t c, uint8_t h, const uint8_t* r_list,
                                      const uint8_t* n_list, int32_t count, uint8_t density) {
  // A null `n_list` makes `valid` false first, so the loop never reads it. `r_list` may be null,
  // and its values are not checked.
  bool valid = is_valid_id(c, h, count, density) && n_list != nullptr;
  for (int32_t i = 0; valid && i < count; ++i)
    valid = is_valid_size_code(n_list[i]);
  if (!valid) {
    std::printf("create_d88_custom_sectors: illegal parameter\n");
    return nullptr;
  }
  d88_sector* sectors = allocate_sectors(count);
  if (sectors == nullptr) return nullptr;
  // With no `r_list` the records are numbered from 1. The size code 0 is only a filler, as
  // `n_list` is known to be there.
  return fill_sectors(sectors, c, h, r_list, 1, n_list, 0, count, density);
}

d88_disk* create_d88_disk(const char* name, int32_t format_index) {
  if (format_index < 0 || format_index >= d88_format_count) {
    std::printf("create_d88_disk: illegal parameter\n");
    return nullptr;
  }
  const d88_disk_format& format = d88_disk_formats[format_index];
  d88_disk* disk = static_cast<d88_disk*>(std::calloc(1, sizeof(d88_disk)));
  if (disk == nullptr) {
    std::printf("memory exhaust!\n");
    return nullptr;
  }
  if (make_d88_tracks(disk) == nullptr) {
    std::free(disk);
    return nullptr;
  }
  set_disk_name(disk, name);
  disk->media_type = format.media_type;
  // Counts tracks across both loops, heads varying fastest: with two heads, cylinder 3 head 1 is
  // slot 7.
  int32_t slot = 0;
  for (int32_t cylinder = 0; cylinder < format.cylinders; ++cylinder) {
    for (int32_t head = 0; head < format.heads; ++head, ++slot) {
      d88_track& track = disk->tracks[slot];
      track.sectors = create_d88_sectors(
          static_cast<uint8_t>(cylinder), static_cast<uint8_t>(format.head_id_base + head),
          format.first_r, format.n, format.sectors_per_track, format.density);
      if (track.sectors == nullptr) {
        std::printf("create sector error\n");
        free_d88_disk(disk, true);
        return nullptr;
      }
      // Set only once the sectors exist, so a failed track is given no count here.
      track.sector_count = format.sectors_per_track;
    }
  }
  // The exceptions touch one sector after the uniform fill: records 10 to 18 become 1, 11 to 18,
  // or the first head ID 0x80 becomes 0 while the rest of the track keeps 0x80.
  if (format.track0 == track0_rule::r_is_1) disk->tracks[0].sectors[0].r = 1;
  if (format.track0 == track0_rule::h_is_0) disk->tracks[0].sectors[0].h = 0;
  // Taken last, because the size is worked out from the disk as filled.
  disk->disk_size = get_d88_disk_size(disk);
  return disk;
}
