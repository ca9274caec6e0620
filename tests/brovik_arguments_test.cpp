// brovik's command line: settings, usage text and argument errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/brovik/brovik.h"

namespace {

// Compared whole against what the parser prints, so a change of wording, spacing or line ends in
// the real text must be made here as well.
const std::string usage =
    "usage: brovik [options] [DISK-IMG]\n"
    "option: -i|--index INDEX            specify index no of disk image\n"
    "        -o|--output MODIFIED-IMG    write modified disk to specified file\n"
    "           --overwrite              overwrite file without confirmation\n"
    "        -?|--help                   print usage\n"
    "\n"
    "supported disk image format is *.d88 only\n"
    "read disk image from 'wyr-newworld.d88' if not specified\n"
    "write modified disk image to filename.NEW.ext if not specified\n";

// What one parse leaves behind: its return value, the text it printed and the settings it filled.
struct parsed {
  int32_t result;
  std::string out;
  brovik_settings settings;
};

// Takes the list by value, so that putting the program name in front leaves the caller's row as it
// was. The arguments are string literals, so a pointer to one kept in the settings stays good
// after this list is gone. The list has no null after its last argument: the parser gets the count
// and has to stop by it.
parsed parse(std::vector<const char*> args) {
  args.insert(args.begin(), "brovik");
  parsed p{};
  testing::internal::CaptureStdout();
  p.result = parse_brovik_arguments(static_cast<int32_t>(args.size()), args.data(), &p.settings);
  p.out = testing::internal::GetCapturedStdout();
  return p;
}

TEST(BrovikArguments, SettingsFromValidCommandLines) {
  struct row {
    std::vector<const char*> args;
    const char* input;
    int32_t index;
    const char* output;  // none: derived later
    bool overwrite;
  };
  // The index rows pin how a number is read: a leading 0 means octal, so "010" is 8, and 0x or 0X
  // means hexadecimal. The value is worked out in 32 unsigned bits, then read as signed:
  // 2147483648 is 0x80000000, hence INT32_MIN, and "-4294967295" wraps to 1. From 4294967296 on it
  // stays at 0xFFFFFFFF, which reads as -1, with or without a minus sign. An option's value is the
  // next argument even when it starts with a dash, and a repeated option keeps its last value.
  const row rows[] = {
      {{}, "wyr-newworld.d88", 0, nullptr, false},
      {{"game.d88"}, "game.d88", 0, nullptr, false},
      {{"-i", "2", "-o", "out.d88", "--overwrite", "in.d88"}, "in.d88", 2, "out.d88", true},
      {{"--index", "0x1", "--output", "-x"}, "wyr-newworld.d88", 1, "-x", false},
      {{"-i", "010"}, "wyr-newworld.d88", 8, nullptr, false},
      {{"-i", "0XfF"}, "wyr-newworld.d88", 255, nullptr, false},
      {{"-i", "  +7"}, "wyr-newworld.d88", 7, nullptr, false},
      {{"-i", ""}, "wyr-newworld.d88", 0, nullptr, false},
      {{"-i", "0"}, "wyr-newworld.d88", 0, nullptr, false},
      {{"-i", "-1"}, "wyr-newworld.d88", -1, nullptr, false},
      {{"-i", "-4294967295"}, "wyr-newworld.d88", 1, nullptr, false},  // modulo 2^32
      {{"-i", "2147483648"}, "wyr-newworld.d88", INT32_MIN, nullptr, false},
      {{"-i", "4294967295"}, "wyr-newworld.d88", -1, nullptr, false},
      {{"-i", "4294967296"}, "wyr-newworld.d88", -1, nullptr, false},  // saturates
      {{"-i", "99999999999999999999999"}, "wyr-newworld.d88", -1, nullptr, false},
      {{"-i", "-99999999999999999999999"}, "wyr-newworld.d88", -1, nullptr, false},
      {{"-i", "1", "-i", "3", "-o", "a", "-o", "b"}, "wyr-newworld.d88", 3, "b", false},
      {{"-o", "--help"}, "wyr-newworld.d88", 0, "--help", false},
      {{""}, "", 0, nullptr, false},  // an empty argument is a plain one
  };
  for (const row& r : rows) {
    const parsed p = parse(r.args);
    // A refused row ends the test here, with the parser's message shown, as its settings would
    // mean nothing to the checks below.
    ASSERT_EQ(p.result, 0) << p.out;
    EXPECT_EQ(p.out, "");
    EXPECT_STREQ(p.settings.input_path, r.input);
    // In the rows that start with -i, the second argument is the index text; the size test keeps
    // shorter rows from reading past their end.
    EXPECT_EQ(p.settings.disk_index, r.index) << (r.args.size() > 1 ? r.args[1] : "");
    if (r.output == nullptr) {
      EXPECT_EQ(p.settings.output_path, nullptr);
    } else {
      EXPECT_STREQ(p.settings.output_path, r.output);
    }
    EXPECT_EQ(p.settings.overwrite, r.overwrite);
  }
}

TEST(BrovikArguments, RefusalsPrintOneLine) {
  struct row {
    std::vector<const char*> args;
    std::string out;
  };
  // Arguments are taken from left to right and the first one that stops the parse decides the
  // output, so "-x" before "--help" gives the error and not the usage. Blanks may lead a number
  // but not follow it, and "08" fails because 8 is no octal digit.
  const std::vector<row> rows = {
      {{"-?"}, usage},
      {{"--help", "-x", "a", "b"}, usage},  // nothing after it is looked at
      {{"other.d88", "-?"}, usage},
      {{"-x", "--help"}, "ERROR: unknown option '-x'\n"},
      {{"-i"}, "ERROR: no image index\n"},
      {{"-o"}, "ERROR: no output filename\n"},
      {{"a.d88", "b.d88"}, "ERROR: illegal parameter 'b.d88'\n"},
      {{"-i", "1x"}, "ERROR: illegal image index '1x'\n"},
      {{"-i", "1x", "-?"}, "ERROR: illegal image index '1x'\n"},  // a refused value stops it
      {{"-i", "1", "-i"}, "ERROR: no image index\n"},
      {{"-i", "08"}, "ERROR: illegal image index '08'\n"},
      {{"-i", "0x"}, "ERROR: illegal image index '0x'\n"},
      {{"-i", "0xg"}, "ERROR: illegal image index '0xg'\n"},
      {{"-i", " "}, "ERROR: illegal image index ' '\n"},
      {{"-i", "+"}, "ERROR: illegal image index '+'\n"},
      {{"-i", "-"}, "ERROR: illegal image index '-'\n"},
      {{"-i", "1 "}, "ERROR: illegal image index '1 '\n"},
      {{"-I", "1"}, "ERROR: unknown option '-I'\n"},
      {{"--Index", "1"}, "ERROR: unknown option '--Index'\n"},
      {{"--index=2"}, "ERROR: unknown option '--index=2'\n"},
      {{"-"}, "ERROR: unknown option '-'\n"},
      {{"--overwrite=yes"}, "ERROR: unknown option '--overwrite=yes'\n"},
  };
  for (const row& r : rows) {
    const parsed p = parse(r.args);
    // Asking for help returns -1 just as an error does. The message reads the first argument, so a
    // row here needs at least one.
    EXPECT_EQ(p.result, -1) << r.args[0];
    EXPECT_EQ(p.out, r.out) << r.args[0];
  }
}

}  // namespace
