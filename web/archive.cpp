// The directory of a ZIP file and the header of a gzip file, read for the
// entries they hold. Every offset and length is taken from the file and
// checked against the bytes there before it is used.
//
// ZIP: the end record is the last 22 bytes, or ends a comment of up to
// 65,535 bytes after them; it names the central directory, one record an
// entry, each naming its local header, after which the entry's bytes lie.
//   end record                central record            local header
//   0x00 4 "PK\5\6"           0x00 4 "PK\1\2"           0x00 4 "PK\3\4"
//   0x04 2 this disk          0x08 2 flags (bit 0: encrypted)
//   0x06 2 the directory's    0x0A 2 method             0x1A 2 name length
//   0x0A 2 entries            0x10 4 CRC-32             0x1C 2 extra length
//   0x0C 4 directory size     0x14 4 kept size          0x1E   name, extra, bytes
//   0x10 4 directory offset   0x18 4 size
//   0x14 2 comment length     0x1C 2 name length
//                             0x1E 2 extra length
//                             0x20 2 comment length
//                             0x2A 4 local header offset
//                             0x2E   name, extra, comment
// gzip: 0x1F 0x8B, method 8, flags, time (4), extra flags, system; then,
// by the flags, an extra field (2-byte length), a name and a comment (each
// ending in a zero byte) and a header CRC (2); the stream; its CRC-32 and
// size (4 each) last.
#include "web/archive.h"

#include <cstdint>
#include <cstring>

#include "common/common.h"

namespace {

constexpr uint8_t end_signature[] = {'P', 'K', 5, 6};
constexpr uint8_t central_signature[] = {'P', 'K', 1, 2};
constexpr uint8_t local_signature[] = {'P', 'K', 3, 4};
constexpr int32_t end_size = 22;
constexpr int32_t max_comment = 65535;
constexpr int32_t end_disk_at = 0x04, end_directory_disk_at = 0x06, end_entries_at = 0x0A,
                  end_directory_size_at = 0x0C, end_directory_at = 0x10;
constexpr int32_t central_size = 0x2E;
constexpr int32_t central_flags_at = 0x08, central_method_at = 0x0A, central_crc_at = 0x10,
                  central_kept_at = 0x14, central_size_at = 0x18, central_name_length_at = 0x1C,
                  central_extra_length_at = 0x1E, central_comment_length_at = 0x20,
                  central_local_at = 0x2A;
constexpr int32_t local_size = 0x1E;
constexpr int32_t local_name_length_at = 0x1A, local_extra_length_at = 0x1C;
constexpr int32_t flag_encrypted = 0x0001;
constexpr int32_t method_stored = 0, method_deflated = 8;
// A size of all ones says that the real one is in a ZIP64 field, which the
// page does not read.
constexpr int64_t zip64_marker = 0xFFFFFFFF;

constexpr uint8_t gzip_magic[] = {0x1F, 0x8B, 8};
constexpr int32_t gzip_header_size = 10;
constexpr int32_t gzip_flags_at = 3;
constexpr int32_t gzip_header_crc = 0x02, gzip_extra = 0x04, gzip_name = 0x08, gzip_comment = 0x10;
constexpr int32_t gzip_trailer_size = 8;
constexpr char gzip_suffix[] = ".gz";

// The endings of a disk image's name that the page takes.
constexpr const char* image_endings[] = {".d88", ".xdf", ".hdm", ".dim"};

constexpr uint32_t crc32_polynomial = 0xEDB88320u;

struct crc32_table {
  uint32_t entries[256];
};

constexpr crc32_table make_crc32_table() {
  crc32_table table = {};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int32_t k = 0; k < 8; ++k)
      c = (c & 1) != 0 ? crc32_polynomial ^ (c >> 1) : c >> 1;
    table.entries[n] = c;
  }
  return table;
}
constexpr crc32_table crc32_entries = make_crc32_table();

uint32_t get_le32_unsigned(const uint8_t* p) {
  return static_cast<uint32_t>(get_le32(p));
}

bool has_bytes(const uint8_t* at, const uint8_t* expected, size_t count) {
  return std::memcmp(at, expected, count) == 0;
}

bool ends_with_any_case(const char* name, const char* ending) {
  const size_t length = std::strlen(name);
  const size_t tail = std::strlen(ending);
  if (length <= tail) return false;
  for (size_t i = 0; i < tail; ++i) {
    char c = name[length - tail + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != ending[i]) return false;
  }
  return true;
}

bool names_an_image(const char* name) {
  for (const char* ending : image_endings) {
    if (ends_with_any_case(name, ending)) return true;
  }
  return false;
}

// The entry's name from `length` bytes of a path: its last part, cut to fit.
void take_name(archive_entry* entry, const uint8_t* path, int64_t length) {
  int64_t start = 0;
  for (int64_t i = 0; i < length; ++i) {
    if (path[i] == '/' || path[i] == '\\') start = i + 1;
  }
  int64_t count = length - start;
  if (count > static_cast<int64_t>(sizeof entry->name) - 1) count = sizeof entry->name - 1;
  std::memcpy(entry->name, path + start, static_cast<size_t>(count));
  entry->name[count] = '\0';
  entry->image = names_an_image(entry->name);
}

// The end record's position, or -1.
int64_t find_end_record(const uint8_t* data, int64_t size) {
  const int64_t lowest = size - end_size - max_comment > 0 ? size - end_size - max_comment : 0;
  for (int64_t at = size - end_size; at >= lowest; --at) {
    if (has_bytes(data + at, end_signature, sizeof end_signature) &&
        at + end_size + get_le16(data + at + 0x14) == size) {
      return at;
    }
  }
  return -1;
}

