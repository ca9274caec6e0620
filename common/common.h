// Shared support of both tools: byte order, console helpers, the status
// correction rule and the file access that the image libraries build on.
#pragma once

#include <cstdint>

// ---- byte order --------------------------------------------------------
// None of these checks bounds: the caller guarantees that the bytes exist.

// Two bytes, low first: 0 to 65535.
int32_t get_le16(const uint8_t* p);
// Four bytes, low first, as a signed 32-bit value.
int32_t get_le32(const uint8_t* p);
// Stores the low 16 bits, low byte first; returns the position after them.
uint8_t* put_le16(uint8_t* p, int32_t value);
// Stores the 32 bits, low byte first; returns the position after them.
uint8_t* put_le32(uint8_t* p, int32_t value);
// Four bytes, high first, as a signed 32-bit value.
int32_t get_be32(const uint8_t* p);
// Stores the 32 bits, high byte first.
void put_be32(uint8_t* p, int32_t value);

// ---- console -----------------------------------------------------------

// The input name with ".NEW" inserted before the extension of its last path
// component; a new text the caller releases with free(), or none.
char* make_output_filename(const char* input);
// Asks until a Y or N arrives: 1 for yes, 0 for no (also at the end of input).
int32_t ask_yes_no(const char* question);
// 0 when the output may be written: forced, nothing there yet, or the user
// agrees after "already exists"; -1 after "aborted!".
int32_t confirm_overwrite(const char* output_path, bool forced);

// ---- status correction -------------------------------------------------

// Values the eight character records hold before correction: first
// attribute, dexterity, intelligence.
inline constexpr int32_t status_record_count = 8;
extern const uint8_t expected_status[status_record_count][3];

struct status_layout {
  int32_t first;       // byte position of record 0
  int32_t stride;      // bytes from one record to the next
  int32_t value_size;  // 1 (a byte) or 4 (32-bit big-endian)
};

// Verifies every record, exchanging dexterity and intelligence as it goes:
// 0, or -1 at the first mismatch (earlier records are already changed).
// The buffer holds first + 7 * stride + 3 * value_size bytes.
int32_t correct_status_records(uint8_t* buffer, const status_layout* layout);

// ---- files -------------------------------------------------------------

// The lines a library prints when loading a whole file fails, as formats
// given the path (which `memory` does not show).
struct file_read_messages {
  const char* open;
  const char* seek_end;
  const char* seek_set;
  const char* memory;
  const char* read;
};

// Loads the whole file with one read: 0 with a new buffer (released with
// free()) and its size, or -1 after printing one of the messages.
int32_t read_whole_file(const char* path, const file_read_messages* messages, uint8_t** out_data,
                        int32_t* out_size);

// Replaces the file at `path` with `size` bytes: they go to a new file in the
// same directory, reach the disk, and only then take the place of the old
// one. A symbolic link keeps pointing at the new file; a replaced file keeps
// its permission bits. 0, or -1 after "open error '%s'" or "write error '%s'"
// with the path as given, the old file unchanged and no new file left.
int32_t write_file_replacing(const char* path, const uint8_t* data, int32_t size);

// Asks the system to back a large buffer that is about to be filled with
// as few pages as it can; a hint only.
void advise_large_buffer(void* buffer, int64_t size);

// 1 when something (a file, a directory) exists at `path`, else 0.
int32_t path_exists(const char* path);

// The command line as UTF-8 texts: `argv` itself where the system passes
// them so, else a new copy; none after "ERROR: memory exhausted!".
char** get_tool_arguments(int argc, char** argv);
// Releases what get_tool_arguments made; `argv` itself is left alone.
void release_tool_arguments(char** arguments, char** argv);

// Sets up a tool's process: a file size limit shows as a write error
// instead of ending the program (so that a failed write is cleaned up), and
// memory is kept for reuse within the run.
void prepare_tool_process();
