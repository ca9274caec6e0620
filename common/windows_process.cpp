// A tool's process on Windows: binary standard streams, UTF-8 output in the
// console for as long as the tool runs, and a console window of its own
// held open until its lines are read.
#include <windows.h>  // before the other system headers, which need its types

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>

#include "common/common.h"
#include "common/windows_platform.h"

void prepare_tool_process() {
  // Lines end in "\n" alone, as on other systems, and UTF-8 paths show as
  // they are in a console. Every byte of an answer counts, as on other
  // systems: in text mode a Ctrl-Z (0x1A) would end the input. The
  // console's own code page comes back when the tool ends, however it ends.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
  const UINT own_code_page = GetConsoleOutputCP();
  guard_tool_process(own_code_page == CP_UTF8 ? 0 : own_code_page);
  if (own_code_page != 0) SetConsoleOutputCP(CP_UTF8);
}

namespace {

// A console handle is one whose console mode can be read.
bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// A program started from Explorer, or given a file dropped on it, gets a
// console window of its own that closes the moment the program ends, before
// anyone has read its lines: such a run waits for Enter first. The wait
// reads the console itself, so what the tool's own reads left unread (the
// end of the line that answered "overwrite ?") does not end it.
void hold_own_console_window() {
  static const char prompt[] = "Press Enter to close this window.\n";
  constexpr DWORD typed_size = 64;
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD attached[2] = {};
  const DWORD processes = GetConsoleProcessList(attached, 2);
  if (!should_wait_before_closing(processes, is_console(GetStdHandle(STD_OUTPUT_HANDLE)),
                                  is_console(input))) {
    return;
  }
  std::fputs(prompt, stdout);
  std::fflush(stdout);
  FlushConsoleInputBuffer(input);
  wchar_t typed[typed_size] = {};
  DWORD count = 0;
  while (ReadConsoleW(input, typed, typed_size, &count, nullptr) && count > 0) {
    if (std::wmemchr(typed, L'\r', count) != nullptr ||
        std::wmemchr(typed, L'\n', count) != nullptr) {
      return;
    }
  }
}

}  // namespace

void finish_tool_process() {
  std::fflush(stdout);
  release_tool_interrupts();
  hold_own_console_window();
}
