// The explanations of the tools' failure lines: each row of the table
// explains the lines it is meant for and no line of the tools' success.
"use strict";

const assert = require("node:assert/strict");
const test = require("node:test");

const { explainLine, table } = require("../explanations.js");

// A line, and a word the sentence that explains it must hold.
const rows = [
  ["ERROR: status data mismatch!", "corrected already"],
  ["ERROR: modify status data", "Nothing was changed"],
  ["ERROR: write disk image 'x.NEW.d88'", "could not be made"],
  ["file size mismatch 'newgame.x' 40000 != 47526 ... ignored", "unexpected size"],
  ["ERROR: read sector 02/00/05", "another disk"],
  ["ERROR: illegal image index 'disk.d88':-1", "no disk with this number"],
  ["unsupported image 'a b.xdf'", "XDF image sizes"],
  ["can't find 'newgame.x'", "not the game's disk"],
  ["file size error 'newgame.x' 47527 > 47526", "another version"],
  ["file size error 'newgame.x' 40000 < 47526", "another version"],
  ["illegal cluster 0xFF7", "damaged"],
  ["can't get sector from cluster 0x0", "damaged"],
  ["data size too short ... garbage? ... ignored", "left out"],
  ["illegal data: [DISK] disk type = 0x05", "not a valid D88 image"],
  ["read track 3 error [DISK]", "not a valid D88 image"],
  ["ERROR: read disk image 'x.d88'", "right tool"],
  ["ERROR: read disk image 'x.xdf/newgame.x'", "right tool"],
  ["memory exhaust!", "out of memory"],
  ["ERROR: memory exhausted!", "out of memory"],
  ["read error 'empty.d88'", "could not be read"],
  ["read image data error 'garbage.bin'", "not a valid D88 image"],
];

test("known failure lines are explained", async (t) => {
  for (const [line, word] of rows) {
    await t.test(line, () => {
      const sentence = explainLine(line);
      assert.ok(sentence && sentence.includes(word), `'${line}': ${sentence}`);
    });
  }
});

test("every row of the table explains some known line", () => {
  for (const row of table) {
    assert.ok(
      rows.some(([line]) => row.pattern.test(line)),
      `no known line for ${row.pattern}`
    );
  }
});

test("lines of a successful run need no explanation", () => {
  for (const line of ["completed!", "", "sample images written to 'x'"]) {
    assert.equal(explainLine(line), null, line);
  }
});
