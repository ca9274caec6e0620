// The disks of a D88 image and the state of their status data, as the page
// lists them before a run, and brovik's runs on the image read for the list.
#pragma once

#include <cstdint>

#include "common/common.h"
#include "d88/d88.h"
#include "tools/brovik/brovik.h"

// Where the status data of a disk or an image stands.
enum status_state : int32_t {
  status_state_correctable,  // the values as the game shipped them
  status_state_corrected,    // the values as the tools leave them
  status_state_none,         // no status data, or other values
};

// The state of a status buffer, from the tools' own rule: the buffer is
// left as it was. Lines the rule prints go to standard output.
status_state check_status_buffer(const uint8_t* buffer, int32_t size, const status_layout* layout);
// The state of one disk's status sectors, from brovik's own correction run
// on the disk in memory; the disk is left as it was.
status_state check_d88_disk(d88_disk* disk);

// A first line "SIZE<LF>", the bytes brovik writes for the image, then one
// line per disk, "INDEX<TAB>MEDIA<TAB>STATE<TAB>NAME<LF>": the 0-based index
// in decimal, the media type's name ("2D", "2DD", "2HD", else "type 0xNN"),
// the state ("correctable", "corrected" or "none") and the name's bytes up
// to its first zero, each control byte (below 0x20, and 0x7F) as '?', other
// bytes as stored (Shift JIS for the reader to decode). A new text released
// with free(), or none after "ERROR: memory exhausted!". The disks are left
// as they were.
char* list_d88_disks(d88_image* image);
// run_brovik_on_image, the image left as it was read, so that every run on
// it starts from the same image: the exit status.
int32_t run_brovik_on_held_image(const brovik_settings* settings, d88_image* image);
// The steps the page takes on a D88 image (the writer, the reader, the disk
// list, brovik's run) once, on a blank disk holding the status data as the
// game ships it, in two files that are removed after: an engine that
// compiles a module's code on its first call then has it compiled before a
// player's file comes. Lines go to standard output.
void warm_up_d88_steps(const char* image_path, const char* output_path);
// The state of the game file's status data in an XDF image, from tesmar's
// own steps on the volume in memory (correctable only when the corrected
// file goes back), or -1 after the volume's lines when the file or the
// volume does not read. Nothing is written.
int32_t check_xdf_image(const char* path);
