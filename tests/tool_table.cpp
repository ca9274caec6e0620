/*
 * Builds one row per tool, with its input, corrected and mismatching images made in memory, and
 * runs a row's executable in a scratch directory.
 */
#include "tests/tool_table.h"

#include "fixtures/fixtures.h"

namespace {

std::vector<tool> make_tools() {
  fx_disk mismatch_disk = game_disk();
  mismatch_disk.tracks[4][4].data[1] = 9;  // record 7 ends with its intelligence here
  const fx_geometry& g = geometry_720;
  bytes no_record_7 = newgame_bytes();
  // Offset 11 is the low byte of the record's third big-endian value.
  no_record_7[tesmar_status_layout.first + 7 * tesmar_status_layout.stride + 11] = 11;
  return {
      {"brovik", BROVIK_EXE, "wyr-newworld.d88", "wyr-newworld.NEW.d88", build_d88({game_disk()}),
       build_d88({corrected_game_disk()}), build_d88({mismatch_disk}), 4096},
      {"tesmar", TESMAR_EXE, "wyr-fenmoor.xdf", "wyr-fenmoor.NEW.xdf", game_xdf(g),
       corrected_game_xdf(g), game_xdf(g, no_record_7), 65536},
  };
}

}  // namespace

const std::vector<tool>& tools() {
  // Built on the first call and kept, so references to its rows stay valid.
  static const std::vector<tool> table = make_tools();
  return table;
}

process_result run(const tool& t, const scratch_dir& dir, std::vector<std::string> args,
                   process_options options) {
  return run_tool(t.exe, dir, std::move(args), std::move(options));
}
