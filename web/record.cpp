// The record's JSON text, the words of its facts and the rule that tells
// what a chosen file is.
#include "web/record.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// A record's text starts with room for a small image's record.
constexpr int32_t first_room = 4096;

// Indexed directly by the enum's value, so the words must stand in the order of web_verdict.
constexpr const char* verdict_names[] = {"corrects", "corrected", "no_status", "unreadable",
                                         "too_large"};
// Checks the count alone: two words in swapped places would still compile. It also relies on
// web_verdict_too_large staying the last enumerator.
static_assert(std::size(verdict_names) == web_verdict_too_large + 1, "a word for every verdict");

constexpr const char* file_kind_names[] = {"empty", "archive", "d88", "xdf", "dim", "other"};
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
// Both lookups below go through these rows, so an archive type missing here is neither recognised
// nor named.
constexpr archive_signature archive_signatures[] = {
    {web_archive_zip, "zip", 0, 4, "PK\x03\x04"},
    {web_archive_lzh, "lzh", 2, 5, "-lh?-"},
    {web_archive_7z, "7z", 0, 6, "7z\xBC\xAF\x27\x1C"},
    {web_archive_rar, "rar", 0, 6, "Rar!\x1A\x07"},
    {web_archive_gzip, "gzip", 0, 3, "\x1F\x8B\x08"},
};

bool has_signature(const uint8_t* head, int32_t size, const archive_signature& s) {
  // Keeps the loop inside `head`: the lzh row needs 2 + 5 = 7 bytes, so a file of 6 bytes can't
  // match it.
  if (s.offset + s.length > size) return false;
  for (int32_t i = 0; i < s.length; ++i) {
    // Where char is signed, a pattern byte such as 0xBC is negative and would never equal the
    // unsigned byte of the file without this cast.
    const uint8_t expected = static_cast<uint8_t>(s.pattern[i]);
    if (expected != static_cast<uint8_t>(any_byte) && head[s.offset + i] != expected) return false;
  }
  return true;
}

// Room for `more` bytes and the final NUL: true, or false with the text failed.
bool reserve(json_text* text, int64_t more) {
  if (text->failed) return false;
  // Summed in 64 bits, so that a text near the int32_t limit can't wrap to a small need.
  const int64_t need = int64_t{text->size} + more + 1;
  if (need <= text->room) return true;
  int64_t room = text->room > 0 ? text->room : first_room;
  while (room < need)
    room *= 2;
  // Room doubles from 4096, so the largest that passes is 2^30 bytes; the next doubling, 2^31, no
  // longer fits `room` and counts as a failed allocation.
  char* data = room > INT32_MAX
                   ? nullptr
                   : static_cast<char*>(std::realloc(text->data, static_cast<size_t>(room)));
  if (data == nullptr) {
    // A failed realloc leaves the old block alone, so text->data still owns it until
    // release_json_text.
    text->failed = true;
    return false;
  }
  text->data = data;
  text->room = static_cast<int32_t>(room);
  return true;
}

// After a failure this does nothing, so callers can append a whole record and learn of it once,
// from finish_json_text.
void add_bytes(json_text* text, const char* bytes, size_t count) {
  if (!reserve(text, static_cast<int64_t>(count))) return;
  std::memcpy(text->data + text->size, bytes, count);
  text->size += static_cast<int32_t>(count);
}

// The escape of a byte a JSON string cannot hold as it is, or none.
void add_escaped(json_text* text, uint8_t byte) {
  char escape[8] = {};
  if (byte == '"' || byte == '\\') {
    std::snprintf(escape, sizeof escape, "\\%c", byte);
  } else {
    std::snprintf(escape, sizeof escape, "\\u%04x", byte);
  }
  add_bytes(text, escape, std::strlen(escape));
}

}  // namespace

void add_json_raw(json_text* text, const char* raw) {
  add_bytes(text, raw, std::strlen(raw));
}

void add_json_string(json_text* text, const char* value) {
  add_bytes(text, "\"", 1);
  for (const char* p = value; *p != '\0'; ++p) {
    const uint8_t byte = static_cast<uint8_t>(*p);
    // Compared unsigned, so bytes from 0x80 up are not taken for control bytes. They are copied as
    // they are: the value must already be in the encoding the JSON text is to have.
    if (byte < 0x20 || byte == '"' || byte == '\\') {
      add_escaped(text, byte);
    } else {
      add_bytes(text, p, 1);
    }
  }
  add_bytes(text, "\"", 1);
}

