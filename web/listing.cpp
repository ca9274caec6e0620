// The disk list of a D88 image, from the tools' own reader.
#include "web/listing.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "d88/d88.h"

namespace {

struct media_name {
  uint8_t code;
  const char* name;
};

constexpr media_name media_names[] = {{0x00, "2D"}, {0x10, "2DD"}, {0x20, "2HD"}};
constexpr int32_t name_field_size = 17;
// Index (11), media (9), name (17), two tabs and the line end, with room.
constexpr int32_t line_room = 48;

// Writes the media type's name into `out` (room for 10 characters and a zero).
void format_media(uint8_t code, char* out, size_t room) {
  for (const media_name& m : media_names) {
    if (m.code == code) {
      std::snprintf(out, room, "%s", m.name);
      return;
    }
  }
  std::snprintf(out, room, "type 0x%02X", code);
}

// Appends one disk's line at `out`, which has `line_room` bytes; the
// position after it.
char* append_disk_line(char* out, int32_t index, const d88_disk* disk) {
  char media[12];
  format_media(disk->media_type, media, sizeof media);
  constexpr int32_t head_room = line_room - name_field_size - 1;
  const int32_t head = std::snprintf(out, head_room, "%d\t%s\t", index, media);
  out += head < head_room ? head : head_room - 1;
  const d88_shown_name name = get_d88_shown_name(disk);
  const size_t length = std::strlen(name.text);
  std::memcpy(out, name.text, length);
  out += length;
  *out++ = '\n';
  return out;
}

}  // namespace

char* format_d88_disk_list(const d88_image* image) {
  const size_t room = static_cast<size_t>(image->count > 0 ? image->count : 0) * line_room + 1;
  char* text = static_cast<char*>(std::malloc(room));
  if (text == nullptr) {
    std::printf("ERROR: memory exhausted!\n");
    return nullptr;
  }
  char* out = text;
  int32_t index = 0;
  for (const d88_disk* disk = image->first; disk != nullptr && index < image->count;
       disk = disk->next) {
    out = append_disk_line(out, index++, disk);
  }
  *out = '\0';
  return text;
}

char* list_d88_disks(const char* path) {
  d88_image image = {};
  char* text = read_d88_image_from_file(&image, path) < 0 ? nullptr : format_d88_disk_list(&image);
  free_d88_image(&image, false);
  return text;
}
