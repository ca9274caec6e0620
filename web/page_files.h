// The page's files: one folder in the module's memory, holding the file the
// player chose and what the tools write beside it. The tools reach it
// through their own table of file operations (system_file_ops), as they
// reach a folder on disk; the page's entry reaches it through these.
#pragma once

#include <cstdint>

// A file of the page's folder, as the entry sees it.
struct page_file_bytes {
  const uint8_t* data;
  int32_t size;
};

// Empties the folder and makes room for the chosen file's `size` bytes (0
// or more), to be filled before it is named: the room, or none after
// "ERROR: memory exhausted!" with the folder empty. Every write of a file
// tells the worker the end it has reached (the module's `wrote`).
uint8_t* make_page_input(int32_t size);
// Names the chosen file (a name without a folder, the name the tools are
// given): 0, or -1 when there is none or the name cannot be a file's.
int32_t name_page_input(const char* name);
// The bytes of the file `name` (as the tools name it), or none.
page_file_bytes find_page_file(const char* name);
// The chosen file's bytes before it is named, or none.
page_file_bytes find_page_input();
// Gives the file `name` these bytes (from malloc, taken over) in place of
// its own: 0, or -1 when there is no such file, with `data` released.
int32_t replace_page_file(const char* name, uint8_t* data, int32_t size);
// Removes the file `name`, if there is one.
void remove_page_file(const char* name);
// Releases every file of the folder.
void empty_page_folder();
