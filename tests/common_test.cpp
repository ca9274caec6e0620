// Byte order, output naming, the yes/no question, the closing console window
// and the status rule.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/common.h"
#include "tests/support.h"
#include "tools/brovik/brovik.h"
#include "tools/tesmar/tesmar.h"

namespace {

TEST(ByteOrder, ReadsEachWidthAndOrder) {
  struct row {
    uint8_t in[4];
    int32_t le16, le32, be32;
  };
  const row rows[] = {
      {{0x00, 0x00, 0x00, 0x00}, 0, 0, 0},
      {{0x34, 0x12, 0x78, 0x56}, 0x1234, 0x56781234, 0x34127856},
      {{0xFF, 0xFF, 0xFF, 0xFF}, 65535, -1, -1},  // never -1 for 16 bits
      {{0x00, 0x00, 0x00, 0x80}, 0, INT32_MIN, 128},
      {{0x00, 0x00, 0x01, 0x09}, 0, 0x09010000, 0x109},
  };
  for (const row& r : rows) {
    EXPECT_EQ(get_le16(r.in), r.le16);
    EXPECT_EQ(get_le32(r.in), r.le32);
    EXPECT_EQ(get_be32(r.in), r.be32);
  }
}

TEST(ByteOrder, WritersStoreLowBitsAndReturnTheNextPosition) {
  uint8_t buffer[8] = {};
  uint8_t* next = put_le16(buffer, 0x12345);  // only the low 16 bits
  EXPECT_EQ(next, buffer + 2);
  next = put_le32(next, -2);
  EXPECT_EQ(next, buffer + 6);
  const uint8_t expected[8] = {0x45, 0x23, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0};
  EXPECT_EQ(0, std::memcmp(buffer, expected, 8));
  put_be32(buffer, 0x0A0B0C0D);
  EXPECT_EQ(buffer[0], 0x0A);
  EXPECT_EQ(buffer[3], 0x0D);
  EXPECT_EQ(get_be32(buffer), 0x0A0B0C0D);
}

TEST(OutputFilename, InsertsBeforeTheExtensionOfTheLastComponent) {
  const std::pair<const char*, const char*> cases[] = {
      {"disk.d88", "disk.NEW.d88"},
      {"image", "image.NEW"},
      {"a.b.c", "a.b.NEW.c"},
      {"disk.", "disk.NEW."},
      {"", ".NEW"},
      {"games.v2/disk", "games.v2/disk.NEW"},  // a '.' of a folder does not count
      {"./disk", "./disk.NEW"},
      {"../games/wyr.d88", "../games/wyr.NEW.d88"},
      {"dir.x/a.b/c.xdf", "dir.x/a.b/c.NEW.xdf"},
      {"/abs/.hidden", "/abs/.NEW.hidden"},
      {"dir/", "dir/.NEW"},
#ifdef _WIN32  // '\\' and a drive prefix end the folder part too
      {"games.v2\\disk", "games.v2\\disk.NEW"},
      {"C:disk", "C:disk.NEW"},
      {"C:.\\a.b\\c.d88", "C:.\\a.b\\c.NEW.d88"},
      {"D:x.y", "D:x.NEW.y"},
#else  // they are plain characters of a name
      {"games.v2\\disk", "games.NEW.v2\\disk"},
      {"C:disk.d88", "C:disk.NEW.d88"},
#endif
  };
  for (const auto& [input, expected] : cases) {
    char* name = make_output_filename(input);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, expected) << input;
    EXPECT_EQ(std::strlen(name), std::strlen(input) + 4);
    std::free(name);
  }
}

TEST(AskYesNo, AnswersAtTheFirstYOrNAndTakesTheEndAsNo) {
  struct row {
    const char* input;
    int32_t answer;
  };
  const row rows[] = {
      {"y\n", 1},       {"Y", 1},        {"n\n", 0},
      {"N", 0},         {"ok\nn\n", 0},  {"maybe\n", 1},  // the 'y' inside the word answers
      {"", 0},                                            // end of input
      {"x\n\n  \n", 0}, {"\nnope y", 0},
  };
  for (const row& r : rows) {
    int32_t answer = -1;
    const std::string out = with_console(r.input, ask_yes_no, "overwrite ?", &answer);
    EXPECT_EQ(answer, r.answer) << r.input;
    EXPECT_EQ(out, "overwrite ? (Y or N): ") << r.input;  // asked once only
  }
}

