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
// The output path a run writes: `given`, or, when none is given, the name
// make_output_filename derives from `input`, held in `*out_derived` for the
// caller to release with free(). None after "ERROR: can't create output
// filename".
const char* choose_output_path(const char* given, const char* input, char** out_derived);
// Asks until a Y or N arrives: 1 for yes, 0 for no (also at the end of input).
int32_t ask_yes_no(const char* question);
// 0 when the output may be written: forced, nothing there yet, or the user
// agrees after "already exists"; -1 after "aborted!".
int32_t confirm_overwrite(const char* output_path, bool forced);
// True when a tool should wait for Enter before it ends: the system made its
// console window for this run alone (one process attached, as for a program
// started from Explorer or given a file dropped on it), so the window closes
// with the tool, and both output and input are that console. Started from a
// console, or with either one redirected, the tool ends at once.
bool should_wait_before_closing(uint32_t console_process_count, bool output_is_console,
                                bool input_is_console);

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

// What the records of a buffer hold, told by the same comparison as the
// correction's, with nothing printed and nothing changed.
enum status_values : int32_t {
  status_values_shipped,    // as the game ships them: correct_status_records succeeds
  status_values_corrected,  // as correct_status_records leaves them
  status_values_other,
};
status_values check_status_records(const uint8_t* buffer, const status_layout* layout);

// What a tool's run would do with an image, told by its own steps up to the
// write of the output.
enum tool_verdict : int32_t {
  tool_verdict_corrects,    // the run corrects the records and writes the output
  tool_verdict_corrected,   // the records are corrected already: the run refuses
  tool_verdict_no_status,   // no status data, or other values: the run refuses
  tool_verdict_unreadable,  // the image cannot be read
};
// correct_status_records on the buffer, with its line: corrects (the buffer
// corrected), or corrected or no_status from what the buffer held (then
// changed as correct_status_records leaves it).
tool_verdict correct_status_with_verdict(uint8_t* buffer, const status_layout* layout);

// ---- files -------------------------------------------------------------
// Every operation on a file that can fail goes through one seam, and what
// an interrupt (a signal, a console event) does to a run through another, so
// that the reads and the replacement are written once for every system and
// tests can put a fake under them. The seam is two tables, as concerns that
// change for different reasons are kept apart: the system's table of paths
// and folders (what is where, who may write it, how a file takes another's
// place), which a new platform or a replacement's rules change; and the
// table of what is done with a file once it is open (read, write, measure,
// close), which the system's table points to and which changes only with
// how a platform's handles work.

// An open file or folder: a descriptor or a system handle.
using native_file = intptr_t;

enum file_kind : int32_t {
  file_kind_missing,  // nothing there (or no folder to hold it)
  file_kind_regular,
  file_kind_directory,
  file_kind_link,   // a symbolic link (only when links are not followed)
  file_kind_other,  // a device, a fifo, a socket
};

struct file_info {
  file_kind kind;
  uint32_t mode;   // permission bits with set-id and sticky (07777); 0 where unknown
  uint32_t owner;  // user and group ids; 0 where unknown
  uint32_t group;
};

// What tells one version of a file from the next: a write, a truncation or
// a change of status moves the change time, in whatever units the system
// counts it (nanoseconds on POSIX).
struct file_version {
  int64_t size;
  int64_t changed;
};

// Results of create_temporary besides 0 and -1.
inline constexpr int32_t file_already_exists = 1;

// The operations on a file that the system's table opened (open_read,
// create_temporary), each given that table's `context` first. Unless
// noted, 0 or -1.
struct open_file_ops {
  // Reads up to `size` bytes from the current position: the number read,
  // fewer only where the file ends, or -1.
  int32_t (*read)(void* context, native_file file, uint8_t* data, int32_t size);
  // All `size` bytes.
  int32_t (*write)(void* context, native_file file, const uint8_t* data, int32_t size);
  // The written bytes reach the disk.
  int32_t (*flush)(void* context, native_file file);
  // Seeks to the end: the position there, or -1.
  int64_t (*seek_end)(void* context, native_file file);
  // Seeks back to the start.
  int32_t (*seek_start)(void* context, native_file file);
  // What the open file is now: its size and when it last changed.
  int32_t (*get_version)(void* context, native_file file, file_version* out);
  // Closes an open file.
  int32_t (*close)(void* context, native_file file);
};

