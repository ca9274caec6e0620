// UTF-8 texts, which the rest of the code uses everywhere, and the UTF-16
// ones of the system's calls.
#include <cstdlib>

#include "common/windows_platform.h"

wchar_t* utf16_of(const char* text) {
  const int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (count <= 0) return nullptr;
  wchar_t* wide = static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * static_cast<size_t>(count)));
  if (wide != nullptr) MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide, count);
  return wide;
}

char* utf8_of(const wchar_t* text) {
  const int count = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (count <= 0) return nullptr;
  char* utf8 = static_cast<char*>(std::malloc(static_cast<size_t>(count)));
  if (utf8 != nullptr) WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, count, nullptr, nullptr);
  return utf8;
}
