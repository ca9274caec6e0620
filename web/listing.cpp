// The disk list of a D88 image and the state of the status data, from the
// tools' own reader, volume code and correction, and brovik's run on an
// image read once for all of them.
#include "web/listing.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "d88/d88.h"
#include "d88/layout.h"
#include "tools/brovik/brovik.h"
#include "tools/tesmar/tesmar.h"
#include "xdf/xdf.h"

namespace {

// Names of the media types, in the order of media_type_values.
constexpr const char* media_names[] = {"2D", "2DD", "2HD"};
static_assert(std::size(media_names) == std::size(media_type_values),
              "a name for every media type");
constexpr const char* state_names[] = {"correctable", "corrected", "none"};
constexpr int32_t name_field_size = 17;
// Index (11), media (9), state (11), name (17), three tabs and the line end, with room.
constexpr int32_t line_room = 64;
// The size line: up to 11 characters and the line end.
constexpr int32_t size_line_room = 16;
constexpr int32_t status_buffer_bytes = 2 * brovik_status_sector_bytes;
constexpr int32_t ignore_case = 1;

// Writes the media type's name into `out` (room for 10 characters and a zero).
void format_media(uint8_t code, char* out, size_t room) {
  for (size_t k = 0; k < std::size(media_type_values); ++k) {
    if (media_type_values[k] == code) {
      std::snprintf(out, room, "%s", media_names[k]);
      return;
    }
  }
  std::snprintf(out, room, "type 0x%02X", code);
}

// Exchanges the two values of every record, as a correction does, without
// looking at them.
void exchange_status_values(uint8_t* buffer, const status_layout* layout) {
  const int32_t size = layout->value_size;
  for (int32_t i = 0; i < status_record_count; ++i) {
    uint8_t* first = buffer + layout->first + i * layout->stride + size;
    uint8_t value[4];
    std::memcpy(value, first, static_cast<size_t>(size));
    std::memmove(first, first + size, static_cast<size_t>(size));
    std::memcpy(first + size, value, static_cast<size_t>(size));
  }
}

// The two status sectors' bytes into `buffer`: 0, or -1 when one is missing
// or short.
int32_t copy_status_sectors(d88_disk* disk, uint8_t* buffer) {
  for (int32_t k = 0; k < 2; ++k) {
    const brovik_sector_id& id = brovik_status_sectors[k];
    const d88_sector* sector = find_d88_sector(disk, id.c, id.h, id.r);
    if (sector == nullptr || sector->data == nullptr ||
        sector->data_size < brovik_status_sector_bytes) {
      return -1;
    }
    std::memcpy(buffer + k * brovik_status_sector_bytes, sector->data, brovik_status_sector_bytes);
  }
  return 0;
}

// Writes the buffer's bytes into the two status sectors where they are
// present and full: what copy_status_sectors took from the same disk, say.
void put_status_sectors(d88_disk* disk, const uint8_t* buffer) {
  for (int32_t k = 0; k < 2; ++k) {
    const brovik_sector_id& id = brovik_status_sectors[k];
    d88_sector* sector = find_d88_sector(disk, id.c, id.h, id.r);
    if (sector != nullptr && sector->data != nullptr &&
        sector->data_size >= brovik_status_sector_bytes) {
      std::memcpy(sector->data, buffer + k * brovik_status_sector_bytes,
                  brovik_status_sector_bytes);
    }
  }
}

// The values of every record as the game ships them, into `buffer`.
void put_shipped_values(uint8_t* buffer, const status_layout* layout) {
  for (int32_t i = 0; i < status_record_count; ++i) {
    for (int32_t v = 0; v < 3; ++v) {
      uint8_t* at = buffer + layout->first + i * layout->stride + v * layout->value_size;
      if (layout->value_size == 4) {
        put_be32(at, expected_status[i][v]);
      } else {
        *at = expected_status[i][v];
      }
    }
  }
}

// Appends one disk's line at `out`, which has `line_room` bytes; the
// position after it.
char* append_disk_line(char* out, int32_t index, d88_disk* disk) {
  char media[12];
  format_media(disk->media_type, media, sizeof media);
  const d88_shown_name name = get_d88_shown_name(disk);
  const status_state state = check_d88_disk(disk);
  constexpr int32_t head_room = line_room - name_field_size - 1;
  const int32_t head =
      std::snprintf(out, head_room, "%d\t%s\t%s\t", index, media, state_names[state]);
  out += head < head_room ? head : head_room - 1;
  const size_t length = std::strlen(name.text);
  std::memcpy(out, name.text, length);
  out += length;
  *out++ = '\n';
  return out;
}

}  // namespace

