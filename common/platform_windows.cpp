// File access on Windows: UTF-8 paths turned into the system's UTF-16 ones,
// safe replacement of an output file, and the existence test before the
// overwrite question. Texts stay UTF-8 everywhere else.
#include <windows.h>  // before the other system headers, which need its types

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "common/common.h"
#include "common/platform.h"

namespace {

// New names tried for the temporary file before giving up.
constexpr int32_t max_temp_attempts = 100;
// Bytes handed to one WriteFile call.
constexpr DWORD write_chunk = 1 << 20;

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

// Length of the directory part of a path, its last separator included.
size_t directory_length(const wchar_t* path) {
  size_t length = 0;
  for (size_t i = 0; path[i] != L'\0'; ++i) {
    if (path[i] == L'/' || path[i] == L'\\' || path[i] == L':') length = i + 1;
  }
  return length;
}

// The file an existing output path ends at once links are followed, as a
// new text; the path itself when nothing is there yet; none when it is no
// file that can be replaced (a folder, a device).
wchar_t* resolve_target(const wchar_t* path) {
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return _wcsdup(path);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return nullptr;
  HANDLE file = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  wchar_t* target = nullptr;
  if (GetFileType(file) == FILE_TYPE_DISK) {
    const DWORD length = GetFinalPathNameByHandleW(file, nullptr, 0, FILE_NAME_NORMALIZED);
    target = length == 0 ? nullptr : static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * length));
    if (target != nullptr &&
        GetFinalPathNameByHandleW(file, target, length, FILE_NAME_NORMALIZED) >= length) {
      std::free(target);
      target = nullptr;
    }
  }
  CloseHandle(file);
  return target;
}

// Creates a new, empty file beside `target`; its handle, or
// INVALID_HANDLE_VALUE. `out_name` receives its name.
HANDLE create_temporary(const wchar_t* target, wchar_t** out_name) {
  const size_t dir = directory_length(target);
  const size_t room = std::wcslen(target) + 64;
  for (int32_t attempt = 0; attempt < max_temp_attempts; ++attempt) {
    wchar_t* name = static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * room));
    if (name == nullptr) return INVALID_HANDLE_VALUE;
    std::swprintf(name, room, L"%.*ls.%ls.%lu.%d.tmp", static_cast<int>(dir), target, target + dir,
                  GetCurrentProcessId(), attempt);
    HANDLE file =
        CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      *out_name = name;
      return file;
    }
    std::free(name);
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return INVALID_HANDLE_VALUE;
}

bool write_all(HANDLE file, const uint8_t* data, int32_t size) {
  int32_t done = 0;
  while (done < size) {
    const DWORD want = static_cast<DWORD>(size - done) < write_chunk
                           ? static_cast<DWORD>(size - done)
                           : write_chunk;
    DWORD written = 0;
    if (!WriteFile(file, data + done, want, &written, nullptr) || written == 0) return false;
    done += static_cast<int32_t>(written);
  }
  return true;
}

// Fills the temporary file, flushes it to the disk and moves it over
// `target`: 0, or -1 with the temporary file gone.
int32_t commit_temporary(HANDLE file, wchar_t* temp, const wchar_t* target, const uint8_t* data,
                         int32_t size) {
  bool ok = write_all(file, data, size) && FlushFileBuffers(file);
  if (!CloseHandle(file)) ok = false;
  // The replaced file's attributes pass to its successor. A read-only file
  // is made writable just for the move: elsewhere a rename replaces it as it is.
  const DWORD old = GetFileAttributesW(target);
  const bool read_only = old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_READONLY) != 0;
  if (ok && read_only) ok = SetFileAttributesW(target, old & ~FILE_ATTRIBUTE_READONLY);
  if (ok) ok = MoveFileExW(temp, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (old != INVALID_FILE_ATTRIBUTES && (ok || read_only)) SetFileAttributesW(target, old);
  if (!ok) DeleteFileW(temp);
  std::free(temp);
  return ok ? 0 : -1;
}

}  // namespace

bool is_path_separator(char c) {
  return c == '/' || c == '\\' || c == ':';
}

FILE* open_file_for_reading(const char* path, bool* out_is_directory) {
  *out_is_directory = false;
  wchar_t* wide = widen(path);
  if (wide == nullptr) return nullptr;
  const DWORD attributes = GetFileAttributesW(wide);
  *out_is_directory =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  FILE* file = *out_is_directory ? nullptr : _wfopen(wide, L"rb");
  std::free(wide);
  return file;
}

int64_t tell_file(FILE* file) {
  return _ftelli64(file);
}

int32_t write_file_replacing(const char* path, const uint8_t* data, int32_t size) {
  wchar_t* wide = widen(path);
  wchar_t* target = wide == nullptr ? nullptr : resolve_target(wide);
  wchar_t* temp = nullptr;
  HANDLE file = target == nullptr ? INVALID_HANDLE_VALUE : create_temporary(target, &temp);
  std::free(wide);
  if (file == INVALID_HANDLE_VALUE) {
    std::printf("open error '%s'\n", path);
    std::free(target);
    return -1;
  }
  const int32_t result = commit_temporary(file, temp, target, data, size);
  std::free(target);
  if (result != 0) std::printf("write error '%s'\n", path);
  return result;
}

int32_t path_exists(const char* path) {
  wchar_t* wide = widen(path);
  const bool exists = wide != nullptr && GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES;
  std::free(wide);
  return exists ? 1 : 0;
}

void advise_large_buffer(void*, int64_t) {}

void prepare_tool_process() {
  // Lines end in "\n" alone, as on other systems, and UTF-8 paths show as
  // they are in a console.
  _setmode(_fileno(stdout), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
}

char** get_tool_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr || count != argc) {  // the system split it otherwise: keep its own
    LocalFree(wide);
    return argv;
  }
  char** arguments =
      static_cast<char**>(std::calloc(static_cast<size_t>(count) + 1, sizeof(char*)));
  bool ok = arguments != nullptr;
  for (int i = 0; ok && i < count; ++i)
    ok = (arguments[i] = narrow(wide[i])) != nullptr;
  LocalFree(wide);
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
