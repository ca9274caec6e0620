// The file operations on Windows, with UTF-8 paths turned into the system's
// UTF-16 ones, each made whole once by the system's own rule, so that every
// step of a read or a replacement acts on the file Windows means.
#define _CRT_RAND_S   // rand_s, before any header includes stdlib.h
#include <windows.h>  // before the other system headers, which need its types

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "common/common.h"
#include "common/platform.h"
#include "common/windows_platform.h"

namespace {

// Bytes handed to one WriteFile or ReadFile call.
constexpr DWORD io_chunk = 1 << 20;

// ---- paths -------------------------------------------------------------

// The forms of a whole path. "\\?\" hands what follows to the system as it
// is, past the length limit of plain paths; "\\.\" names a device, or a
// path through one; "\\" alone starts a share ("\\server\share\...").
constexpr wchar_t long_path_prefix[] = L"\\\\?\\";
constexpr wchar_t device_prefix[] = L"\\\\.\\";
constexpr wchar_t share_start[] = L"\\\\";
constexpr wchar_t long_share_prefix[] = L"\\\\?\\UNC\\";
constexpr size_t form_length = 4;  // of "\\?\" and "\\.\"

bool starts_with(const wchar_t* text, const wchar_t* start) {
  return std::wcsncmp(text, start, std::wcslen(start)) == 0;
}

// True for a path in a system form ("\\?\..." or "\\.\"), which stays as it is.
bool is_system_form(const wchar_t* path) {
  return starts_with(path, long_path_prefix) || starts_with(path, device_prefix);
}

// A new copy of `full` (a whole path, as GetFullPathNameW gives it) in its
// long form: a drive path gets "\\?\", a share "\\?\UNC\", a system form
// stays as it is; or none.
wchar_t* long_form_of(const wchar_t* full) {
  const bool share = !is_system_form(full) && starts_with(full, share_start);
  const wchar_t* prefix = is_system_form(full) ? L"" : share ? long_share_prefix : long_path_prefix;
  const wchar_t* rest = share ? full + std::wcslen(share_start) : full;
  const size_t prefix_length = std::wcslen(prefix);
  const size_t rest_length = std::wcslen(rest);
  wchar_t* path =
      static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * (prefix_length + rest_length + 1)));
  if (path == nullptr) return nullptr;
  std::memcpy(path, prefix, sizeof(wchar_t) * prefix_length);
  std::memcpy(path + prefix_length, rest, sizeof(wchar_t) * (rest_length + 1));
  return path;
}

// A new UTF-16 copy of a UTF-8 path in its long form ("\\?\C:\..."), made
// whole first by the system's rule (the current folder joined, "/" made
// "\", "." and ".." taken out, trailing dots and spaces dropped, a device
// name such as "NUL" made "\\.\NUL"), so that every path the system can
// hold reaches it as the system means it; or none. A path given as
// "\\?\..." is the system's as it is.
wchar_t* widen_path(const char* path) {
  wchar_t* wide = utf16_of(path);
  if (wide == nullptr || wide[0] == L'\0' || starts_with(wide, long_path_prefix)) return wide;
  const DWORD length = GetFullPathNameW(wide, 0, nullptr, nullptr);
  wchar_t* full =
      length == 0 ? nullptr : static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * length));
  const DWORD got = full == nullptr ? 0 : GetFullPathNameW(wide, length, full, nullptr);
  std::free(wide);
  wchar_t* long_path = got == 0 || got >= length ? nullptr : long_form_of(full);
  std::free(full);
  return long_path;
}

// True when a whole path names a device or a volume rather than a file:
// nothing follows the system form's first part ("\\.\NUL", "\\.\COM1",
// "\\.\CONIN$", "\\?\C:").
bool names_a_device(const wchar_t* path) {
  return is_system_form(path) && std::wcschr(path + form_length, L'\\') == nullptr;
}