// The system's operations on paths and folders, each given the table's
// `context` first, and the operations on the files it opens. Names inside a
// folder are single path components. Unless noted, 0 or -1.
struct file_ops {
  void* context;
  // What is done with a file opened here.
  const open_file_ops* files;
  // What is at `path`, its own status or, following links, that of what it names.
  // 0 (kind missing when nothing is there), or -1 when it cannot be told.
  int32_t (*get_info)(void* context, const char* path, bool follow_links, file_info* out);
  // The text a symbolic link holds, as a new text (free()), or none.
  char* (*read_link)(void* context, const char* path);
  // The effective user id of the caller; 0 where there is none.
  uint32_t (*caller_owner)(void* context);
  // `size` bytes no one can guess.
  int32_t (*random_bytes)(void* context, uint8_t* out, int32_t size);
  // 0 when the caller may write the existing file at `path`, as an open for
  // writing would judge it (a read-only file refused, root passing); else -1.
  int32_t (*may_write)(void* context, const char* path);
  // Opens a regular file for reading, without waiting for a fifo's writer;
  // -1 with `out_not_regular` set for a folder, a fifo, a socket or a device.
  int32_t (*open_read)(void* context, const char* path, native_file* out, bool* out_not_regular);
  // Opens the folder at `path` for the work beside a file in it.
  int32_t (*open_folder)(void* context, const char* path, native_file* out);
  // -1 when the system keeps `name` in `folder` (or the folder itself) from
  // being replaced although its bits allow it (append-only, immutable).
  int32_t (*check_replaceable)(void* context, native_file folder, const char* name);
  // A new file `name` in `folder` that no one else can read: 0,
  // file_already_exists, or -1.
  int32_t (*create_temporary)(void* context, native_file folder, const char* name,
                              native_file* out);
  // Gives `file` what the file `name` in `folder` has now (owner, group,
  // bits, access list), where the caller may; with nothing there, what a
  // plain create in the folder gives.
  int32_t (*copy_attributes)(void* context, native_file file, native_file folder, const char* name);
  // Moves the open `file`, named `from`, over `to` in one step.
  int32_t (*rename_over)(void* context, native_file folder, native_file file, const char* from,
                         const char* to);
  // Removes the open `file`, named `name`, through what was opened.
  int32_t (*remove_temporary)(void* context, native_file folder, const char* name,
                              native_file file);
  // Makes the entries of `folder` durable.
  int32_t (*sync_folder)(void* context, native_file folder);
  // Closes what open_folder opened.
  int32_t (*close_folder)(void* context, native_file folder);
};

// The file operations of the system the program runs on.
const file_ops* system_file_ops();

// What an interrupt does while a file is replaced. None of these can fail.
struct interrupt_ops {
  void* context;
  // While held, an interrupt waits for the release.
  void (*hold)(void* context, bool hold);
  // The temporary file an interrupt removes before it ends the process
  // (`name` none: nothing); called while interrupts are held. What is given
  // stays open and unchanged until it is replaced.
  void (*watch_temporary)(void* context, native_file folder, const char* name, native_file file);
  // The new file has taken the old one's place, with interrupts held: a
  // tool's process keeps them held until finish_tool_process, so that its
  // run ends as it succeeded; any other lets them go.
  void (*commit_done)(void* context);
};

// The interrupt operations of the system the program runs on.
const interrupt_ops* system_interrupt_ops();

// How loading a whole file ended; each library prints its own line for it.
enum file_read_result : int32_t {
  file_read_done = 0,
  file_read_open_failed,
  file_read_seek_end_failed,
  file_read_seek_set_failed,
  file_read_out_of_memory,
  // Also an empty file, no regular file (a folder, a fifo, a device), a
  // size beyond 32 bits, and a file that changed while it was read.
  file_read_read_failed,
};

// A file read from front to back in parts, each straight after the last:
// no part starts again from another place.
struct file_reading {
  const file_ops* ops;
  native_file file;
  int32_t size;          // measured at the open
  int32_t position;      // bytes read so far
  file_version version;  // at the open
};

// Opens and measures `path` into `r` (zeroed first): done, or what failed
// with nothing left open and nothing printed.
file_read_result begin_file_reading(file_reading* r, const char* path);
file_read_result begin_file_reading_using(const file_ops* ops, file_reading* r, const char* path);
// Reads the next `size` bytes: 0, or -1 when the measured size has not that
// many left or the file gave fewer (it shrank).
int32_t read_file_part(file_reading* r, uint8_t* data, int32_t size);
// Reads what is left of the measured size unseen, then closes: done when the
// file ends exactly there and has the size and change time it had at the
// open, so that every part came from one version of it; else read failed.
file_read_result end_file_reading(file_reading* r);
// Closes without those checks, once the caller has failed on its own
// account. Both leave the record zeroed; a zeroed one is left alone.
void close_file_reading(file_reading* r);
// True while the file being read has the size and change time it had at the
// open: the parts read so far came from that version, so a fault found in
// them is the file's own and not a change under the read.
bool is_file_reading_unchanged(const file_reading* r);

