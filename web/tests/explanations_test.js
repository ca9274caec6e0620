// The explanations of the tools' failure lines and the text tables: each row
// explains the lines it is meant for and no line of the tools' success, and
// every language has every text.
"use strict";

const assert = require("node:assert/strict");
const test = require("node:test");

const { explainLine, adviceFor, table } = require("../explanations.js");
const { texts, fillText, preferredLanguage } = require("../texts.js");

// A line, and a word the English sentence that explains it must hold.
const rows = [
  ["ERROR: status data mismatch!", "corrected already"],
  ["ERROR: modify status data", "Nothing was changed"],
  ["ERROR: write disk image 'x.NEW.d88'", "could not be made"],
  ["write image data error 'x.NEW.d88'", "could not be made"],
  ["write_d88_image_to_buffer: illegal parameter", "larger than a D88 file can be"],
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
      const key = explainLine(line);
      assert.ok(key && texts.en[key].includes(word), `'${line}': ${key}`);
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

test("the summary's advice comes from the first line that has one", () => {
  const cases = [
    [["ERROR: read sector 02/00/04", "ERROR: modify status data"], "advice_other_disk"],
    [["ERROR: status data mismatch!", "ERROR: modify status data"], "advice_corrected"],
    [["read error 'e.d88'", "ERROR: read disk image 'e.d88'"], "advice_not_image"],
    [
      [
        "write_d88_image_to_buffer: illegal parameter",
        "write image data error 'x.NEW.d88'",
        "ERROR: write disk image 'x.NEW.d88'",
      ],
      "advice_too_large",
    ],
    [["something new"], "advice_lines"],
  ];
  for (const [lines, advice] of cases) assert.equal(adviceFor(lines), advice, lines[0]);
});

test("every language has every text, with the same markers", () => {
  const languages = Object.keys(texts);
  assert.deepEqual(languages.sort(), ["en", "ja"]);
  const keys = Object.keys(texts.en).sort();
  const markers = (s) => (s.match(/\{\w+\}/g) || []).sort();
  for (const language of languages) {
    assert.deepEqual(Object.keys(texts[language]).sort(), keys, language);
    for (const key of keys) {
      assert.ok(texts[language][key].trim() !== "", `${language}.${key} is empty`);
      assert.deepEqual(markers(texts[language][key]), markers(texts.en[key]), `${language}.${key}`);
    }
  }
  for (const row of table) {
    assert.ok(keys.includes(row.key), row.key);
    if (row.advice !== null) assert.ok(keys.includes(row.advice), row.advice);
  }
});

test("the Japanese texts use Japanese punctuation", () => {
  for (const [key, value] of Object.entries(texts.ja)) {
    if (key === "language_label" || /^[\x20-\x7e]*$/.test(value)) continue;
    assert.doesNotMatch(value, /[\u3040-\u30ff\u4e00-\u9fff][,.]\s?/, `ja.${key}: ${value}`);
    assert.doesNotMatch(value, /"|“|”/, `ja.${key}: quotes`);
  }
  assert.match(texts.ja.note_disk_none, /「修正できます」/);
});

test("the language follows the browser's order of preference", () => {
  const cases = [
    [["ja", "en"], "ja"],
    [["ja-JP"], "ja"],
    [["en-US", "ja"], "en"],
    [["fr", "ja", "en"], "ja"],
    [["de", "fr"], "en"],
    [[], "en"],
  ];
  for (const [languages, expected] of cases) {
    assert.equal(preferredLanguage(languages), expected, languages.join(","));
  }
});

test("markers are filled, unknown ones kept", () => {
  assert.equal(fillText("Disk {number}: {name}", { number: 3, name: "A" }), "Disk 3: A");
  assert.equal(fillText("{a}{b}", { a: "x" }), "x{b}");
});
