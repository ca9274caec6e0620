// The file operations on Windows, with UTF-8 paths turned into the system's
// UTF-16 ones, the clean-up of a temporary file when the console ends the
// program, and the console and command line set-up. Texts stay UTF-8
// everywhere else.
#define _CRT_RAND_S   // rand_s, before any header includes stdlib.h
#include <windows.h>  // before the other system headers, which need its types

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "common/common.h"
#include "common/platform.h"

namespace {

// Bytes handed to one WriteFile or ReadFile call.
constexpr DWORD io_chunk = 1 << 20;

// A new UTF-16 copy of a UTF-8 text, or none.
wchar_t* widen(const char* text) {
  const int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (count <= 0) return nullptr;
  wchar_t* wide = static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * static_cast<size_t>(count)));
  if (wide != nullptr) MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide, count);
  return wide;
}

// A new UTF-8 copy of a UTF-16 text, or none.
char* narrow(const wchar_t* text) {
  const int count = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (count <= 0) return nullptr;
  char* utf8 = static_cast<char*>(std::malloc(static_cast<size_t>(count)));
  if (utf8 != nullptr) WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, count, nullptr, nullptr);
  return utf8;
}

// The prefix that hands a path to the system as it is, past the length
// limit of plain paths; and the one for a path on a share.
constexpr wchar_t long_path_prefix[] = L"\\\\?\\";
constexpr wchar_t long_share_prefix[] = L"\\\\?\\UNC\\";

// A new UTF-16 copy of a UTF-8 path in its long form ("\\?\C:\..."),
// made whole first (the current folder joined, "." and ".." taken out), so
// that every path the system can hold reaches it; or none.
wchar_t* widen_path(const char* path) {
  wchar_t* wide = widen(path);
  if (wide == nullptr || wide[0] == L'\0' ||
      (std::wcsncmp(wide, L"\\\\", 2) == 0 && (wide[2] == L'?' || wide[2] == L'.'))) {
    return wide;  // nothing to make whole, or already in a system form
  }
  const DWORD length = GetFullPathNameW(wide, 0, nullptr, nullptr);
  const size_t prefix = std::wcslen(long_share_prefix);
  wchar_t* full = length == 0
                      ? nullptr
                      : static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * (prefix + length + 1)));
  DWORD got = 0;
  if (full != nullptr) got = GetFullPathNameW(wide, length, full + prefix, nullptr);
  std::free(wide);
  if (got == 0 || got >= length) {
    std::free(full);
    return nullptr;
  }
  wchar_t* rest = full + prefix;
  const bool share = rest[0] == L'\\' && rest[1] == L'\\';
  const wchar_t* form = share ? long_share_prefix : long_path_prefix;
  if (share) rest += 2;  // "\\server\share" becomes "\\?\UNC\server\share"
  const size_t form_length = std::wcslen(form);
  std::memmove(full + form_length, rest, sizeof(wchar_t) * (std::wcslen(rest) + 1));
  std::memcpy(full, form, sizeof(wchar_t) * form_length);
  return full;
}

// True when `path` names a stream of a file ("out.d88:side"): a ':' after
// the drive part, which NTFS takes as the start of a stream's name.
bool names_a_stream(const char* path) {
  const char* rest = path;
  if (std::strncmp(rest, "\\\\?\\", 4) == 0 || std::strncmp(rest, "\\\\.\\", 4) == 0) rest += 4;
  if (((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z')) &&
      rest[1] == ':') {
    rest += 2;
  }
  return std::strchr(rest, ':') != nullptr;
}

HANDLE handle_of(native_file file) {
  return reinterpret_cast<HANDLE>(file);
}

native_file native_file_of(HANDLE handle) {
  return reinterpret_cast<native_file>(handle);
}

// What a console event must reach: the handler runs on a thread of its own
// with no argument, so the temporary file to remove (its open handle) is the
// program's one global, with the lock that keeps the main thread's create,
// rename and removal whole.
struct interrupt_guard {
  SRWLOCK lock;
  HANDLE temporary;  // none: nothing to remove
  bool installed;
  bool held;          // by the main thread
  bool tool_process;  // a tool finishes its run once its output is in place
};
interrupt_guard guard = {SRWLOCK_INIT, nullptr, false, false, false};

// Marks the open file to go when its last handle closes: through the handle,
// so that a folder renamed or a drive letter removed meanwhile changes
// nothing. True when it is marked.
bool mark_for_removal(HANDLE file) {
  FILE_DISPOSITION_INFO removal{};
  removal.DeleteFile = TRUE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &removal, sizeof removal) != 0;
}

// Removes the temporary file on Ctrl-C, Ctrl-Break or the console window
// closing, then lets the system end the program as it would have: the file
// goes when the program's handles close as it ends.
BOOL WINAPI remove_temporary_and_end(DWORD) {
  AcquireSRWLockExclusive(&guard.lock);
  if (guard.temporary != nullptr) mark_for_removal(guard.temporary);
  ReleaseSRWLockExclusive(&guard.lock);
  return FALSE;
}

// The kind of a file that exists and is no link or folder.
file_kind kind_of_file(const wchar_t* path) {
  HANDLE file = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return file_kind_other;
  const bool on_disk = GetFileType(file) == FILE_TYPE_DISK;
  CloseHandle(file);
  return on_disk ? file_kind_regular : file_kind_other;
}

int32_t windows_get_info(void*, const char* path, bool follow_links, file_info* out) {
  *out = file_info{};
  wchar_t* wide = widen_path(path);
  if (wide == nullptr) return -1;
  const DWORD attributes = GetFileAttributesW(wide);
  int32_t result = 0;
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    out->kind = file_kind_missing;
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) result = -1;
  } else if (!follow_links && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    out->kind = file_kind_link;
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    out->kind = file_kind_directory;
  } else {
    out->kind = kind_of_file(wide);
  }
  std::free(wide);
  return result;
}