// True when `path` names a stream of a file ("out.d88:side"): a ':' after
// the system form and the drive part, which NTFS takes as the start of a
// stream's name.
bool names_a_stream(const char* path) {
  const char* rest = path;
  const auto slash = [](char c) { return c == '\\' || c == '/'; };
  if (slash(rest[0]) && slash(rest[1]) && (rest[2] == '?' || rest[2] == '.') && slash(rest[3])) {
    rest += 4;  // "\\?\", "\\.\", and the same with '/'
  }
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

// ---- what is at a path -----------------------------------------------------

// The kind of a file that exists and is no link or folder.
file_kind kind_of_file(const wchar_t* path) {
  HANDLE file = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return file_kind_other;
  const bool on_disk = GetFileType(file) == FILE_TYPE_DISK;
  CloseHandle(file);
  return on_disk ? file_kind_regular : file_kind_other;
}

// A device is not opened to be told: opening some (a serial port) does
// something of its own.
int32_t windows_get_info(void*, const char* path, bool follow_links, file_info* out) {
  *out = file_info{};
  wchar_t* wide = widen_path(path);
  if (wide == nullptr) return -1;
  const bool device = names_a_device(wide);
  const DWORD attributes = device ? 0 : GetFileAttributesW(wide);
  int32_t result = 0;
  if (device) {
    out->kind = file_kind_other;
  } else if (attributes == INVALID_FILE_ATTRIBUTES) {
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
    text = utf8_of(target);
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

// A file with the read-only attribute is one the user protected.
int32_t windows_may_write(void*, const char* path) {
  wchar_t* wide = widen_path(path);
  if (wide == nullptr) return -1;
  const DWORD attributes =
      names_a_device(wide) ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide);
  std::free(wide);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0 ? 0
                                                                                              : -1;
}

// ---- the folder of a replacement -------------------------------------------

// An open folder: a handle that keeps it where it is while the tool works
// in it (held for passing through, which a rename or a removal of the
// folder must wait for), its path as given, and its path in long form,
// which therefore stays true.
struct open_folder_record {
  HANDLE handle;
  char* given;
  wchar_t* path;
};

open_folder_record* folder_of(native_file folder) {
  return reinterpret_cast<open_folder_record*>(folder);
}

void release_folder(open_folder_record* folder) {
  std::free(folder->given);
  std::free(folder->path);
  std::free(folder);
}

// A folder that names a stream of a file is none: its file would be a stream.
int32_t windows_open_folder(void*, const char* path, native_file* out) {
  if (names_a_stream(path)) return -1;
  open_folder_record* folder =
      static_cast<open_folder_record*>(std::calloc(1, sizeof(open_folder_record)));
  if (folder == nullptr) return -1;
  const size_t length = std::strlen(path);
  folder->given = static_cast<char*>(std::malloc(length + 1));
  if (folder->given != nullptr) std::memcpy(folder->given, path, length + 1);
  folder->path = widen_path(path);
  const DWORD attributes = folder->path == nullptr || folder->given == nullptr
                               ? INVALID_FILE_ATTRIBUTES
                               : GetFileAttributesW(folder->path);
  folder->handle = INVALID_HANDLE_VALUE;
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    folder->handle = CreateFileW(folder->path, FILE_TRAVERSE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  }
  if (folder->handle == INVALID_HANDLE_VALUE) {
    release_folder(folder);
    return -1;
  }
  *out = reinterpret_cast<native_file>(folder);
  return 0;
}

int32_t windows_close_folder(void*, native_file folder) {
  open_folder_record* record = folder_of(folder);
  const bool ok = CloseHandle(record->handle) != 0;
  release_folder(record);
  return ok ? 0 : -1;
}

// The path of `name` in the open `folder`, as a new UTF-16 text in its long
// form, or none: the folder's path as given and the name made whole
// together, as every check on the whole path made them, and refused unless
// it is a file right in the folder ("out.d88." is "out.d88" there; ".." and
// "..." name no file in it).
wchar_t* path_in_folder(native_file folder, const char* name) {
  const open_folder_record* record = folder_of(folder);
  const size_t given_length = std::strlen(record->given);
  const size_t name_length = std::strlen(name);
  char* joined = static_cast<char*>(std::malloc(given_length + name_length + 2));
  if (joined == nullptr) return nullptr;
  std::memcpy(joined, record->given, given_length);
  size_t at = given_length;
  if (at > 0 && !is_path_separator(joined[at - 1])) joined[at++] = '\\';
  std::memcpy(joined + at, name, name_length + 1);
  wchar_t* path = widen_path(joined);
  std::free(joined);
  const size_t folder_length = std::wcslen(record->path);
  const bool in_folder = path != nullptr && std::wcsncmp(path, record->path, folder_length) == 0;
  const wchar_t* own = in_folder ? path + folder_length : nullptr;
  if (own != nullptr && (folder_length == 0 || record->path[folder_length - 1] != L'\\')) {
    own = own[0] == L'\\' ? own + 1 : nullptr;  // "C:\games" and "C:\games\out.d88"
  }
  if (own == nullptr || own[0] == L'\0' || std::wcschr(own, L'\\') != nullptr) {
    std::free(path);
    return nullptr;
  }
  return path;
}

int32_t windows_check_replaceable(void*, native_file, const char*) {
  return 0;
}

// ---- the temporary file ----------------------------------------------------

// A file with the read-only attribute cannot be marked: it is made plain
// first (another program may have given it that meanwhile).
bool mark_for_removal(HANDLE file) {
  FILE_DISPOSITION_INFO removal{};
  removal.DeleteFile = TRUE;
  if (SetFileInformationByHandle(file, FileDispositionInfo, &removal, sizeof removal)) return true;
  FILE_BASIC_INFO plain{};  // times of 0 stay as they are
  plain.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(file, FileBasicInfo, &plain, sizeof plain) &&
         SetFileInformationByHandle(file, FileDispositionInfo, &removal, sizeof removal);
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
// it fails. The file is flushed again once moved, before it is closed: that
// is how Windows makes a rename durable (NTFS writes the rename's record in
// its log with the file's own flush; there is no flush of a folder). The
// move is done by then, so a file system that cannot flush it is no failure.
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
  if (ok) FlushFileBuffers(handle_of(file));
  return ok ? 0 : -1;
}

int32_t windows_remove_temporary(void*, native_file, const char*, native_file file) {
  return remove_when_closed(handle_of(file)) ? 0 : -1;
}

// The rename was made durable through the file itself (windows_rename_over).
int32_t windows_sync_folder(void*, native_file) {
  return 0;
}

int32_t windows_close(void*, native_file file) {
  return CloseHandle(handle_of(file)) ? 0 : -1;
}

// ---- reads -------------------------------------------------------------

// Only a file on a disk stays open: a folder, a device (never opened) or a
// pipe is refused. The file is shared for reading only, so that no other
// program writes it while it is read.
int32_t windows_open_read(void*, const char* path, native_file* out, bool* out_not_regular) {
  *out_not_regular = false;
  wchar_t* wide = widen_path(path);
  if (wide == nullptr) return -1;
  const bool device = names_a_device(wide);
  const DWORD attributes = device ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide);
  *out_not_regular = device || (attributes != INVALID_FILE_ATTRIBUTES &&
                                (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
  HANDLE file = *out_not_regular ? INVALID_HANDLE_VALUE
                                 : CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ, nullptr,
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

constexpr open_file_ops windows_open_file_ops = {
    .read = windows_read,
    .write = windows_write,
    .flush = windows_flush,
    .seek_end = windows_seek_end,
    .seek_start = windows_seek_start,
    .get_version = windows_get_version,
    .close = windows_close,
};

constexpr file_ops windows_file_ops = {
    .context = nullptr,
    .files = &windows_open_file_ops,
    .get_info = windows_get_info,
    .read_link = windows_read_link,
    .caller_owner = windows_caller_owner,
    .random_bytes = windows_random_bytes,
    .may_write = windows_may_write,
    .open_read = windows_open_read,
    .open_folder = windows_open_folder,
    .check_replaceable = windows_check_replaceable,
    .create_temporary = windows_create_temporary,
    .copy_attributes = windows_copy_attributes,
    .rename_over = windows_rename_over,
    .remove_temporary = windows_remove_temporary,
    .sync_folder = windows_sync_folder,
    .close_folder = windows_close_folder,
};

}  // namespace

bool remove_when_closed(HANDLE file) {
  if (mark_for_removal(file)) return true;
  // What cannot go keeps nothing of the image: cut to no bytes.
  LARGE_INTEGER start{};
  if (SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) SetEndOfFile(file);
  return false;
}

bool is_path_separator(char c) {
  return c == '/' || c == '\\' || c == ':';
}

const file_ops* system_file_ops() {
  return &windows_file_ops;
}
