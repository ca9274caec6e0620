// The disks of a D88 image as the page lists them.
#pragma once

#include <cstdint>

#include "d88/d88.h"

// One line per disk, "INDEX<TAB>MEDIA<TAB>NAME<LF>": the 0-based index in
// decimal, the media type's name ("2D", "2DD", "2HD", else "type 0xNN") and
// the name's bytes up to its first zero, each control byte (below 0x20, and
// 0x7F) as '?', other bytes as stored (Shift JIS for the reader to decode).
// A new text released with free(), or none after the reader's lines or
// "ERROR: memory exhausted!".
char* list_d88_disks(const char* path);
// The same for an image already read.
char* format_d88_disk_list(const d88_image* image);