// The whole chain at once: the final path of the file the link ends at.
char* windows_read_link(void*, const char* path) {
  wchar_t* wide = widen_path(path);
  if (wide == nullptr) return nullptr;
  HANDLE file = CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  std::free(wide);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  const DWORD length = GetFinalPathNameByHandleW(file, nullptr, 0, FILE_NAME_NORMALIZED);
  wchar_t* target =
      length == 0 ? nullptr : static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * length));
  char* text = nullptr;
  if (target != nullptr &&
      GetFinalPathNameByHandleW(file, target, length, FILE_NAME_NORMALIZED) < length) {
    text = narrow(target);
  }
  std::free(target);
  CloseHandle(file);
  return text;
}

uint32_t windows_caller_owner(void*) {
  return 0;  // folders here have no sticky bit to weigh it against
}

int32_t windows_random_bytes(void*, uint8_t* out, int32_t size) {
  for (int32_t i = 0; i < size; ++i) {
    unsigned int value = 0;
    if (rand_s(&value) != 0) return -1;
    out[i] = static_cast<uint8_t>(value);
  }
  return 0;
}

void windows_hold(void*, bool hold) {
  if (hold == guard.held) return;
  if (hold) {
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

void windows_watch_temporary(void*, native_file, const char* name, native_file file) {
  guard.temporary = name == nullptr ? nullptr : handle_of(file);
  if (guard.temporary != nullptr && !guard.installed) {
    guard.installed = SetConsoleCtrlHandler(remove_temporary_and_end, TRUE) != 0;
  } else if (guard.temporary == nullptr && guard.installed) {
    SetConsoleCtrlHandler(remove_temporary_and_end, FALSE);
    guard.installed = false;
  }
}

// A file with the read-only attribute is one the user protected.
int32_t windows_may_write(void*, const char* path) {
  wchar_t* wide = widen_path(path);
  if (wide == nullptr) return -1;
  const DWORD attributes = GetFileAttributesW(wide);
  std::free(wide);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0 ? 0
                                                                                              : -1;
}

// An open folder: a handle that keeps it where it is while the tool works
// in it (it is shared for reads and writes, not for a rename or removal),
// and its path in long form, which therefore stays true.
struct open_folder_record {
  HANDLE handle;
  wchar_t* path;
};

open_folder_record* folder_of(native_file folder) {
  return reinterpret_cast<open_folder_record*>(folder);
}

// A folder that names a stream of a file is none: its file would be a stream.
int32_t windows_open_folder(void*, const char* path, native_file* out) {
  if (names_a_stream(path)) return -1;
  open_folder_record* folder =
      static_cast<open_folder_record*>(std::calloc(1, sizeof(open_folder_record)));
  if (folder == nullptr) return -1;
  folder->path = widen_path(path);
  const DWORD attributes =
      folder->path == nullptr ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(folder->path);
  folder->handle = INVALID_HANDLE_VALUE;
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    folder->handle = CreateFileW(folder->path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  }
  if (folder->handle == INVALID_HANDLE_VALUE) {
    std::free(folder->path);
    std::free(folder);
    return -1;
  }
  *out = reinterpret_cast<native_file>(folder);
  return 0;
}

int32_t windows_close_folder(void*, native_file folder) {
  open_folder_record* record = folder_of(folder);
  const bool ok = CloseHandle(record->handle) != 0;
  std::free(record->path);
  std::free(record);
  return ok ? 0 : -1;
}

// The path of `name` in the open `folder`, as a new UTF-16 text in its long
// form ("\\?\..."), or none.
wchar_t* path_in_folder(native_file folder, const char* name) {
  const wchar_t* path = folder_of(folder)->path;
  wchar_t* own = widen(name);
  const size_t length = std::wcslen(path);
  const size_t own_length = own == nullptr ? 0 : std::wcslen(own);
  wchar_t* joined =
      own == nullptr
          ? nullptr
          : static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * (length + own_length + 2)));
  if (joined != nullptr) {
    std::memcpy(joined, path, sizeof(wchar_t) * length);
    size_t at = length;
    if (at > 0 && joined[at - 1] != L'\\') joined[at++] = L'\\';
    std::memcpy(joined + at, own, sizeof(wchar_t) * (own_length + 1));
  }
  std::free(own);
  return joined;
}

