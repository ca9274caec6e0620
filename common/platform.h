// What the common files need from the system they run on; the platform
// files are the only code that knows which system that is.
#pragma once

#include <cstdint>
#include <cstdio>

// True for a character that ends the directory part of a path.
bool is_path_separator(char c);

// Opens a file for binary reading, or none; none as well for a directory,
// which `out_is_directory` then tells.
FILE* open_file_for_reading(const char* path, bool* out_is_directory);
// The position in an open file, 64 bits wide, or -1.
int64_t tell_file(FILE* file);