status_state check_status_buffer(const uint8_t* buffer, int32_t size, const status_layout* layout) {
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
  if (copy == nullptr) {
    std::printf("ERROR: memory exhausted!\n");
    return status_state_none;
  }
  std::memcpy(copy, buffer, static_cast<size_t>(size));
  status_state state = status_state_none;
  if (correct_status_records(copy, layout) == 0) {
    state = status_state_correctable;
  } else {
    std::memcpy(copy, buffer, static_cast<size_t>(size));
    exchange_status_values(copy, layout);
    if (correct_status_records(copy, layout) == 0) state = status_state_corrected;
  }
  std::free(copy);
  return state;
}

status_state check_d88_disk(d88_disk* disk) {
  // Without both sectors the correction fails as well.
  uint8_t as_read[status_buffer_bytes] = {};
  if (copy_status_sectors(disk, as_read) != 0) return status_state_none;
  if (modify_status_data(disk) == 0) {
    put_status_sectors(disk, as_read);
    return status_state_correctable;
  }
  return check_status_buffer(as_read, status_buffer_bytes, &brovik_status_layout) ==
                 status_state_corrected
             ? status_state_corrected
             : status_state_none;
}

char* list_d88_disks(d88_image* image) {
  const size_t count = static_cast<size_t>(image->count > 0 ? image->count : 0);
  char* text = static_cast<char*>(std::malloc(size_line_room + count * line_room + 1));
  if (text == nullptr) {
    std::printf("ERROR: memory exhausted!\n");
    return nullptr;
  }
  char* out = text + std::snprintf(text, size_line_room, "%d\n", get_d88_image_size(image));
  int32_t index = 0;
  for (d88_disk* disk = image->first; disk != nullptr && index < image->count; disk = disk->next) {
    out = append_disk_line(out, index++, disk);
  }
  *out = '\0';
  return text;
}

int32_t run_brovik_on_held_image(const brovik_settings* settings, d88_image* image) {
  d88_disk* disk = find_d88_disk(image, settings->disk_index);
  uint8_t as_read[status_buffer_bytes] = {};
  const bool kept = disk != nullptr && copy_status_sectors(disk, as_read) == 0;
  const int32_t status = run_brovik_on_image(settings, image);
  if (kept) put_status_sectors(disk, as_read);
  return status;
}

int32_t check_xdf_image(const char* path) {
  xdf_volume volume = {};
  // Zeroed, so that a file shorter than the records reads as other values.
  uint8_t* buffer = static_cast<uint8_t*>(std::calloc(tesmar_status_file_size, 1));
  int32_t state = -1;
  if (buffer == nullptr) {
    std::printf("ERROR: memory exhausted!\n");
  } else if (open_xdf_volume(&volume, path, 0) == 0 &&
             read_file_from_volume(&volume, tesmar_status_file, buffer, tesmar_status_file_size,
                                   ignore_case) == 0) {
    state = check_status_buffer(buffer, tesmar_status_file_size, &tesmar_status_layout);
    // The corrected file goes back into the volume in memory, as tesmar's
    // run puts it, which fails for a game file of another size.
    if (state == status_state_correctable &&
        (correct_status_records(buffer, &tesmar_status_layout) != 0 ||
         write_file_to_volume(&volume, tesmar_status_file, buffer, tesmar_status_file_size,
                              ignore_case) != 0)) {
      state = status_state_none;
    }
  }
  std::free(buffer);
  free_xdf_volume(&volume, false);
  return state;
}

void warm_up_d88_steps(const char* image_path, const char* output_path) {
  d88_image blank = {};
  blank.first = create_d88_disk("", 0);
  blank.count = blank.first != nullptr ? 1 : 0;
  uint8_t values[status_buffer_bytes] = {};
  if (blank.count == 1 && copy_status_sectors(blank.first, values) == 0) {
    put_shipped_values(values, &brovik_status_layout);
    put_status_sectors(blank.first, values);
  }
  if (blank.count == 1 && write_d88_image_to_file(&blank, image_path) == 0) {
    d88_image image = {};
    if (read_d88_image_from_file(&image, image_path) >= 0) {
      std::free(list_d88_disks(&image));
      const brovik_settings settings = {
          .input_path = image_path, .disk_index = 0, .output_path = output_path, .overwrite = true};
      run_brovik_on_held_image(&settings, &image);
    }
    free_d88_image(&image, false);
  }
  free_d88_image(&blank, false);
  std::remove(image_path);
  std::remove(output_path);
}