void add_json_hex(json_text* text, const uint8_t* bytes, int32_t size) {
  static const char digits[] = "0123456789ABCDEF";
  add_bytes(text, "\"", 1);
  for (int32_t i = 0; i < size; ++i) {
    const char pair[2] = {digits[bytes[i] >> 4], digits[bytes[i] & 0x0F]};
    add_bytes(text, pair, 2);
  }
  add_bytes(text, "\"", 1);
}

void add_json_number(json_text* text, int64_t value) {
  char digits[24] = {};
  std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(value));
  add_json_raw(text, digits);
}

void add_json_text(json_text* text, const json_text* other) {
  // A part that failed is incomplete, so the text that takes it in fails too.
  if (other->failed) text->failed = true;
  if (other->size > 0) add_bytes(text, other->data, static_cast<size_t>(other->size));
}

char* finish_json_text(json_text* text) {
  char* data = nullptr;
  // Asking for 0 more bytes still reserves the NUL's place, so an empty text becomes an allocated
  // "" rather than none.
  if (reserve(text, 0)) {
    text->data[text->size] = '\0';
    data = text->data;
    // The caller owns the block from here; without this the release below would free it.
    text->data = nullptr;
  } else {
    std::printf("ERROR: memory exhausted!\n");
  }
  release_json_text(text);
  return data;
}

void release_json_text(json_text* text) {
  std::free(text->data);
  *text = json_text{};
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

web_verdict web_verdict_of(tool_verdict verdict, bool output_refused) {
  switch (verdict) {
    case tool_verdict_corrects:
      // A refused output matters only here, as the other verdicts leave nothing to correct.
      return output_refused ? web_verdict_too_large : web_verdict_corrects;
    case tool_verdict_corrected:
      return web_verdict_corrected;
    case tool_verdict_no_status:
      return web_verdict_no_status;
    case tool_verdict_unreadable:
      break;
  }
  return web_verdict_unreadable;
}

const char* name_web_verdict(web_verdict verdict) {
  return verdict_names[verdict];
}

// Flags are only set, never cleared, so one finding can gather the verdicts of several calls.
// `reads` is left to the caller.
void note_web_verdict(web_finding* finding, web_verdict verdict) {
  if (verdict == web_verdict_corrects || verdict == web_verdict_too_large) finding->corrects = true;
  if (verdict == web_verdict_corrected) finding->corrected = true;
}

const char* name_file_kind(web_file_kind kind) {
  return file_kind_names[kind];
}

web_file_kind identify_file(const web_file_facts* f) {
  if (f->size == 0) return web_file_empty;
  // The records found, to correct or corrected already: the tool's image.
  // Where both tools find them, the file's size tells.
  if (f->dim.corrects || (!f->tesmar.corrects && !f->brovik.corrects && f->dim.corrected)) {
    return web_file_dim;
  }
  // A tool that corrects outranks one that finds the records corrected already: with brovik
  // correcting and tesmar at corrected, only brovik owns the file. Both own it when both correct,
  // or when both find it corrected.
  const bool tesmar_owns = f->tesmar.corrects || (!f->brovik.corrects && f->tesmar.corrected);
  const bool brovik_owns = f->brovik.corrects || (!f->tesmar.corrects && f->brovik.corrected);
  if (tesmar_owns && (!brovik_owns || f->xdf_size)) return web_file_xdf;
  if (brovik_owns) return web_file_d88;
  // No tool finds them: the first bytes, then what reads the file.
  if (f->archive != web_archive_none) return web_file_archive;
  if (f->dim_header) return web_file_dim;
  // A file that both tools read goes to tesmar only if it has the size of one of its images.
  if (f->tesmar.reads && (f->xdf_size || !f->brovik.reads)) return web_file_xdf;
  if (f->brovik.reads) return web_file_d88;
  return web_file_other;
}

const char* suggest_tool(const web_file_facts* facts, web_file_kind kind) {
  // Empty files and archives fall to brovik, whatever their size.
  const bool tesmar =
      kind == web_file_xdf || kind == web_file_dim || (kind == web_file_other && facts->xdf_size);
  return tesmar ? "tesmar" : "brovik";
}
