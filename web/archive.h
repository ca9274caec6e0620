// What a compressed file or an archive holds, for the page to take an image
// out of it: the browser inflates, the page takes the bytes as a chosen file.
#pragma once

#include <cstdint>

// How an entry's bytes are kept.
enum archive_method : int32_t {
  archive_stored,    // as they are
  archive_deflated,  // a raw deflate stream
  archive_gzip,      // the whole file is one gzip stream
  archive_other,     // a method the page cannot undo (or the entry is encrypted)
};

// One file an archive holds.
struct archive_entry {
  char name[256];  // the entry's own name, without its folders; NUL-terminated
  archive_method method;
  int64_t offset;     // where its kept bytes begin in the file
  int64_t kept_size;  // how many bytes are kept there
  int64_t size;       // its size once undone; -1 when the archive does not say
  int64_t crc;        // its CRC-32 once undone; -1 when the archive does not say
  bool image;         // its name ends as a disk image's does (.d88, .xdf, .hdm, .dim)
};

// The most entries the page lists from one archive.
inline constexpr int32_t max_archive_entries = 64;

// The file entries of a ZIP file of `size` bytes (the folders left out), up
// to max_archive_entries, into `out`: their count, or -1 when its directory
// cannot be read (damaged, cut, or a form the page does not read).
int32_t list_zip_entries(const uint8_t* data, int64_t size, archive_entry* out);
// The one entry of a gzip file named `file_name`: its name is the one the
// gzip header keeps, else the file's name without ".gz". 1, or -1 when the
// header is damaged.
int32_t list_gzip_entry(const uint8_t* data, int64_t size, const char* file_name,
                        archive_entry* out);
// The CRC-32 of `size` bytes, as ZIP and gzip keep it.
uint32_t compute_crc32(const uint8_t* data, int64_t size);