int32_t windows_check_replaceable(void*, native_file, const char*) {
  return 0;
}

int32_t windows_create_temporary(void*, native_file folder, const char* name, native_file* out) {
  wchar_t* wide = path_in_folder(folder, name);
  if (wide == nullptr) return -1;
  HANDLE file = CreateFileW(wide, GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD error = GetLastError();
  std::free(wide);
  if (file == INVALID_HANDLE_VALUE) {
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? file_already_exists : -1;
  }
  *out = native_file_of(file);
  return 0;
}

int32_t windows_write(void*, native_file file, const uint8_t* data, int32_t size) {
  int32_t done = 0;
  while (done < size) {
    const DWORD want = std::min(static_cast<DWORD>(size - done), io_chunk);
    DWORD written = 0;
    if (!WriteFile(handle_of(file), data + done, want, &written, nullptr) || written == 0) {
      return -1;
    }
    done += static_cast<int32_t>(written);
  }
  return 0;
}

int32_t windows_flush(void*, native_file file) {
  return FlushFileBuffers(handle_of(file)) ? 0 : -1;
}

// Attributes a file's successor takes over. A read-only file is one the
// user protected: made so during the run it stays as it is, as at the start.
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The replaced file's attributes as they are now; a new file keeps those of
// its create.
int32_t windows_copy_attributes(void*, native_file file, native_file folder, const char* name) {
  wchar_t* wide = path_in_folder(folder, name);
  if (wide == nullptr) return -1;
  const DWORD old = GetFileAttributesW(wide);
  std::free(wide);
  if (old == INVALID_FILE_ATTRIBUTES) return 0;
  if ((old & FILE_ATTRIBUTE_READONLY) != 0) return -1;
  FILE_BASIC_INFO basic{};  // times of 0 stay as they are
  basic.FileAttributes =
      (old & kept_attributes) != 0 ? old & kept_attributes : FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(handle_of(file), FileBasicInfo, &basic, sizeof basic) ? 0 : -1;
}

// Through the open file's handle, over the file `to` where the folder is now.
// A read-only one was refused before anything was written, and a move over
// it fails.
int32_t windows_rename_over(void*, native_file folder, native_file file, const char*,
                            const char* to) {
  wchar_t* wide = path_in_folder(folder, to);
  if (wide == nullptr) return -1;
  const size_t bytes = sizeof(wchar_t) * std::wcslen(wide);
  const size_t size = sizeof(FILE_RENAME_INFO) + bytes;
  FILE_RENAME_INFO* rename = static_cast<FILE_RENAME_INFO*>(std::calloc(1, size));
  bool ok = rename != nullptr;
  if (ok) {
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(bytes);
    std::memcpy(rename->FileName, wide, bytes);
    ok = SetFileInformationByHandle(handle_of(file), FileRenameInfo, rename,
                                    static_cast<DWORD>(size)) != 0;
  }
  std::free(rename);
  std::free(wide);
  return ok ? 0 : -1;
}

int32_t windows_remove_temporary(void*, native_file, const char*, native_file file) {
  return mark_for_removal(handle_of(file)) ? 0 : -1;
}

// The file was flushed before it was moved.
int32_t windows_sync_folder(void*, native_file) {
  return 0;
}

int32_t windows_close(void*, native_file file) {
  return CloseHandle(handle_of(file)) ? 0 : -1;
}

// Only a file on a disk stays open: a pipe or a device is refused.
int32_t windows_open_read(void*, const char* path, native_file* out, bool* out_not_regular) {
  *out_not_regular = false;
  wchar_t* wide = widen_path(path);
  if (wide == nullptr) return -1;
  const DWORD attributes = GetFileAttributesW(wide);
  *out_not_regular =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  HANDLE file = *out_not_regular
                    ? INVALID_HANDLE_VALUE
                    : CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  std::free(wide);
  if (file == INVALID_HANDLE_VALUE) return -1;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    *out_not_regular = true;
    CloseHandle(file);
    return -1;
  }
  *out = native_file_of(file);
  return 0;
}

