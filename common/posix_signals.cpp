// The signal guard of POSIX systems: while a file is replaced, a signal that
// would end the program removes the temporary file first; from the rename
// on it waits until the run has ended.
//
// Interrupts are held (blocked) around each step of a replacement that
// changes what the handler must know, and from the rename until the tool's
// last line. The fault signals (SIGSEGV, SIGBUS, ...) cannot be blocked in
// the same way: a fault of the program's own while its signal is blocked
// ends the program at once, with no handler to remove the file. So they stay
// unblocked, and while interrupts are held their handler decides
// (waits_for_release):
// - a fault signal that another process sent, or one that does not come
//   again when the program goes on (SIGTRAP, SIGSYS), waits: the handler
//   keeps it and returns, the call it interrupted goes on, and it is
//   raised at the release (release_interrupts);
// - a fault that repeats when resumed (the faulting instruction runs again)
//   waits once; when it comes again while the first waits, the program
//   cannot go on, and it ends at once.
// A signal that does not wait removes the watched temporary file, if any,
// and ends the program as the signal's default action would.
#include <unistd.h>

#include <atomic>
#include <csignal>

#include "common/common.h"
#include "common/posix_signals.h"

namespace {

// Signals whose default action is not to end the program, and those that
// cannot be caught; every other one removes the temporary file first.
constexpr int lasting_signals[] = {SIGKILL, SIGSTOP, SIGCHLD, SIGCONT, SIGTSTP,
                                   SIGTTIN, SIGTTOU, SIGURG,  SIGWINCH};
// Signals of the program's own faults: never blocked.
constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
// Those whose faulting instruction runs again after the handler.
constexpr int repeating_faults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// What the handler reads and writes: a handler gets no argument of the
// program's, so the temporary file to remove (its name in the folder
// opened for it) is kept here.
struct handler_state {
  std::atomic<const char*> temporary;  // none: nothing to remove
  std::atomic<int> folder;             // where `temporary` is
  std::atomic<bool> held;
  std::atomic<int> waiting_fault;  // a fault signal that came while held, raised at the release
};
static_assert(std::atomic<const char*>::is_always_lock_free, "the handler reads it");
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads it");
static_assert(std::atomic<bool>::is_always_lock_free, "the handler reads it");

// What lets the previous dispositions and signal mask come back.
struct saved_dispositions {
  bool installed;
  struct sigaction previous[NSIG];
  sigset_t handled;  // the signals a handler is installed for
  sigset_t held_mask;
};

struct interrupt_guard {
  handler_state handler;
  saved_dispositions saved;
  bool tool_process;  // a tool finishes its run once its output is in place
};
interrupt_guard guard;

// True when `signal_number` is one of `list`.
template <size_t count>
bool is_one_of(int signal_number, const int (&list)[count]) {
  for (int listed : list) {
    if (signal_number == listed) return true;
  }
  return false;
}

// True for a signal that the system brought, not one that another process
// sent (kill, sigqueue: a code of 0 or below).
bool comes_from_the_system(const siginfo_t* info) {
  return info != nullptr && info->si_code > 0;
}

// True when a fault signal that comes while interrupts are held waits for
// the release (see the rule at the top).
bool waits_for_release(int signal_number, const siginfo_t* info) {
  const handler_state& state = guard.handler;
  if (!state.held.load() || !is_one_of(signal_number, fault_signals)) return false;
  if (!comes_from_the_system(info) || !is_one_of(signal_number, repeating_faults)) return true;
  return state.waiting_fault.load() != signal_number;  // once: the second time it repeats
}

// Removes the temporary file, then ends the program as the signal would
// have; a fault signal may wait instead (waits_for_release).
extern "C" void remove_temporary_and_end(int signal_number, siginfo_t* info, void*) {
  handler_state& state = guard.handler;
  if (waits_for_release(signal_number, info)) {
    state.waiting_fault.store(signal_number);
    return;
  }
  const char* name = state.temporary.load();
  if (name != nullptr) unlinkat(state.folder.load(), name, 0);
  std::signal(signal_number, SIG_DFL);
  raise(signal_number);  // delivered when the handler returns
}

void install_interrupt_handlers() {
  saved_dispositions& saved = guard.saved;
  struct sigaction action {};
  action.sa_sigaction = remove_temporary_and_end;
  // A call that a waiting fault signal interrupts goes on, the write of the
  // tool's last line among them, as under a signal that waits blocked.
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&saved.handled);
  for (int n = 1; n < NSIG; ++n) {
    saved.previous[n] = {};
    // A signal the system keeps for itself, or one ignored when the program
    // started (a hang-up under nohup), is left as it is.
    if (is_one_of(n, lasting_signals) || sigaction(n, nullptr, &saved.previous[n]) != 0 ||
        saved.previous[n].sa_handler == SIG_IGN) {
      continue;
    }
    sigaddset(&saved.handled, n);
  }
  // One handler at a time: a second signal waits until the first has ended the program.
  action.sa_mask = saved.handled;
  for (int n = 1; n < NSIG; ++n) {
    if (sigismember(&saved.handled, n) == 1) sigaction(n, &action, nullptr);
  }
  saved.installed = true;
}

void restore_interrupt_handlers() {
  saved_dispositions& saved = guard.saved;
  for (int n = 1; n < NSIG; ++n) {
    if (sigismember(&saved.handled, n) == 1) sigaction(n, &saved.previous[n], nullptr);
  }
  saved.installed = false;
}

// Blocks every signal that ends the program but the fault signals. The
// handlers are in place from the first hold, before any temporary file
// exists, until the release after the last one is gone.
void hold_interrupts() {
  if (!guard.saved.installed) install_interrupt_handlers();
  sigset_t block;
  sigfillset(&block);
  for (int lasting : lasting_signals)
    sigdelset(&block, lasting);
  for (int fault : fault_signals)
    sigdelset(&block, fault);
  sigprocmask(SIG_BLOCK, &block, &guard.saved.held_mask);
  guard.handler.held.store(true);
}

void posix_hold(void*, bool hold) {
  if (hold == guard.handler.held.load()) return;
  if (hold) {
    hold_interrupts();
  } else {
    release_interrupts();
  }
}

// A tool keeps interrupts held until its last line is out.
void posix_commit_done(void*) {
  if (!guard.tool_process) release_interrupts();
}

void posix_watch_temporary(void*, native_file folder, const char* name, native_file) {
  if (name != nullptr) guard.handler.folder.store(static_cast<int>(folder));
  guard.handler.temporary.store(name);
}

constexpr interrupt_ops posix_interrupt_ops = {
    .context = nullptr,
    .hold = posix_hold,
    .watch_temporary = posix_watch_temporary,
    .commit_done = posix_commit_done,
};

}  // namespace

const interrupt_ops* system_interrupt_ops() {
  return &posix_interrupt_ops;
}

void keep_interrupts_held_after_commit() {
  guard.tool_process = true;
}

bool is_tool_process() {
  return guard.tool_process;
}

// The fault that waited is raised first, while its handler is still in
// place and the other signals still blocked: it removes what is watched and
// ends the program as its default action. Only then do the old
// dispositions (once no temporary file is left) and the old mask come back,
// and a signal that waited blocked is delivered.
void release_interrupts() {
  handler_state& state = guard.handler;
  if (!state.held.load()) return;
  state.held.store(false);
  const int fault = state.waiting_fault.exchange(0);
  if (fault != 0) raise(fault);
  if (state.temporary.load() == nullptr && guard.saved.installed) restore_interrupt_handlers();
  sigprocmask(SIG_SETMASK, &guard.saved.held_mask, nullptr);
}
