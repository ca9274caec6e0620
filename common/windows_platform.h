// What the Windows platform files share among themselves, and nothing
// else includes: UTF-8 and UTF-16 texts, the removal of an open file, and
// the console guard's part in a tool's process.
#pragma once

#include <windows.h>

// A new UTF-16 copy of a UTF-8 text (free()), or none.
wchar_t* utf16_of(const char* text);
// A new UTF-8 copy of a UTF-16 text (free()), or none.
char* utf8_of(const wchar_t* text);

// Marks the open file to go when its last handle closes, through the
// handle, so that a folder renamed or a drive letter removed meanwhile
// changes nothing: true when it is marked. A file that cannot be marked is
// cut to nothing, so that no copy of an image stays behind.
bool remove_when_closed(HANDLE file);

// Makes this a tool's process: interrupts stay held from the commit until
// release_tool_interrupts, and an interrupt that ends the run gives the
// console back `output_code_page` (0: nothing to give back).
void guard_tool_process(UINT output_code_page);
// Gives the console back its output code page, then lets go of the held
// interrupts: a pending one ends the process now.
void release_tool_interrupts();
