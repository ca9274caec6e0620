// tesmar's command line: the settings each argument list gives, and the
// lines of the ones it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support.h"
#include "tools/tesmar/tesmar.h"

namespace {

// Compared byte for byte, both with what the parser prints in process and with the output of the
// executable.
const std::string usage =
    "usage: tesmar [options] [DISK-IMG]\n"
    "option: -o|--output MODIFIED-IMG    write modified disk to specified file\n"
    "           --overwrite              overwrite file without confirmation\n"
    "        -?|--help                   print usage\n"
    "\n"
    "supported disk image format is *.xdf only\n"
    "read disk image from 'wyr-fenmoor.xdf' if not specified\n"
    "write modified disk image to filename.NEW.ext if not specified\n";

TEST(TesmarArguments, SettingsAndRefusals) {
  // A refused row can leave out the last three fields, as settings are compared only where the
  // result is 0.
  struct row {
    std::vector<const char*> args;
    int32_t result;
    std::string out;
    const char* input = nullptr;
    const char* output = nullptr;
    bool overwrite = false;
  };
  // The rows also fix the order of reading: of two -o the last wins, a word after --output is its
  // file name even when it looks like an option, and -x before -? is refused before the help is
  // reached.
  const std::vector<row> rows = {
      {{}, 0, "", "wyr-fenmoor.xdf", nullptr, false},
      {{"a.xdf", "--overwrite", "--output", "-b"}, 0, "", "a.xdf", "-b", true},
      {{"-o", "x", "-o", "y"}, 0, "", "wyr-fenmoor.xdf", "y", false},
      {{"-?"}, -1, usage},
      {{"other.xdf", "--help"}, -1, usage},
      {{"-x", "-?"}, -1, "ERROR: unknown option '-x'\n"},
      {{"-i", "0"}, -1, "ERROR: unknown option '-i'\n"},
      {{"--OUTPUT", "a"}, -1, "ERROR: unknown option '--OUTPUT'\n"},
      {{"-o"}, -1, "ERROR: no output filename\n"},
      {{"--overwrite", "-o", "a", "--output"}, -1, "ERROR: no output filename\n"},
      {{"a.xdf", "b.xdf"}, -1, "ERROR: illegal parameter 'b.xdf'\n"},
  };
  for (const row& r : rows) {
    std::vector<const char*> argv = r.args;
    // The parser gets its arguments as main would, with the program's name in front.
    argv.insert(argv.begin(), "tesmar");
    tesmar_settings settings{};
    testing::internal::CaptureStdout();
    EXPECT_EQ(parse_tesmar_arguments(static_cast<int32_t>(argv.size()), argv.data(), &settings),
              r.result);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), r.out);
    if (r.result != 0) continue;
    EXPECT_STREQ(settings.input_path, r.input);
    // No output given must leave a null pointer, not an empty name.
    if (r.output == nullptr) {
      EXPECT_EQ(settings.output_path, nullptr);
    } else {
      EXPECT_STREQ(settings.output_path, r.output);
    }
    EXPECT_EQ(settings.overwrite, r.overwrite);
  }
  scratch_dir dir;
  // In process the help gives -1; the executable turns that into exit status 1.
  const process_result p = run_tool(TESMAR_EXE, dir, {"-?"});
  EXPECT_EQ(p.out, usage);
  EXPECT_EQ(p.exit_status, 1);
}

}  // namespace
