// The disk list of a D88 image, the words of the page's facts, what kind of
// file was chosen, and the page's warm-up of the tools' steps.
#include "web/listing.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "d88/d88.h"
#include "tools/brovik/brovik.h"

namespace {

// Index (11), media (11), name (17), two tabs and the line end, with room.
constexpr int32_t line_room = 48;
// The size line: up to 11 characters and the line end.
constexpr int32_t size_line_room = 16;

// The words of tool_verdict, in its order.
constexpr const char* verdict_names[] = {"corrects", "corrected", "no_status", "unreadable"};
static_assert(std::size(verdict_names) == tool_verdict_unreadable + 1, "a word for every verdict");

constexpr const char* file_kind_names[] = {"empty", "archive", "d88", "xdf", "other"};
static_assert(std::size(file_kind_names) == web_file_other + 1, "a word for every kind");

// An archive's first bytes: `length` bytes at `offset`, where a '?' of the
// pattern stands for any byte.
struct archive_signature {
  web_archive archive;
  const char* name;
  int32_t offset;
  int32_t length;
  const char* pattern;
};
constexpr char any_byte = '?';
constexpr archive_signature archive_signatures[] = {
    {web_archive_zip, "zip", 0, 4, "PK\x03\x04"},
    {web_archive_lzh, "lzh", 2, 5, "-lh?-"},
    {web_archive_7z, "7z", 0, 6, "7z\xBC\xAF\x27\x1C"},
    {web_archive_rar, "rar", 0, 6, "Rar!\x1A\x07"},
};

bool has_signature(const uint8_t* head, int32_t size, const archive_signature& s) {
  if (s.offset + s.length > size) return false;
  for (int32_t i = 0; i < s.length; ++i) {
    const uint8_t expected = static_cast<uint8_t>(s.pattern[i]);
    if (expected != static_cast<uint8_t>(any_byte) && head[s.offset + i] != expected) return false;
  }
  return true;
}

// Appends one disk's line at `out`, which has `line_room` bytes; the
// position after it.
char* append_disk_line(char* out, int32_t index, const d88_disk* disk) {
  const d88_media_name media = get_d88_media_name(disk);
  const d88_shown_name name = get_d88_shown_name(disk);
  const int32_t written =
      std::snprintf(out, line_room, "%d\t%s\t%s\n", index, media.text, name.text);
  return out + (written < line_room ? written : line_room - 1);
}

}  // namespace

char* list_d88_disks(const d88_image* image) {
  const size_t count = static_cast<size_t>(image->count > 0 ? image->count : 0);
  char* text = static_cast<char*>(std::malloc(size_line_room + count * line_room + 1));
  if (text == nullptr) {
    std::printf("ERROR: memory exhausted!\n");
    return nullptr;
  }
  char* out = text + std::snprintf(text, size_line_room, "%d\n", get_d88_image_size(image));
  int32_t index = 0;
  for (const d88_disk* disk = image->first; disk != nullptr && index < image->count;
       disk = disk->next) {
    out = append_disk_line(out, index++, disk);
  }
  *out = '\0';
  return text;
}

const char* name_tool_verdict(tool_verdict verdict) {
  return verdict_names[verdict];
}

web_archive identify_archive(const uint8_t* head, int32_t size) {
  for (const archive_signature& s : archive_signatures) {
    if (has_signature(head, size, s)) return s.archive;
  }
  return web_archive_none;
}

const char* name_archive(web_archive archive) {
  for (const archive_signature& s : archive_signatures) {
    if (s.archive == archive) return s.name;
  }
  return nullptr;
}

web_file_kind identify_file(int64_t size, web_archive archive, int32_t d88_disks, bool xdf_opens,
                            bool xdf_size) {
  if (size == 0) return web_file_empty;
  if (archive != web_archive_none) return web_file_archive;
  if (xdf_size && xdf_opens) return web_file_xdf;
  if (d88_disks > 0) return web_file_d88;
  if (xdf_opens) return web_file_xdf;
  return web_file_other;
}

const char* name_file_kind(web_file_kind kind) {
  return file_kind_names[kind];
}

void warm_up_d88_steps(const char* image_path, const char* output_path) {
  d88_image blank = {};
  blank.first = create_d88_disk("", 0);
  blank.count = blank.first != nullptr ? 1 : 0;
  if (blank.count == 1 && write_d88_image_to_file(&blank, image_path) == 0) {
    const brovik_settings settings = {
        .input_path = image_path, .disk_index = 0, .output_path = output_path, .overwrite = true};
    d88_image image = {};
    if (read_brovik_input(&settings, &image) >= 0) {
      std::free(list_d88_disks(&image));
      check_brovik_disk(&settings, &image);
      // A blank disk holds no status data: its run stops before the write,
      // which is warmed up on its own.
      run_brovik_on_image(&settings, &image);
      write_d88_image_to_file(&image, output_path);
    }
    free_d88_image(&image, false);
  }
  free_d88_image(&blank, false);
  std::remove(image_path);
  std::remove(output_path);
}
