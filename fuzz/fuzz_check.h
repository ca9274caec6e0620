// A check that holds for every input; a failure aborts, so the fuzzer keeps
// the input as a finding.
#pragma once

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
