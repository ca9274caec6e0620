// The disks of a D88 image as the page lists them, the words of the facts
// the page is given, and the steps the page runs once ahead.
#pragma once

#include <cstdint>

#include "common/common.h"
#include "d88/d88.h"

// A first line "SIZE<LF>", the bytes brovik writes for the image (-1 when
// the writer would refuse it), then one line per disk,
// "INDEX<TAB>MEDIA<TAB>NAME<LF>": the 0-based index in decimal, the media
// type's name (get_d88_media_name) and the shown name's bytes
// (get_d88_shown_name: Shift JIS for the reader to decode). A new text
// released with free(), or none after "ERROR: memory exhausted!".
char* list_d88_disks(const d88_image* image);

// The word of a verdict: "corrects", "corrected", "no_status" or "unreadable".
const char* name_tool_verdict(tool_verdict verdict);

// What a file is, for the page's first words on it.
enum web_file_kind : int32_t {
  web_file_empty,    // no bytes at all
  web_file_archive,  // an archive that may hold an image: to be extracted first
  web_file_d88,      // brovik's reader reads a disk or more from it
  web_file_xdf,      // tesmar opens it as a volume
  web_file_other,
};
// Archive types known by their first bytes (the signatures in listing.cpp).
enum web_archive : int32_t {
  web_archive_none = -1,
  web_archive_zip,
  web_archive_lzh,
  web_archive_7z,
  web_archive_rar,
};

// The bytes of a file that its archive type is told from.
inline constexpr int32_t web_archive_head_bytes = 8;
// The archive type of a file whose first `size` bytes are `head`.
web_archive identify_archive(const uint8_t* head, int32_t size);
// The archive's name ("zip", "lzh", "7z", "rar"), or none.
const char* name_archive(web_archive archive);
// What a file of `size` bytes is: empty, an archive, then an image of the
// size tesmar takes that tesmar opens (`xdf_opens`), one brovik reads disks
// from, or one tesmar opens; else other.
web_file_kind identify_file(int64_t size, web_archive archive, int32_t d88_disks, bool xdf_opens,
                            bool xdf_size);
// "empty", "archive", "d88", "xdf" or "other".
const char* name_file_kind(web_file_kind kind);

// The steps the page takes on a D88 image (the writer, brovik's read, the
// disk list, brovik's check and run) once, on a blank disk in two files that
// are removed after: an engine that compiles a module's code on its first
// call then has it compiled before a player's file comes. Lines go to
// standard output.
void warm_up_d88_steps(const char* image_path, const char* output_path);
