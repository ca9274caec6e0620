// What a line of the tools means and what to try: for each kind of line,
// the key of its sentence in the text tables and the key of the advice the
// summary gives when it is the first such line of a run. The lines
// themselves are shown as the tools print them.
"use strict";

const explanations = (() => {
  // Tried in order; the first pattern that matches a whole line explains it.
  const table = [
    { pattern: /^ERROR: status data mismatch!$/, key: "explain_mismatch", advice: "advice_other_values" },
    { pattern: /^ERROR: modify status data$/, key: "explain_modify", advice: null },
    {
      pattern: /^ERROR: read sector [0-9A-F]{2}\/[0-9A-F]{2}\/[0-9A-F]{2}$/,
      key: "explain_read_sector",
      advice: "advice_other_disk",
    },
    { pattern: /^ERROR: illegal image index '.*':-?\d+$/, key: "explain_index", advice: "advice_not_image" },
    { pattern: /^unsupported image '.*'$/, key: "explain_unsupported", advice: "advice_xdf_tool" },
    { pattern: /^can't find 'newgame\.x'$/, key: "explain_no_newgame", advice: "advice_not_game" },
    {
      pattern: /^file size error '.*' -?\d+ [<>] -?\d+$/,
      key: "explain_size_error",
      advice: "advice_version",
    },
    {
      pattern: /^file size mismatch '.*' -?\d+ != -?\d+ \.\.\. ignored$/,
      key: "explain_size_mismatch",
      advice: null,
    },
    { pattern: /^illegal cluster 0x[0-9A-F]+$/, key: "explain_cluster", advice: "advice_damaged" },
    {
      pattern: /^can't get sector from cluster 0x[0-9A-F]+$/,
      key: "explain_cluster_sector",
      advice: "advice_damaged",
    },
    { pattern: /^data size too short \.\.\. garbage\? \.\.\. ignored$/, key: "explain_short", advice: null },
    {
      pattern: /^(illegal data: |data error: |read (disk|track|sector) \d+ error)/,
      key: "explain_not_d88",
      advice: "advice_not_image",
    },
    { pattern: /^ERROR: read disk image '.*'$/, key: "explain_read_image", advice: "advice_not_image" },
    {
      pattern: /^write_d88_image_to_buffer: illegal parameter$/,
      key: "explain_too_large",
      advice: "advice_too_large",
    },
    {
      pattern: /^(ERROR: write disk image|write image data error) '.*'$/,
      key: "explain_write_image",
      advice: "advice_lines",
    },
    { pattern: /^(ERROR: )?memory exhaust(ed)?!$/, key: "explain_memory", advice: "advice_memory" },
    { pattern: /^read image data error '.*'$/, key: "explain_read_data", advice: "advice_not_image" },
    { pattern: /^read error '.*'$/, key: "explain_read_error", advice: "advice_not_image" },
  ];

  function rowOf(line) {
    return table.find((row) => row.pattern.test(line)) || null;
  }

  // The key of the sentence for a line of the tools, or null for a line that
  // needs none.
  function explainLine(line) {
    const row = rowOf(line);
    return row === null ? null : row.key;
  }

  // The key of the advice for a failed run: that of its first line that has
  // one, else the general one.
  function adviceFor(lines) {
    for (const line of lines) {
      const row = rowOf(line);
      if (row !== null && row.advice !== null) return row.advice;
    }
    return "advice_lines";
  }

  return { explainLine, adviceFor, table };
})();

if (typeof module === "object" && module.exports) module.exports = explanations;