// Where the bytes of the entry whose local header is at `local` begin, from
// its own header: the position, or -1.
int64_t find_entry_bytes(const uint8_t* data, int64_t size, int64_t local) {
  if (local < 0 || local + local_size > size) return -1;
  if (!has_bytes(data + local, local_signature, sizeof local_signature)) return -1;
  return local + local_size + get_le16(data + local + local_name_length_at) +
         get_le16(data + local + local_extra_length_at);
}

// The central record at `at` as an entry: the record's length, or -1; a
// folder's record is read but gives no entry (`*is_file` false).
int64_t read_central_record(const uint8_t* data, int64_t size, int64_t at, archive_entry* entry,
                            bool* is_file) {
  if (at + central_size > size || !has_bytes(data + at, central_signature, 4)) return -1;
  const uint8_t* r = data + at;
  const int64_t name_length = get_le16(r + central_name_length_at);
  const int64_t length = central_size + name_length + get_le16(r + central_extra_length_at) +
                         get_le16(r + central_comment_length_at);
  if (at + length > size) return -1;
  const uint8_t* name = r + central_size;
  *is_file = name_length > 0 && name[name_length - 1] != '/' && name[name_length - 1] != '\\';
  if (!*is_file) return length;
  *entry = archive_entry{};
  take_name(entry, name, name_length);
  const int32_t method = get_le16(r + central_method_at);
  entry->method = (get_le16(r + central_flags_at) & flag_encrypted) != 0 ? archive_other
                  : method == method_stored                              ? archive_stored
                  : method == method_deflated                            ? archive_deflated
                                                                         : archive_other;
  entry->crc = get_le32_unsigned(r + central_crc_at);
  entry->kept_size = get_le32_unsigned(r + central_kept_at);
  entry->size = get_le32_unsigned(r + central_size_at);
  const int64_t local = get_le32_unsigned(r + central_local_at);
  if (entry->kept_size == zip64_marker || entry->size == zip64_marker || local == zip64_marker) {
    return -1;
  }
  entry->offset = find_entry_bytes(data, size, local);
  if (entry->offset < 0 || entry->offset + entry->kept_size > size) return -1;
  return length;
}

}  // namespace

int32_t list_zip_entries(const uint8_t* data, int64_t size, archive_entry* out) {
  if (data == nullptr || size < end_size) return -1;
  const int64_t end = find_end_record(data, size);
  if (end < 0 || get_le16(data + end + end_disk_at) != 0 ||
      get_le16(data + end + end_directory_disk_at) != 0) {
    return -1;
  }
  const int32_t records = get_le16(data + end + end_entries_at);
  const int64_t directory = get_le32_unsigned(data + end + end_directory_at);
  if (directory + get_le32_unsigned(data + end + end_directory_size_at) > end) return -1;
  int32_t count = 0;
  int64_t at = directory;
  for (int32_t i = 0; i < records; ++i) {
    archive_entry entry = {};
    bool is_file = false;
    const int64_t length = read_central_record(data, end, at, &entry, &is_file);
    if (length < 0) return -1;
    at += length;
    if (is_file && count < max_archive_entries) out[count++] = entry;
  }
  return count;
}

int32_t list_gzip_entry(const uint8_t* data, int64_t size, const char* file_name,
                        archive_entry* out) {
  if (data == nullptr || size < gzip_header_size + gzip_trailer_size ||
      !has_bytes(data, gzip_magic, sizeof gzip_magic)) {
    return -1;
  }
  const int32_t flags = data[gzip_flags_at];
  int64_t at = gzip_header_size;
  if ((flags & gzip_extra) != 0) at = at + 2 <= size ? at + 2 + get_le16(data + at) : size;
  int64_t name_at = -1;
  int64_t name_length = 0;
  constexpr int32_t text_fields[] = {gzip_name, gzip_comment};
  for (const int32_t field : text_fields) {
    if ((flags & field) == 0) continue;
    const int64_t start = at;
    while (at < size && data[at] != 0)
      ++at;
    if (field == gzip_name) {
      name_at = start;
      name_length = at - start;
    }
    ++at;  // the zero byte
  }
  if ((flags & gzip_header_crc) != 0) at += 2;
  if (at + gzip_trailer_size > size) return -1;
  *out = archive_entry{};
  // A kept name of plain ASCII, else the file's own without ".gz".
  bool ascii = name_at >= 0 && name_length > 0;
  for (int64_t i = 0; ascii && i < name_length; ++i)
    ascii = data[name_at + i] < 0x80;
  if (ascii) {
    take_name(out, data + name_at, name_length);
  } else {
    const int64_t length = static_cast<int64_t>(std::strlen(file_name));
    const bool suffix = ends_with_any_case(file_name, gzip_suffix);
    take_name(out, reinterpret_cast<const uint8_t*>(file_name),
              suffix ? length - static_cast<int64_t>(sizeof gzip_suffix - 1) : length);
  }
  if (out->name[0] == '\0') {
    take_name(out, reinterpret_cast<const uint8_t*>(file_name),
              static_cast<int64_t>(std::strlen(file_name)));
  }
  out->method = archive_gzip;
  out->offset = 0;
  out->kept_size = size;
  out->crc = get_le32_unsigned(data + size - gzip_trailer_size);
  out->size = -1;  // the trailer keeps it modulo 2^32 only
  return 1;
}

uint32_t compute_crc32(const uint8_t* data, int64_t size) {
  uint32_t c = 0xFFFFFFFFu;
  for (int64_t i = 0; i < size; ++i)
    c = crc32_entries.entries[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}
