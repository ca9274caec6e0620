// Ctrl-C and the console against a replacement on Windows, in a console
// that the test shares with the programs it starts (run it in one:
// check_console_interrupts.sh). The replacing program is this one, started
// again with --interrupted-at=STEP: it replaces a file through the system's
// own operations and its console guard, as a tool does, and sends the
// console Ctrl-C at that step, slowed so that the event comes while the
// step is under way.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/common.h"
#include "tests/support.h"

namespace {

constexpr char interrupted_at[] = "--interrupted-at=";
// The replacing program's exit status when it runs to its end; ended by
// the event, it has the system's (STATUS_CONTROL_C_EXIT on Windows, 0
// under Wine).
constexpr DWORD ran_to_its_end = 3;
// The longest wait for the console's event to reach the replacing
// program, and the time it is then given to reach the guard's handler,
// which the system calls right after the one that noticed it.
constexpr DWORD event_arrival_ms = 20000;
constexpr DWORD guard_reached_ms = 300;
// A replacing program still running after this long hangs.
constexpr DWORD hang_ms = 30000;

const bytes old_image = {9, 8, 7};
const bytes new_image(5000, 1);

// The steps of a replacement the event is sent at.
struct step {
  const char* name;
  bool completes;  // the new image takes the old one's place
};
const step steps[] = {
    {"create_temporary", false},  // just after the file exists
    {"rename_over", true},        // while the rename is under way
    {"sync_folder", true},        // after the rename, before the last line
};

// Set by the replacing program's first handler of console events, which
// then hands the event on to the console guard.
HANDLE event_noticed = nullptr;

BOOL WINAPI notice_event(DWORD) {
  SetEvent(event_noticed);
  return FALSE;
}

void send_ctrl_c_and_wait() {
  GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  WaitForSingleObject(event_noticed, event_arrival_ms);
  Sleep(guard_reached_ms);
}

int32_t create_then_interrupt(void* context, native_file folder, const char* name,
                              native_file* out) {
  const int32_t result = system_file_ops()->create_temporary(context, folder, name, out);
  send_ctrl_c_and_wait();
  return result;
}

int32_t rename_while_interrupted(void* context, native_file folder, native_file file,
                                 const char* from, const char* to) {
  send_ctrl_c_and_wait();
  return system_file_ops()->rename_over(context, folder, file, from, to);
}

int32_t sync_then_interrupt(void* context, native_file folder) {
  const int32_t result = system_file_ops()->sync_folder(context, folder);
  send_ctrl_c_and_wait();
  return result;
}

// The replacing program: what a tool does around its write, with the
// event sent at `at`: ran_to_its_end, unless the event ends it.
int replace_interrupted_at(const std::string& at, const char* path) {
  prepare_tool_process();
  // Handlers added later are called first: this one before the guard's.
  event_noticed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(notice_event, TRUE);
  file_ops ops = *system_file_ops();
  if (at == "create_temporary") ops.create_temporary = create_then_interrupt;
  if (at == "rename_over") ops.rename_over = rename_while_interrupted;
  if (at == "sync_folder") ops.sync_folder = sync_then_interrupt;
  const int32_t result = write_file_replacing_using(
      &ops, system_interrupt_ops(), path, new_image.data(), static_cast<int32_t>(new_image.size()));
  if (result == 0) std::printf("completed!\n");
  finish_tool_process();
  return ran_to_its_end;
}

bool has_console() {
  return GetConsoleWindow() != nullptr;
}

struct child_run {
  DWORD exit_status = 0;
  bool hung = false;
  std::string out;
};

// Runs this program again with `argument` in this console, its standard
// output to a file in `dir`, and ends it if it hangs.
child_run run_again(const scratch_dir& dir, const std::string& argument) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command =
      L"\"" + std::wstring(self) + L"\" \"" + to_path(argument).wstring() + L"\"";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const std::wstring out_path = to_path(dir / "lines.txt").wstring();
  HANDLE out = CreateFileW(out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                           CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child{};
  child_run run;
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &child)) {
    std::abort();
  }
  CloseHandle(out);
  if (WaitForSingleObject(child.hProcess, hang_ms) == WAIT_TIMEOUT) {
    run.hung = true;
    TerminateProcess(child.hProcess, 1);
    WaitForSingleObject(child.hProcess, INFINITE);
  }
  GetExitCodeProcess(child.hProcess, &run.exit_status);
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
  const bytes lines = read_file(dir / "lines.txt");
  run.out.assign(lines.begin(), lines.end());
  std::filesystem::remove(to_path(dir / "lines.txt"));
  return run;
}

// The console's output code page, made one that is not UTF-8 first, as a
// console's own is.
UINT own_code_page() {
  if (GetConsoleOutputCP() == CP_UTF8) SetConsoleOutputCP(437);
  return GetConsoleOutputCP();
}

TEST(WindowsConsole, CtrlCUndoesAReplacementBeforeTheRenameAndWaitsForItsEndAfter) {
  // Before the rename the temporary file goes and the old file stays; from
  // the rename on the run ends only after its last line, and never hangs.
  // Either way the console gets its code page back.
  if (!has_console()) GTEST_SKIP() << "no console to send Ctrl-C to";
  const UINT before = own_code_page();
  ASSERT_NE(before, static_cast<UINT>(CP_UTF8));
  for (const step& s : steps) {
    scratch_dir dir;
    make_dir(dir / "folder");
    write_file(dir / "folder/out.img", old_image);
    const child_run run =
        run_again(dir, std::string(interrupted_at) + s.name + "=" + (dir / "folder/out.img"));
    EXPECT_FALSE(run.hung) << s.name;
    EXPECT_NE(run.exit_status, ran_to_its_end) << s.name;
    EXPECT_EQ(run.out, s.completes ? "completed!\n" : "") << s.name;
    EXPECT_EQ(read_file(dir / "folder/out.img"), s.completes ? new_image : old_image) << s.name;
    EXPECT_EQ(list_dir(dir / "folder"), std::vector<std::string>{"out.img"}) << s.name;
    EXPECT_EQ(GetConsoleOutputCP(), before) << s.name;
  }
}

TEST(WindowsConsole, AToolGivesTheConsoleItsOutputCodePageBack) {
  if (!has_console()) GTEST_SKIP() << "no console to share with the tool";
  const UINT before = own_code_page();
  ASSERT_NE(before, static_cast<UINT>(CP_UTF8));
  for (const char* exe : {BROVIK_EXE, TESMAR_EXE}) {
    scratch_dir dir;
    const process_result p = run_tool(exe, dir, {"missing.img"});
    EXPECT_EQ(p.exit_status, 1) << exe << ": " << p.out;
    EXPECT_EQ(GetConsoleOutputCP(), before) << exe;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strncmp(argv[1], interrupted_at, std::strlen(interrupted_at)) == 0) {
    const std::string rest = argv[1] + std::strlen(interrupted_at);
    const size_t split = rest.find('=');
    if (split == std::string::npos) return 2;
    return replace_interrupted_at(rest.substr(0, split), rest.c_str() + split + 1);
  }
  // The console's Ctrl-C reaches this program too: here it does nothing.
  SetConsoleCtrlHandler([](DWORD) -> BOOL { return TRUE; }, TRUE);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
