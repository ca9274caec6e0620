// What the common files need from the system they run on beyond the file
// operations table; the platform files are the only code that knows which
// system that is.
#pragma once

// True for a character that ends the directory part of a path.
bool is_path_separator(char c);
