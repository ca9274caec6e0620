// A check that holds for every input; a failure aborts, so the fuzzer keeps
// the input as a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

// The libraries print their lines on standard output; a fuzzer has no use
// for them.
inline void silence_stdout() {
#ifdef _WIN32
  const char* nowhere = "NUL";
#else
  const char* nowhere = "/dev/null";
#endif
  if (std::freopen(nowhere, "w", stdout) == nullptr) std::abort();
}

// True for about one input in `share`, and every time for the same input,
// so that a finding on a path taken this way runs again as it was found.
// Told by the size and the first bytes: a loop over every byte of a large
// input would cost a run more than what it saves.
inline bool is_in_share(const uint8_t* data, size_t size, uint32_t share) {
  constexpr size_t bytes_looked_at = 64;
  uint32_t hash = 2166136261u ^ static_cast<uint32_t>(size);  // FNV-1a
  for (size_t i = 0; i < size && i < bytes_looked_at; ++i)
    hash = (hash ^ data[i]) * 16777619u;
  return hash % share == 0;
}
