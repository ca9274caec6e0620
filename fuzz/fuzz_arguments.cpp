// The command lines of both tools on arbitrary argument lists (arguments
// separated by zero bytes), without running the tools' file steps. The index
// conversion is compared with the C library's own conversion.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "tools/brovik/brovik.h"
#include "tools/tesmar/tesmar.h"

namespace {

// The count includes the program name, so at most 63 arguments come from the input; bytes after
// the last one that fits are ignored.
constexpr size_t max_arguments = 64;

// What a 32-bit strtoul gives for the text, and whether it used all of it.
bool reference_index(const char* text, uint32_t* out_value) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
    ++p;
  const bool negative = *p == '-';
  const char* magnitude_text = *p == '+' || *p == '-' ? p + 1 : p;
  // Stays null when a second sign or a space follows the first sign. strtoull would accept these
  // itself, so "+-5" or "- 5" must not reach it.
  char* end = nullptr;
  // strtoull sets errno only on failure, so an old ERANGE would pass for an overflow.
  errno = 0;
  // The magnitude alone, so that its own range can be judged.
  const unsigned long long magnitude = *magnitude_text == '+' || *magnitude_text == '-' ||
                                               *magnitude_text == ' ' ||
                                               (*magnitude_text >= '\t' && *magnitude_text <= '\r')
                                           ? 0
                                           : std::strtoull(magnitude_text, &end, 0);
  const bool consumed = end != nullptr && end != magnitude_text;
  // Overflow wins over the sign: "-1" gives 0u - 1 = 4294967295, and "-4294967296" gives
  // UINT32_MAX without being negated.
  const bool overflow = errno == ERANGE || magnitude > UINT32_MAX;
  const uint32_t value = static_cast<uint32_t>(magnitude);
  *out_value = overflow ? UINT32_MAX : negative ? 0u - value : value;
  // With no digits used, strtoul's end is the start of the text, so "" is valid but a lone space
  // is not.
  return consumed ? *end == '\0' : *text == '\0';
}

// Compares addresses, not text: a path must be the very pointer passed in argv, not a copy.
bool points_into(const char* value, const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (value == arg.c_str()) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args = {"tool"};
  std::string current;
  for (size_t i = 0; i < size && args.size() < max_arguments; ++i) {
    if (data[i] == 0) {
      // Two zero bytes in a row make an empty argument; one at the very end adds nothing more.
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (!current.empty() && args.size() < max_arguments) args.push_back(current);
  // Filled only once `args` is complete, since a later push_back could move the strings and leave
  // these pointers dangling.
  std::vector<const char*> argv;
  for (const std::string& arg : args)
    argv.push_back(arg.c_str());
  const int32_t argc = static_cast<int32_t>(argv.size());

  for (const std::string& arg : args) {
    int32_t value = 0;
    uint32_t expected = 0;
    const bool valid = reference_index(arg.c_str(), &expected);
    FUZZ_CHECK((convert_image_index(arg.c_str(), &value) == 0) == valid);
    // Compared as unsigned bits, so 4294967295 matches a stored -1.
    if (valid) FUZZ_CHECK(static_cast<uint32_t>(value) == expected);
  }
  brovik_settings b = {};
  if (parse_brovik_arguments(argc, argv.data(), &b) == 0) {
    FUZZ_CHECK(b.input_path != nullptr && b.input_path[0] != '-');
    // The default name is not in `args`, so it is matched by its text.
    FUZZ_CHECK(std::strcmp(b.input_path, "wyr-newworld.d88") == 0 ||
               points_into(b.input_path, args));
    FUZZ_CHECK(b.output_path == nullptr || points_into(b.output_path, args));
  }
  tesmar_settings t = {};
  if (parse_tesmar_arguments(argc, argv.data(), &t) == 0) {
    FUZZ_CHECK(t.input_path != nullptr && t.input_path[0] != '-');
    FUZZ_CHECK(t.output_path == nullptr || points_into(t.output_path, args));
  }
  return 0;
}