int64_t windows_seek_end(void*, native_file file) {
  LARGE_INTEGER zero{};
  LARGE_INTEGER end{};
  if (GetFileType(handle_of(file)) != FILE_TYPE_DISK) return -1;
  if (!SetFilePointerEx(handle_of(file), zero, &end, FILE_END)) return -1;
  return end.QuadPart;
}

int32_t windows_seek_start(void*, native_file file) {
  LARGE_INTEGER zero{};
  return SetFilePointerEx(handle_of(file), zero, nullptr, FILE_BEGIN) ? 0 : -1;
}

int32_t windows_read(void*, native_file file, uint8_t* data, int32_t size) {
  int32_t done = 0;
  while (done < size) {
    const DWORD want = std::min(static_cast<DWORD>(size - done), io_chunk);
    DWORD got = 0;
    if (!ReadFile(handle_of(file), data + done, want, &got, nullptr)) return -1;
    if (got == 0) break;  // the end of the file
    done += static_cast<int32_t>(got);
  }
  return done;
}

// The change time moves with every write and change of attributes.
int32_t windows_get_version(void*, native_file file, file_version* out) {
  FILE_BASIC_INFO basic{};
  LARGE_INTEGER size{};
  if (!GetFileInformationByHandleEx(handle_of(file), FileBasicInfo, &basic, sizeof basic) ||
      !GetFileSizeEx(handle_of(file), &size)) {
    return -1;
  }
  out->size = size.QuadPart;
  out->changed = basic.ChangeTime.QuadPart;
  return 0;
}

constexpr file_ops windows_file_ops = {
    .context = nullptr,
    .get_info = windows_get_info,
    .read_link = windows_read_link,
    .caller_owner = windows_caller_owner,
    .random_bytes = windows_random_bytes,
    .may_write = windows_may_write,
    .open_folder = windows_open_folder,
    .check_replaceable = windows_check_replaceable,
    .create_temporary = windows_create_temporary,
    .write = windows_write,
    .flush = windows_flush,
    .copy_attributes = windows_copy_attributes,
    .rename_over = windows_rename_over,
    .remove_temporary = windows_remove_temporary,
    .sync_folder = windows_sync_folder,
    .close = windows_close,
    .close_folder = windows_close_folder,
    .open_read = windows_open_read,
    .seek_end = windows_seek_end,
    .seek_start = windows_seek_start,
    .read = windows_read,
    .get_version = windows_get_version,
};

constexpr interrupt_ops windows_interrupt_ops = {
    .context = nullptr,
    .hold = windows_hold,
    .watch_temporary = windows_watch_temporary,
    .commit_done = windows_commit_done,
};

}  // namespace

bool is_path_separator(char c) {
  return c == '/' || c == '\\' || c == ':';
}

const file_ops* system_file_ops() {
  return &windows_file_ops;
}

const interrupt_ops* system_interrupt_ops() {
  return &windows_interrupt_ops;
}

void prepare_tool_process() {
  guard.tool_process = true;
  // Lines end in "\n" alone, as on other systems, and UTF-8 paths show as
  // they are in a console. Every byte of an answer counts, as on other
  // systems: in text mode a Ctrl-Z (0x1A) would end the input.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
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
  windows_hold(nullptr, false);
  hold_own_console_window();
}

namespace {

// What the C runtime's start-up takes besides the texts.
struct runtime_startup_info {
  int new_mode;
};

}  // namespace

// The C runtime's own split of the wide command line, by the rules it used
// for the narrow `argv` (msvcrt exports it).
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment,
                              int expand_wildcards, runtime_startup_info* info);

char** get_tool_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = nullptr;
  wchar_t** environment = nullptr;
  runtime_startup_info info{};
  if (__wgetmainargs(&count, &wide, &environment, 0, &info) != 0 || wide == nullptr ||
      count != argc) {
    return argv;  // the runtime split it otherwise: keep its own
  }
  char** arguments =
      static_cast<char**>(std::calloc(static_cast<size_t>(count) + 1, sizeof(char*)));
  bool ok = arguments != nullptr;
  for (int i = 0; ok && i < count; ++i)
    ok = (arguments[i] = narrow(wide[i])) != nullptr;
  if (!ok) {
    release_tool_arguments(arguments, argv);
    std::printf("ERROR: memory exhausted!\n");
    return nullptr;
  }
  return arguments;
}

void release_tool_arguments(char** arguments, char** argv) {
  if (arguments == nullptr || arguments == argv) return;
  for (size_t i = 0; arguments[i] != nullptr; ++i)
    std::free(arguments[i]);
  std::free(arguments);
}
