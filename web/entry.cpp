// The page's way into the tools: the chosen file put into the page's folder,
// one record of it made by the tools' own steps (each tool loads it once and
// checks what it holds), and a tool's run on what was loaded, with the same
// arguments, lines and output as the command-line programs. A DIM image is
// turned into the XDF image of its disk for tesmar, and tesmar's output
// back into a DIM, as bytes.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "common/common.h"
#include "d88/d88.h"
#include "dim/dim.h"
#include "tools/brovik/brovik.h"
#include "tools/tesmar/tesmar.h"
#include "web/archive.h"
#include "web/page_files.h"
#include "web/record.h"
#include "xdf/xdf.h"

// The worker's function that takes the lines printed since the group before
// as the next group: the record names lines by their group.
EM_JS(void, end_line_group, (), { Module["endLineGroup"](); });

namespace {

// Index texts run from "-2147483648" to "4294967295".
constexpr int32_t index_text_size = 16;
// The most line groups one check of a way of reading the file has: its
// load and its check (a DIM: its conversion too).
constexpr int32_t max_groups = 3;

// What was loaded from the chosen file, for the runs: the module's one open
// file, as the page gives each instance one file.
struct opened_file {
  char* input;   // the path the tools are given
  char* output;  // the path their runs write
  d88_image image;
  bool image_read;
  xdf_volume volume;
  bool volume_loaded;
  bool through_dim;  // the volume is the disk of a DIM image: its output goes back into it
  bool archive;      // the file is an archive, whose entries the page takes out of its bytes
  int32_t groups;    // line groups ended so far
};

opened_file opened = {};

// The lines printed since the last group, ended as a group: its number.
int32_t close_group() {
  std::fflush(stdout);
  end_line_group();
  return opened.groups++;
}

// brovik's settings from `brovik -i INDEX [-o OUTPUT --overwrite] INPUT`
// (no output: those of a check or a read): 0, or -1 after the parser's lines.
int32_t parse_brovik_settings(int32_t disk_index, const char* output, brovik_settings* settings) {
  char index[index_text_size];
  std::snprintf(index, sizeof index, "%d", disk_index);
  const char* with_output[] = {"brovik", "-i", index, "-o", output, "--overwrite", opened.input};
  const char* without[] = {"brovik", "-i", index, opened.input};
  return output != nullptr
             ? parse_brovik_arguments(static_cast<int32_t>(std::size(with_output)), with_output,
                                      settings)
             : parse_brovik_arguments(static_cast<int32_t>(std::size(without)), without, settings);
}

// tesmar's settings from `tesmar [-o OUTPUT --overwrite] INPUT`: 0, or -1.
int32_t parse_tesmar_settings(const char* output, tesmar_settings* settings) {
  const char* with_output[] = {"tesmar", "-o", output, "--overwrite", opened.input};
  const char* without[] = {"tesmar", opened.input};
  return output != nullptr
             ? parse_tesmar_arguments(static_cast<int32_t>(std::size(with_output)), with_output,
                                      settings)
             : parse_tesmar_arguments(static_cast<int32_t>(std::size(without)), without, settings);
}

char* copy_text(const char* text) {
  const size_t length = std::strlen(text);
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

// The path the tools are given for a file of this name: a name that begins
// with '-' would read as an option, so it is given in the current folder.
char* path_of_name(const char* name) {
  if (name[0] != '-') return copy_text(name);
  const size_t length = std::strlen(name);
  char* path = static_cast<char*>(std::malloc(length + 3));
  if (path != nullptr) {
    std::memcpy(path, "./", 2);
    std::memcpy(path + 2, name, length + 1);
  }
  return path;
}

void close_opened() {
  free_d88_image(&opened.image, false);
  free_xdf_volume(&opened.volume, false);
  std::free(opened.input);
  std::free(opened.output);
  opened = opened_file{};
}

void add_groups(json_text* text, const int32_t* groups, int32_t count) {
  add_json_raw(text, "[");
  for (int32_t i = 0; i < count; ++i) {
    if (i > 0) add_json_raw(text, ",");
    add_json_number(text, groups[i]);
  }
  add_json_raw(text, "]");
}

// A verdict and its lines: "verdict":"...","lines":[...].
void add_verdict(json_text* text, web_verdict verdict, const int32_t* groups, int32_t count) {
  add_json_raw(text, "\"verdict\":");
  add_json_string(text, name_web_verdict(verdict));
  add_json_raw(text, ",\"lines\":");
  add_groups(text, groups, count);
}

// ---- brovik ------------------------------------------------------------

// brovik's part of the record: its read, then the check of every disk it
// read; the image is held for the runs.
void check_brovik(json_text* text, web_finding* finding) {
  brovik_settings settings = {};
  int32_t count = -1;
  if (parse_brovik_settings(0, nullptr, &settings) == 0) {
    count = read_brovik_input(&settings, &opened.image);
  }
  opened.image_read = count >= 0;
  const int32_t read = close_group();
  finding->reads = count > 0;
  // The writer refuses an image whose records pass what it can write.
  const bool refused = count >= 0 && get_d88_image_size(&opened.image) < 0;
  json_text disks = {};
  web_verdict first = web_verdict_unreadable;
  int32_t first_groups[2] = {read, read};
  int32_t first_count = 1;
  int32_t chosen = -1;
  web_verdict chosen_verdict = web_verdict_unreadable;
  int32_t index = 0;
  for (const d88_disk* disk = opened.image.first; disk != nullptr && index < count;
       disk = disk->next, ++index) {
    parse_brovik_settings(index, nullptr, &settings);
    const web_verdict verdict =
        web_verdict_of(check_brovik_disk(&settings, &opened.image), refused);
    const int32_t groups[2] = {read, close_group()};
    note_web_verdict(finding, verdict);
    add_json_raw(&disks, index > 0 ? ",{\"index\":" : "{\"index\":");
    add_json_number(&disks, index);
    add_json_raw(&disks, ",\"media\":");
    add_json_string(&disks, get_d88_media_name(disk).text);
    const d88_shown_name name = get_d88_shown_name(disk);
    add_json_raw(&disks, ",\"name\":");
    add_json_hex(&disks, reinterpret_cast<const uint8_t*>(name.text),
                 static_cast<int32_t>(std::strlen(name.text)));
    add_json_raw(&disks, ",");
    add_verdict(&disks, verdict, groups, 2);
    add_json_raw(&disks, "}");
    if (index == 0) {
      first = verdict;
      first_groups[1] = groups[1];
      first_count = 2;
    }
    // The page chooses the first disk the run corrects, else the first
    // corrected already, else the first.
    const bool better =
        chosen < 0 || (verdict == web_verdict_corrects && chosen_verdict != web_verdict_corrects) ||
        (verdict == web_verdict_corrected && chosen_verdict != web_verdict_corrects &&
         chosen_verdict != web_verdict_corrected);
    if (better) {
      chosen = index;
      chosen_verdict = verdict;
    }
  }
  if (count == 0) {
    // No disk to list: the run's check of disk 0 says so.
    first = web_verdict_of(check_brovik_disk(&settings, &opened.image), refused);
    first_groups[1] = close_group();
    first_count = 2;
  }
  add_json_raw(text, "\"brovik\":{");
  add_verdict(text, first, first_groups, first_count);
  add_json_raw(text, ",\"read_lines\":");
  add_groups(text, &read, 1);
  add_json_raw(text, ",\"disk\":");
  if (chosen < 0) {
    add_json_raw(text, "null");
  } else {
    add_json_number(text, chosen);
  }
  // What the run writes, for the bar of a long run.
  add_json_raw(text, ",\"output_size\":");
  add_json_number(text, count >= 0 ? get_d88_image_size(&opened.image) : -1);
  add_json_raw(text, ",\"disks\":[");
  add_json_text(text, &disks);
  add_json_raw(text, "]}");
  release_json_text(&disks);
}

// ---- tesmar ------------------------------------------------------------

// One way tesmar reads the file: what it found, and its lines.
struct tesmar_check {
  web_verdict verdict;
  int32_t groups[max_groups];
  int32_t count;
  int32_t read_count;  // the groups before the run's own lines
};

// tesmar's check of a volume the load took (0) or not (-1): the verdict
// and its groups after those of the load, already in `check`.
void check_volume(int32_t loaded, const tesmar_settings* settings, const xdf_volume* volume,
                  tesmar_check* check, web_finding* finding) {
  check->read_count = check->count;
  check->verdict = web_verdict_unreadable;
  if (loaded == 0) {
    check->verdict = web_verdict_of(check_tesmar_volume(settings, volume), false);
    check->groups[check->count++] = close_group();
    finding->reads = true;
  }
  note_web_verdict(finding, check->verdict);
}

// tesmar on the file as it is.
void check_tesmar_file(xdf_volume* volume, tesmar_check* check, web_finding* finding) {
  tesmar_settings settings = {};
  const int32_t loaded =
      parse_tesmar_settings(nullptr, &settings) == 0 ? load_tesmar_input(&settings, volume) : -1;
  check->groups[check->count++] = close_group();
  check_volume(loaded, &settings, volume, check, finding);
}

// tesmar on the XDF image of the disk a DIM image holds, after the DIM's
// conversion; `converted` tells whether it held one.
void check_tesmar_dim(page_file_bytes dim, xdf_volume* volume, tesmar_check* check,
                      web_finding* finding, bool* converted) {
  uint8_t* image = nullptr;
  int32_t size = 0;
  *converted = read_xdf_image_from_dim(opened.input, dim.data, dim.size, &image, &size) == 0;
  check->groups[check->count++] = close_group();
  tesmar_settings settings = {};
  int32_t loaded = -1;
  if (*converted && parse_tesmar_settings(nullptr, &settings) == 0) {
    loaded = load_tesmar_bytes(&settings, image, size, volume);
    check->groups[check->count++] = close_group();
  } else {
    std::free(image);
  }
  check_volume(loaded, &settings, volume, check, finding);
}

void add_tesmar(json_text* text, const tesmar_check* check, const xdf_volume* volume) {
  add_json_raw(text, "\"tesmar\":{");
  add_verdict(text, check->verdict, check->groups, check->count);
  add_json_raw(text, ",\"output_size\":");
  add_json_number(text, volume->image != nullptr ? volume->file_size : -1);
  add_json_raw(text, ",\"read_lines\":");
  add_groups(text, check->groups, check->read_count);
  add_json_raw(text, "}");
}

// The DIM header's facts: its media type's name and whether it names the
// disk of tesmar's images.
void add_dim(json_text* text, page_file_bytes file, bool converted, const tesmar_check* check) {
  const uint8_t type = file.data[dim_media_type_at];
  const dim_media* media = find_dim_media(type);
  char name[16] = {};
  if (media != nullptr) {
    std::snprintf(name, sizeof name, "%s", media->name);
  } else {
    std::snprintf(name, sizeof name, "type 0x%02X", type);
  }
  dim_header named = {};
  named.media = media;
  add_json_raw(text, "{\"media\":");
  add_json_string(text, name);
  add_json_raw(text,
               is_dim_of_xdf_disk(&named) == 1 ? ",\"xdf_disk\":true" : ",\"xdf_disk\":false");
  add_json_raw(text,
               converted ? ",\"converted\":true,\"lines\":" : ",\"converted\":false,\"lines\":");
  add_groups(text, check->groups, 1);
  add_json_raw(text, "}");
}

// ---- archives ------------------------------------------------------------

constexpr const char* method_names[] = {"stored", "deflated", "gzip", "other"};
static_assert(std::size(method_names) == archive_other + 1, "a word for every method");

void add_entry(json_text* text, const archive_entry& entry) {
  add_json_raw(text, "{\"name\":");
  add_json_string(text, entry.name);
  add_json_raw(text, ",\"method\":");
  add_json_string(text, method_names[entry.method]);
  add_json_raw(text, ",\"offset\":");
  add_json_number(text, entry.offset);
  add_json_raw(text, ",\"kept_size\":");
  add_json_number(text, entry.kept_size);
  add_json_raw(text, ",\"size\":");
  add_json_number(text, entry.size);
  add_json_raw(text, ",\"crc\":");
  add_json_number(text, entry.crc);
  add_json_raw(text, "}");
}

// Which entries the page takes out: the one disk image the archive holds
// (by its name, else its one file), to take at once; several, to choose
// from; none where the browser cannot undo how it is kept.
void add_choice(json_text* text, const archive_entry* entries, int32_t count) {
  int32_t images = 0;
  for (int32_t i = 0; i < count; ++i)
    images += entries[i].image ? 1 : 0;
  add_json_raw(text, ",\"choices\":[");
  int32_t listed = 0;
  for (int32_t i = 0; i < count; ++i) {
    const bool candidate = images > 0 ? entries[i].image : count == 1;
    if (!candidate || entries[i].method == archive_other) continue;
    if (listed++ > 0) add_json_raw(text, ",");
    add_json_number(text, i);
  }
  add_json_raw(text, "]");
}

// The entries of an archive the page can take an image out of (a ZIP file,
// a gzip file): "entries":[...],"choices":[...], or "entries":null.
void add_entries(json_text* text, page_file_bytes file, web_archive archive) {
  archive_entry entries[max_archive_entries] = {};
  int32_t count = -1;
  if (archive == web_archive_zip) count = list_zip_entries(file.data, file.size, entries);
  if (archive == web_archive_gzip)
    count = list_gzip_entry(file.data, file.size, opened.input, entries);
  add_json_raw(text, ",\"entries\":");
  if (count < 0) {
    add_json_raw(text, "null");
    return;
  }
  add_json_raw(text, "[");
  for (int32_t i = 0; i < count; ++i) {
    if (i > 0) add_json_raw(text, ",");
    add_entry(text, entries[i]);
  }
  add_json_raw(text, "]");
  add_choice(text, entries, count);
}

// ---- the record ----------------------------------------------------------

// The record of the file opened, its loads held for the runs.
char* make_record(page_file_bytes file) {
  web_file_facts facts = {};
  facts.size = file.size;
  facts.archive = identify_archive(file.data, file.size);
  facts.dim_header = is_dim_header(file.data, file.size) == 1;
  facts.xdf_size = is_xdf_image_size(file.size) == 1;
  json_text text = {};
  add_json_raw(&text, "{");
  check_brovik(&text, &facts.brovik);
  tesmar_check as_it_is = {};
  check_tesmar_file(&opened.volume, &as_it_is, &facts.tesmar);
  tesmar_check in_dim = {};
  xdf_volume dim_volume = {};
  bool converted = false;
  if (facts.dim_header) check_tesmar_dim(file, &dim_volume, &in_dim, &facts.dim, &converted);
  const web_file_kind kind = identify_file(&facts);
  opened.archive = kind == web_file_archive;
  // A DIM image's runs are tesmar's on its disk.
  if (kind == web_file_dim && converted) {
    free_xdf_volume(&opened.volume, false);
    opened.volume = dim_volume;
    opened.through_dim = true;
  } else {
    free_xdf_volume(&dim_volume, false);
  }
  opened.volume_loaded = opened.volume.image != nullptr;
  add_json_raw(&text, ",");
  add_tesmar(&text, opened.through_dim ? &in_dim : &as_it_is, &opened.volume);
  add_json_raw(&text, ",\"dim\":");
  if (facts.dim_header) {
    add_dim(&text, file, converted, &in_dim);
  } else {
    add_json_raw(&text, "null");
  }
  add_json_raw(&text, ",\"size\":");
  add_json_number(&text, file.size);
  add_json_raw(&text, ",\"kind\":");
  add_json_string(&text, name_file_kind(kind));
  add_json_raw(&text, ",\"tool\":");
  add_json_string(&text, suggest_tool(&facts, kind));
  add_json_raw(&text, ",\"archive\":");
  if (kind == web_file_archive) {
    add_json_string(&text, name_archive(facts.archive));
    add_entries(&text, file, facts.archive);
  } else {
    add_json_raw(&text, "null");
  }
  // The download's name: the output's own, without the folder a name
  // beginning with '-' is given in.
  add_json_raw(&text, ",\"output_name\":");
  add_json_string(&text, opened.output + (std::strncmp(opened.input, "./", 2) == 0 ? 2 : 0));
  add_json_raw(&text, "}");
  return finish_json_text(&text);
}

// The output of a run of tesmar on a DIM image's disk put back into the
// DIM: 0, or -1 after the DIM library's line with the output gone.
int32_t wrap_output_in_dim() {
  const page_file_bytes dim = find_page_file(opened.input);
  const page_file_bytes xdf = find_page_file(opened.output);
  uint8_t* wrapped = nullptr;
  int32_t size = 0;
  if (write_dim_with_xdf_image(opened.input, dim.data, dim.size, xdf.data, xdf.size, &wrapped,
                               &size) != 0) {
    remove_page_file(opened.output);
    return -1;
  }
  return replace_page_file(opened.output, wrapped, size);
}

}  // namespace

extern "C" {

// Room for the chosen file's bytes, which the worker puts there: the room,
// or none after "ERROR: memory exhausted!". Whatever was open goes.
EMSCRIPTEN_KEEPALIVE uint8_t* web_take_input(int32_t size) {
  close_opened();
  uint8_t* room = make_page_input(size);
  std::fflush(stdout);
  return room;
}

// The record of the file just put in, named `name`, as a JSON text
// (released with web_free), or none.
EMSCRIPTEN_KEEPALIVE char* web_open(const char* name) {
  close_opened();
  opened.input = path_of_name(name);
  if (opened.input != nullptr) opened.output = make_output_filename(opened.input);
  char* record = nullptr;
  if (opened.output != nullptr && name_page_input(opened.input) == 0) {
    record = make_record(find_page_file(opened.input));
  }
  // The file's bytes stay until the next input: a DIM's make its output, an
  // archive's give its entries, and the page compares every file's with the
  // file read again before it shows a run's answer.
  std::fflush(stdout);
  return record;
}

// `brovik -i DISK -o OUTPUT --overwrite INPUT` or `tesmar -o OUTPUT
// --overwrite INPUT` on what web_open loaded, without the load: the exit
// status, after the lines the run prints after its load.
EMSCRIPTEN_KEEPALIVE int32_t web_run(const char* tool, int32_t disk_index) {
  int32_t status = 1;
  if (opened.output == nullptr) return status;
  if (std::strcmp(tool, "brovik") == 0 && opened.image_read) {
    brovik_settings settings = {};
    if (parse_brovik_settings(disk_index, opened.output, &settings) == 0) {
      status = run_brovik_on_image(&settings, &opened.image);
    }
  } else if (std::strcmp(tool, "tesmar") == 0 && opened.volume_loaded) {
    tesmar_settings settings = {};
    if (parse_tesmar_settings(opened.output, &settings) == 0) {
      status = run_tesmar_on_volume(&settings, &opened.volume);
    }
    if (status == 0 && opened.through_dim && wrap_output_in_dim() != 0) status = 1;
  }
  std::fflush(stdout);
  return status;
}

// The bytes the last run wrote: where they are, and how many.
EMSCRIPTEN_KEEPALIVE const uint8_t* web_output_data() {
  return opened.output == nullptr ? nullptr : find_page_file(opened.output).data;
}

EMSCRIPTEN_KEEPALIVE int32_t web_output_size() {
  return opened.output == nullptr ? 0 : find_page_file(opened.output).size;
}

// Releases the file, what was loaded from it and what the runs wrote.
EMSCRIPTEN_KEEPALIVE void web_close() {
  close_opened();
  empty_page_folder();
}

// The CRC-32 of the file put in and not yet opened, to hold against what
// the archive it came from says.
EMSCRIPTEN_KEEPALIVE uint32_t web_input_crc32() {
  const page_file_bytes input = find_page_input();
  return compute_crc32(input.data, input.size);
}

EMSCRIPTEN_KEEPALIVE void web_free(void* p) {
  std::free(p);
}

}  // extern "C"