// A console window of the run's own stays open; one that a shell shares
// (cmd, PowerShell, a batch file), none at all, or redirected output or
// input never holds the tool back.
TEST(ClosingConsole, WaitsOnlyInAWindowOfTheRunsOwn) {
  struct row {
    uint32_t processes;
    bool output_is_console;
    bool input_is_console;
    bool wait;
    const char* started;
  };
  const row rows[] = {
      {1, true, true, true, "from Explorer, or a file dropped on it"},
      {2, true, true, false, "from cmd"},
      {3, true, true, false, "from a batch file run by PowerShell"},
      {0, false, false, false, "with no console (the count is 0 when it fails)"},
      {1, false, true, false, "in a window of its own, output to a file"},
      {1, true, false, false, "in a window of its own, input from a file"},
      {2, false, true, false, "from cmd, output to a pipe"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(should_wait_before_closing(r.processes, r.output_is_console, r.input_is_console),
              r.wait)
        << r.started;
  }
}

// A buffer with the eight records at `first` + `stride` * i.
bytes status_buffer(const status_layout& layout, size_t size) {
  bytes buffer(size);
  for (size_t i = 0; i < size; ++i)
    buffer[i] = static_cast<uint8_t>(0x5A + i);
  for (int32_t i = 0; i < status_record_count; ++i) {
    for (int32_t v = 0; v < 3; ++v) {
      uint8_t* p = buffer.data() + layout.first + i * layout.stride + v * layout.value_size;
      if (layout.value_size == 4) {
        put_be32(p, expected_status[i][v]);
      } else {
        *p = expected_status[i][v];
      }
    }
  }
  return buffer;
}

int32_t value_at(const bytes& buffer, const status_layout& layout, int32_t record, int32_t v) {
  const uint8_t* p = buffer.data() + layout.first + record * layout.stride + v * layout.value_size;
  return layout.value_size == 4 ? get_be32(p) : *p;
}

TEST(StatusRule, ExchangesDexterityAndIntelligenceOfEveryRecordOnly) {
  const status_layout layouts[] = {
      brovik_status_layout, tesmar_status_layout, {0, 3, 1}, {5, 12, 4}};
  for (const status_layout& layout : layouts) {
    const size_t size = static_cast<size_t>(layout.first + 8 * layout.stride + 8);
    const bytes before = status_buffer(layout, size);
    bytes after = before;
    testing::internal::CaptureStdout();
    ASSERT_EQ(correct_status_records(after.data(), &layout), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    bytes expected = before;
    for (int32_t i = 0; i < status_record_count; ++i) {
      EXPECT_EQ(value_at(after, layout, i, 0), expected_status[i][0]);
      EXPECT_EQ(value_at(after, layout, i, 1), expected_status[i][2]);
      EXPECT_EQ(value_at(after, layout, i, 2), expected_status[i][1]);
      for (int32_t v = 1; v < 3; ++v) {
        const size_t at = layout.first + i * layout.stride + v * layout.value_size;
        std::memcpy(expected.data() + at, after.data() + at, layout.value_size);
      }
    }
    EXPECT_EQ(after, expected) << "a byte outside the exchanged values changed";
    // Corrected data is no longer what the table expects: a second run refuses.
    testing::internal::CaptureStdout();
    EXPECT_EQ(correct_status_records(after.data(), &layout), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: status data mismatch!\n");
  }
}

// The game's own values, written out byte for byte rather than taken from
// the table the rule uses: a wrong entry in that table would otherwise pass
// every test built from it.
TEST(StatusRule, CorrectsTheGamesValuesAsWrittenOut) {
  const bytes before = {9,  12, 20, 16, 19, 13, 20, 15, 11, 17, 16, 13,
                        15, 16, 12, 17, 14, 17, 16, 15, 15, 11, 12, 10};
  const bytes after = {9,  20, 12, 16, 13, 19, 20, 11, 15, 17, 13, 16,
                       15, 12, 16, 17, 17, 14, 16, 15, 15, 11, 10, 12};
  const status_layout packed = {0, 3, 1};
  bytes buffer = before;
  testing::internal::CaptureStdout();
  ASSERT_EQ(correct_status_records(buffer.data(), &packed), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(buffer, after);
  // The same values as 32-bit big-endian numbers, 12 bytes a record.
  const status_layout words = {0, 12, 4};
  bytes wide(before.size() * 4, 0);
  for (size_t i = 0; i < before.size(); ++i)
    wide[i * 4 + 3] = before[i];
  testing::internal::CaptureStdout();
  ASSERT_EQ(correct_status_records(wide.data(), &words), 0);
  testing::internal::GetCapturedStdout();
  for (size_t i = 0; i < after.size(); ++i)
    EXPECT_EQ(get_be32(wide.data() + i * 4), after[i]) << i;
}

TEST(StatusRule, RefusesAnyDifference) {
  const status_layout& bytes1 = brovik_status_layout;
  const status_layout& words = tesmar_status_layout;
  struct row {
    status_layout layout;
    size_t at;  // byte offset from `first`
    uint8_t value;
    int32_t records_changed;  // records exchanged before the mismatch
  };
  const row rows[] = {
      {bytes1, 0, 8, 0},                       // record 0, first value
      {bytes1, 2, 21, 0},                      // record 0, third value
      {bytes1, 7 * bytes1.stride + 2, 0, 7},   // record 7 after seven good ones
      {words, 0 * words.stride + 2, 1, 0},     // 00 00 01 09 where 9 is expected
      {words, 3 * words.stride + 4, 0x80, 3},  // top byte of a dexterity value
      {words, 7 * words.stride + 11, 11, 7},   // record 7's intelligence
  };
  for (const row& r : rows) {
    const size_t size = static_cast<size_t>(r.layout.first + 8 * r.layout.stride + 8);
    bytes buffer = status_buffer(r.layout, size);
    buffer[r.layout.first + r.at] = r.value;
    testing::internal::CaptureStdout();
    EXPECT_EQ(correct_status_records(buffer.data(), &r.layout), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: status data mismatch!\n");
    // Records before the failing one are already exchanged; later ones untouched.
    for (int32_t i = 0; i < status_record_count; ++i) {
      if (i == r.records_changed) continue;
      const bool exchanged = i < r.records_changed;
      EXPECT_EQ(value_at(buffer, r.layout, i, 1), expected_status[i][exchanged ? 2 : 1]) << i;
      EXPECT_EQ(value_at(buffer, r.layout, i, 2), expected_status[i][exchanged ? 1 : 2]) << i;
    }
  }
}

TEST(StatusRule, VerifiesTheRecordWhoseValuesAreEqual) {
  const status_layout layout = {0, 3, 1};
  bytes buffer = status_buffer(layout, 24);
  buffer[6 * 3 + 2] = 14;  // row 6 holds 15 and 15: its exchange changes nothing
  testing::internal::CaptureStdout();
  EXPECT_EQ(correct_status_records(buffer.data(), &layout), -1);
  testing::internal::GetCapturedStdout();
}

// The check tells the three states apart by the correction's own
// comparison, printing nothing and changing nothing; the verdict of a
// correction follows from it.
TEST(StatusRule, CheckTellsShippedCorrectedAndOtherValues) {
  const status_layout layouts[] = {brovik_status_layout, tesmar_status_layout};
  for (const status_layout& layout : layouts) {
    const size_t size = static_cast<size_t>(layout.first + 8 * layout.stride + 8);
    const bytes shipped = status_buffer(layout, size);
    bytes corrected = shipped;
    testing::internal::CaptureStdout();
    ASSERT_EQ(correct_status_records(corrected.data(), &layout), 0);
    testing::internal::GetCapturedStdout();
    // Record 7's dexterity off by one: neither as shipped nor as corrected.
    bytes other = shipped;
    other[layout.first + 7 * layout.stride + 2 * layout.value_size - 1] ^= 1;
    // Corrected but for record 0, still as shipped.
    bytes half = corrected;
    std::copy_n(shipped.begin() + layout.first, 3 * layout.value_size, half.begin() + layout.first);
    struct row {
      const char* what;
      const bytes& buffer;
      status_values values;
      tool_verdict verdict;
    };
    const row rows[] = {
        {"shipped", shipped, status_values_shipped, tool_verdict_corrects},
        {"corrected", corrected, status_values_corrected, tool_verdict_corrected},
        {"other", other, status_values_other, tool_verdict_no_status},
        {"partly corrected", half, status_values_other, tool_verdict_no_status},
    };
    for (const row& r : rows) {
      testing::internal::CaptureStdout();
      EXPECT_EQ(check_status_records(r.buffer.data(), &layout), r.values) << r.what;
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << r.what;
      bytes working = r.buffer;
      testing::internal::CaptureStdout();
      EXPECT_EQ(correct_status_with_verdict(working.data(), &layout), r.verdict) << r.what;
      const bool corrects = r.verdict == tool_verdict_corrects;
      EXPECT_EQ(testing::internal::GetCapturedStdout(),
                corrects ? "" : "ERROR: status data mismatch!\n")
          << r.what;
      if (corrects) {
        EXPECT_EQ(working, corrected) << r.what;
      }
    }
  }
}

}  // namespace