// The line a library prints for one way a read can fail: `before`, the
// path and `after`, or `before` alone where `after` is none.
struct file_read_line {
  const char* before;
  const char* after;
};
// Each library's wording of the failed reads.
struct file_read_texts {
  file_read_line open_failed;
  file_read_line seek_end_failed;
  file_read_line seek_set_failed;
  file_read_line out_of_memory;
  file_read_line read_failed;
};
// Prints the library's line for how a read of `path` ended (none for done).
void print_file_read_failure(file_read_result result, const char* path,
                             const file_read_texts* texts);

// Loads the whole file with one read and the checks of end_file_reading:
// done with a new buffer (released with free()) and its size, or what
// failed, with nothing printed.
file_read_result read_whole_file(const char* path, uint8_t** out_data, int32_t* out_size);
file_read_result read_whole_file_using(const file_ops* ops, const char* path, uint8_t** out_data,
                                       int32_t* out_size);

// A replacement under way: the new bytes go to a temporary file beside the
// one replaced, and take its place only when all of them are on the disk.
// Everything after the start goes through the folder opened then.
struct file_replacement {
  const file_ops* ops;
  const interrupt_ops* interrupts;
  char* path;    // as given, for the messages
  char* target;  // the file replaced, links followed
  char* name;    // the target's own name in its folder
  char* temp;    // the temporary file's name in the folder
  native_file folder;
  native_file file;
  bool folder_open;
  bool failed;  // a part could not be written
};

// Starts replacing `path`: 0, or -1 after "open error '%s'" with nothing
// created: a path that names no file (empty, or ending in a separator), an
// existing file the caller may not write, or one the system keeps as it is
// (append-only or immutable, or in such a folder). A symbolic link keeps
// pointing at the new file; a link in a sticky, world-writable folder is
// followed only when it belongs to the caller or to the folder's owner.
int32_t begin_file_replacing(file_replacement* r, const char* path);
int32_t begin_file_replacing_using(const file_ops* ops, const interrupt_ops* interrupts,
                                   file_replacement* r, const char* path);
// Appends bytes to the temporary file: 0, or -1 (nothing printed; the commit fails).
int32_t write_file_replacing_part(file_replacement* r, const uint8_t* data, int32_t size);
// Flushes, gives the replaced file's attributes as they are now, renames
// over it and makes the rename durable: 0, or -1 after "write error '%s'"
// with the old file unchanged and the temporary gone. The record is
// released either way; a released one fails without a line. The rename is
// the commit point: from it on an interrupt no longer undoes the run (see
// commit_done).
int32_t commit_file_replacing(file_replacement* r);

// Replaces the file at `path` with `size` bytes in one go, as the routines
// above do: 0, or -1 after "open error '%s'" or "write error '%s'".
int32_t write_file_replacing(const char* path, const uint8_t* data, int32_t size);
int32_t write_file_replacing_using(const file_ops* ops, const interrupt_ops* interrupts,
                                   const char* path, const uint8_t* data, int32_t size);

// 1 when something (a file, a directory) exists at `path`, else 0.
int32_t path_exists(const char* path);

// One option of a tool's command line: its names, compared whole and with
// regard to case, and what it does to the tool's run settings.
struct tool_option {
  const char* short_name;  // none for an option with only the long name
  const char* long_name;
  // For an option followed by a value, the line printed when the value is
  // missing; none for an option without one.
  const char* missing_value;
  // Applies the option with its value (none without one) to the settings:
  // 0 to go on, or -1 to stop after its own lines.
  int32_t (*apply)(void* settings, const char* value);
};
// Reads the arguments after the program name left to right: a plain one is
// the input path (`*input_path`; a second "ERROR: illegal parameter '%s'"),
// one of the options is applied, and any other beginning with '-' is
// "ERROR: unknown option '%s'". 0 to run, or -1 after a line.
int32_t parse_tool_options(int32_t argc, const char* const* argv, const tool_option* options,
                           int32_t option_count, void* settings, const char** input_path);

// The command line as UTF-8 texts: `argv` itself where the system passes
// them so, else a new copy, split by the system's own rules, whose count
// goes to `*argc` (on Windows it may differ from the split of the narrow
// command line); none after "ERROR: memory exhausted!".
char** get_tool_arguments(int* argc, char** argv);
// Releases what get_tool_arguments made; `argv` itself is left alone.
void release_tool_arguments(char** arguments, char** argv);

// Sets up a tool's process: a file size limit shows as a write error
// instead of ending the program (so that a failed write is cleaned up).
void prepare_tool_process();
// Ends a tool's run once its last line is printed: flushes standard output,
// then lets go of the interrupts held since the output took its place, so
// that a pending one ends the process only now. On Windows, a run in a
// console window of its own then waits for Enter (should_wait_before_closing).
void finish_tool_process();
