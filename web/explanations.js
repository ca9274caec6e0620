// What a failure line of the tools means and what to try, one plain sentence
// per kind of line. The lines themselves are shown as the tools print them.
"use strict";

const explanations = (() => {
  // Tried in order; the first pattern that matches a whole line explains it.
  const table = [
    {
      pattern: /^ERROR: status data mismatch!$/,
      text:
        "The eight character records do not hold the values the tools expect: this image " +
        "has been corrected already, or it is not the game's disk.",
    },
    {
      pattern: /^ERROR: modify status data$/,
      text: "Nothing was changed, because the status data could not be corrected (see above).",
    },
    {
      pattern: /^ERROR: read sector [0-9A-F]{2}\/[0-9A-F]{2}\/[0-9A-F]{2}$/,
      text:
        "This disk of the image does not hold the status data: it is probably another disk " +
        "of the game, so choose another disk and try again.",
    },
    {
      pattern: /^ERROR: illegal image index '.*':-?\d+$/,
      text:
        "The image holds no disk with this number: it may not be a D88 image at all, or it " +
        "is damaged.",
    },
    {
      pattern: /^unsupported image '.*'$/,
      text:
        "The file has none of the three XDF image sizes; if it is a D88 image, choose brovik " +
        "instead.",
    },
    {
      pattern: /^can't find 'newgame\.x'$/,
      text:
        "The image has no file newgame.x in its root folder: it is not the game's disk with " +
        "the character data, so try another disk of the game.",
    },
    {
      pattern: /^file size error '.*' -?\d+ [<>] -?\d+$/,
      text:
        "The game file has another size than the one these tools know: it belongs to " +
        "another version of the game, which cannot be corrected.",
    },
    {
      pattern: /^file size mismatch '.*' -?\d+ != -?\d+ \.\.\. ignored$/,
      text: "The game file has an unexpected size; the tool carried on, but may fail below.",
    },
    {
      pattern: /^illegal cluster 0x[0-9A-F]+$/,
      text:
        "The image's file allocation table is damaged (a file's chain of clusters leads " +
        "nowhere or in a circle); make a fresh copy of the disk and try that.",
    },
    {
      pattern: /^can't get sector from cluster 0x[0-9A-F]+$/,
      text: "The image's file allocation table is damaged; make a fresh copy of the disk.",
    },
    {
      pattern: /^data size too short \.\.\. garbage\? \.\.\. ignored$/,
      text:
        "The end of the file is too short to be a disk and was left out; this is harmless " +
        "if the image holds the disks you expect.",
    },
    {
      pattern: /^(illegal data: |data error: |read (disk|track|sector) \d+ error)/,
      text:
        "The file is not a valid D88 image, or it is damaged; if it is an XDF image, choose " +
        "tesmar instead.",
    },
    {
      pattern: /^ERROR: read disk image '.*'$/,
      text:
        "The image could not be read as this tool's kind of image (see the lines above): " +
        "check that you chose the right file and the right tool.",
    },
    {
      pattern: /^ERROR: write disk image '.*'$/,
      text: "The corrected image could not be made; try again, perhaps after closing other tabs.",
    },
    {
      pattern: /^(ERROR: )?memory exhaust(ed)?!$/,
      text: "The browser ran out of memory; close other tabs or windows and try again.",
    },
    {
      pattern: /^read image data error '.*'$/,
      text: "The file is not a valid D88 image (see the line above), or it is damaged.",
    },
    {
      pattern: /^read error '.*'$/,
      text: "The file could not be read whole: it is empty, or it changed while being read.",
    },
  ];

  // The sentence for a line of the tools, or null for a line that needs none.
  function explainLine(line) {
    for (const row of table) {
      if (row.pattern.test(line)) return row.text;
    }
    return null;
  }

  return { explainLine, table };
})();

if (typeof module === "object" && module.exports) module.exports = explanations;
