// The console guard: what Ctrl-C, Ctrl-Break or the console window closing
// does to a run that replaces a file. Before the rename the temporary file
// goes; from the rename on the event waits until the run is done.
#include <windows.h>  // before the other system headers, which need its types

#include "common/common.h"
#include "common/windows_platform.h"

namespace {

// What a console event must reach: the handler runs on a thread of its own
// with no argument, so the temporary file to remove (its open handle) is the
// program's one global, with the lock that keeps the main thread's create,
// rename and end of run whole.
struct interrupt_guard {
  SRWLOCK lock;
  HANDLE temporary;  // none: nothing to remove
  bool installed;
  bool held;              // by the main thread
  bool tool_process;      // a tool finishes its run once its output is in place
  UINT output_code_page;  // what the console gets back; 0: nothing
  LONG events_waiting;    // handlers that came for the lock
};
interrupt_guard guard = {SRWLOCK_INIT, nullptr, false, false, false, 0, 0};

// How long a tool that lets a waiting event go gives it to end the process
// (it does so at once) before the tool ends by itself.
constexpr DWORD event_end_ms = 10000;

// Waits until the main thread lets go (it creates or renames the temporary
// file, or ends a run whose output is in place), removes the temporary file
// if one is watched, gives the console its code page back, and lets the
// system end the program as it would have: the file goes as the program's
// handles close. The lock stays taken, so that the main thread does nothing
// more to the files while the process ends.
BOOL WINAPI end_run_on_console_event(DWORD) {
  InterlockedIncrement(&guard.events_waiting);
  AcquireSRWLockExclusive(&guard.lock);
  if (guard.temporary != nullptr) remove_when_closed(guard.temporary);
  if (guard.output_code_page != 0) SetConsoleOutputCP(guard.output_code_page);
  return FALSE;
}

// The handler is put in place once, never while the lock is taken, and
// never taken away: the system holds its own console lock while it calls
// a handler, so a change of handlers made while a handler waits for this
// guard would wait for ever.
void install_handler() {
  if (!guard.installed) {
    guard.installed = SetConsoleCtrlHandler(end_run_on_console_event, TRUE) != 0;
  }
}

void windows_hold(void*, bool hold) {
  if (hold == guard.held) return;
  if (hold) {
    install_handler();
    AcquireSRWLockExclusive(&guard.lock);
  } else {
    ReleaseSRWLockExclusive(&guard.lock);
  }
  guard.held = hold;
}

// A tool keeps interrupts held until its last line is out.
void windows_commit_done(void*) {
  if (!guard.tool_process) windows_hold(nullptr, false);
}

// Called with the lock taken: an event meanwhile waits for it.
void windows_watch_temporary(void*, native_file, const char* name, native_file file) {
  guard.temporary = name == nullptr ? nullptr : reinterpret_cast<HANDLE>(file);
}

constexpr interrupt_ops windows_interrupt_ops = {
    .context = nullptr,
    .hold = windows_hold,
    .watch_temporary = windows_watch_temporary,
    .commit_done = windows_commit_done,
};

}  // namespace

const interrupt_ops* system_interrupt_ops() {
  return &windows_interrupt_ops;
}

void guard_tool_process(UINT output_code_page) {
  guard.tool_process = true;
  guard.output_code_page = output_code_page;
  install_handler();  // so that an event at any point gives the code page back
}

// An event that waited ends the process now, on its own thread, rather than
// the tool ending as if it had not come.
void release_tool_interrupts() {
  if (guard.output_code_page != 0) SetConsoleOutputCP(guard.output_code_page);
  windows_hold(nullptr, false);
  if (InterlockedCompareExchange(&guard.events_waiting, 0, 0) != 0) Sleep(event_end_ms);
}
