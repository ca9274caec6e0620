// The one record of a chosen file that the page words: what the file is,
// which tool the page suggests, each tool's verdict with the lines its
// steps print, every disk of a D88 image. It is made by the tools' own
// steps (web/entry.cpp) and written as a JSON text.
#pragma once

#include <cstdint>

#include "common/common.h"

// ---- the text ----------------------------------------------------------

// A JSON text being written; a failed growth fails every later write.
struct json_text {
  char* data;
  int32_t size;
  int32_t room;
  bool failed;
};

// Appends bytes as they are (punctuation, names of fields with their quotes).
void add_json_raw(json_text* text, const char* raw);
// Appends `value` as a JSON string: quoted, with '"', '\' and control bytes escaped.
void add_json_string(json_text* text, const char* value);
// Appends `size` bytes as a string of their hex digits.
void add_json_hex(json_text* text, const uint8_t* bytes, int32_t size);
void add_json_number(json_text* text, int64_t value);
// Appends another text whole.
void add_json_text(json_text* text, const json_text* other);
// The text made, NUL-terminated, as a new text (released with free()); none
// after "ERROR: memory exhausted!". The record is released either way.
char* finish_json_text(json_text* text);
void release_json_text(json_text* text);

// ---- what the file is ----------------------------------------------------

// Archive types known by their first bytes (the signatures in record.cpp).
enum web_archive : int32_t {
  web_archive_none = -1,
  web_archive_zip,
  web_archive_lzh,
  web_archive_7z,
  web_archive_rar,
  web_archive_gzip,  // a compressed file rather than an archive
};
// The archive type of a file whose first `size` bytes are `head`.
web_archive identify_archive(const uint8_t* head, int32_t size);
// The archive's name ("zip", "lzh", "7z", "rar", "gzip"), or none.
const char* name_archive(web_archive archive);

// A verdict as the page words it: a tool's verdict, or too_large where the
// run would correct the records but the writer refuses the output.
enum web_verdict : int32_t {
  web_verdict_corrects,
  web_verdict_corrected,
  web_verdict_no_status,
  web_verdict_unreadable,
  web_verdict_too_large,
};
web_verdict web_verdict_of(tool_verdict verdict, bool output_refused);
// "corrects", "corrected", "no_status", "unreadable" or "too_large".
const char* name_web_verdict(web_verdict verdict);

// What one way of reading the file found: a tool on the file as it is, or
// tesmar on the disk a DIM image holds.
struct web_finding {
  bool reads;      // brovik read a disk or more; tesmar opened a volume
  bool corrects;   // a verdict that the run corrects (too large or not)
  bool corrected;  // a verdict that the records are corrected already
};
void note_web_verdict(web_finding* finding, web_verdict verdict);

enum web_file_kind : int32_t {
  web_file_empty,
  web_file_archive,  // an archive that may hold an image: to be extracted first
  web_file_d88,
  web_file_xdf,
  web_file_dim,
  web_file_other,
};
// "empty", "archive", "d88", "xdf", "dim" or "other".
const char* name_file_kind(web_file_kind kind);

// Everything the file's kind is told from.
struct web_file_facts {
  int64_t size;
  web_archive archive;
  bool dim_header;  // it begins with the text of a DIM header
  bool xdf_size;    // a size of tesmar's images
  web_finding brovik;
  web_finding tesmar;  // on the file as it is
  web_finding dim;     // tesmar on the DIM's disk, where it holds one
};
// What the file is: the tools' verdicts first (a file that a tool finds the
// records in is that tool's image, whatever its first bytes or size say),
// then its first bytes (an archive, a DIM header), then what reads it.
web_file_kind identify_file(const web_file_facts* facts);
// The tool the page suggests for a file of that kind: the one whose verdict
// corrects where both read it.
const char* suggest_tool(const web_file_facts* facts, web_file_kind kind);
