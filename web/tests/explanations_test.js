// The explanations of the tools' failure lines, the text tables and what the
// page says of a file: each row explains the lines it is meant for and no
// line of the tools' success, every language has every text in the terms of
// its glossary, the page's advice follows the verdict without contradicting
// itself, and the messenger gives each request its own answer.
"use strict";

const assert = require("node:assert/strict");
const test = require("node:test");

const { explainLine, adviceFor, table } = require("../explanations.js");
const { texts, fillText, joinSentences, preferredLanguage } = require("../texts.js");
const { pageAdvice, makeMessenger } = require("../page.js");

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
    [["ERROR: status data mismatch!", "ERROR: modify status data"], "advice_other_values"],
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
    // Sentences follow each other without a space.
    assert.doesNotMatch(value, /[。！？] /, `ja.${key}: a space after a sentence`);
  }
  assert.equal(joinSentences(["修正済みです。", "何もする必要はありません。"]), "修正済みです。何もする必要はありません。");
  assert.equal(joinSentences(["It is corrected.", "Save it."]), "It is corrected. Save it.");
  assert.equal(joinSentences(["D88 なら brovik", "です。"]), "D88 なら brovik です。");
});

test("each idea has one term in each language", () => {
  // The terms the glossary at the head of texts.js did not take.
  const dropped = {
    ja: [/大きさ/, /選[ばびぶべぼん]/, /確かめ/, /壊れ/, /コンピューター/],
    en: [/\bselect/i, /\bcorrupt/i, /\bbroken\b/i, /\bPC\b/, /\bis no\b/, /\bis none of\b/],
  };
  for (const [language, patterns] of Object.entries(dropped)) {
    for (const [key, value] of Object.entries(texts[language])) {
      for (const pattern of patterns) assert.doesNotMatch(value, pattern, `${language}.${key}`);
    }
  }
  // The sentences that name the button name it as it reads.
  for (const language of Object.keys(texts)) {
    const button = texts[language].run_button;
    const quoted = language === "ja" ? `「${button}」` : `“${button}”`;
    assert.ok(texts[language].verdict_corrects.includes(quoted), language);
    assert.ok(texts[language].verdict_corrects_disk.includes(quoted), language);
  }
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

// A record as the worker gives it, for a D88 image of the disks given as
// [verdict, lines] pairs and the tesmar verdict given.
function d88Facts(disks, tesmar = "unreadable") {
  return {
    size: 1000,
    kind: "d88",
    archive: null,
    tool: "brovik",
    dim: null,
    output_name: "x.NEW.d88",
    brovik: {
      verdict: disks[0][0],
      lines: disks[0][1],
      read_lines: [],
      disk: 0,
      output_size: 1000,
      disks: disks.map(([verdict, lines], index) => ({ index, media: "2D", name: "", verdict, lines })),
    },
    tesmar: { verdict: tesmar, lines: ["unsupported image 'x.d88'"], read_lines: [], output_size: -1 },
  };
}

const readSector = ["ERROR: read sector 02/00/04"];
const mismatch = ["ERROR: status data mismatch!"];

test("the page's advice follows the verdict of the chosen tool and disk", () => {
  const advise = (facts, tool, disk, byPage = false) =>
    pageAdvice.adviseOnChoice(facts, tool, disk, byPage, adviceFor);
  const cases = [
    // [what, facts, tool, disk, chosen by the page, sentences, runs, other disk, tone]
    ["one disk that the run corrects", d88Facts([["corrects", []]]), "brovik", 0, true,
      [["verdict_corrects", {}]], true, null, "ready"],
    ["the disk the page chose", d88Facts([["no_status", readSector], ["corrects", []]]), "brovik", 1, true,
      [["verdict_corrects_chosen", { number: 2 }]], true, null, "ready"],
    ["the disk the player chose", d88Facts([["corrects", []], ["corrects", []]]), "brovik", 1, false,
      [["verdict_corrects_disk", { number: 2 }]], true, null, "ready"],
    ["a corrected image", d88Facts([["corrected", mismatch]]), "brovik", 0, true,
      [["verdict_corrected", { number: 1 }]], false, null, "good"],
    ["a corrected disk beside one the run corrects", d88Facts([["corrected", mismatch], ["corrects", []]]),
      "brovik", 0, false,
      [["verdict_corrected_disk", { number: 1 }], ["verdict_other_disk", { number: 2 }]], false, 1, "good"],
    ["a disk without status data beside one the run corrects",
      d88Facts([["no_status", readSector], ["corrects", []], ["no_status", readSector]]), "brovik", 2, false,
      [["advice_other_disk", {}], ["verdict_other_disk", { number: 2 }]], false, 1, "problem"],
    ["a disk without status data beside a corrected one",
      d88Facts([["no_status", readSector], ["corrected", mismatch]]), "brovik", 0, false,
      [["advice_other_disk", {}], ["verdict_corrected_elsewhere", { number: 2 }]], false, null, "problem"],
    ["no disk with status data", d88Facts([["no_status", readSector], ["no_status", readSector]]),
      "brovik", 0, true, [["advice_other_disk", {}], ["verdict_no_status", {}]], false, null, "problem"],
    ["one disk, without status data", d88Facts([["no_status", readSector]]), "brovik", 0, true,
      [["advice_other_disk", {}], ["verdict_other_image", {}]], false, null, "problem"],
    ["other values", d88Facts([["no_status", mismatch]]), "brovik", 0, true,
      [["advice_other_values", {}]], false, null, "problem"],
    ["a D88 image given to tesmar", d88Facts([["corrects", []]]), "tesmar", 0, true,
      [["verdict_other_tool", { tool: "tesmar", other: "brovik" }]], false, null, "problem"],
    ["a disk whose corrected image would be too large", d88Facts([["too_large", []]]), "brovik", 0,
      true, [["verdict_output_too_large", {}]], false, null, "problem"],
  ];
  for (const [what, facts, tool, disk, byPage, sentences, runs, otherDisk, tone] of cases) {
    const advice = advise(facts, tool, disk, byPage);
    assert.deepEqual(
      [advice.sentences, advice.runs, advice.otherDisk, advice.tone],
      [sentences, runs, otherDisk, tone],
      what
    );
    assert.equal(advice.lines, pageAdvice.checkOf(facts, tool, disk).lines, what);
  }
});

test("files that are no image of the game are named so, for either tool", () => {
  const lines = ["ERROR: read disk image 'x'"];
  const unreadable = { verdict: "unreadable", lines, read_lines: lines, disk: null, disks: [] };
  const facts = (kind, archive, tesmarLines) => ({
    size: kind === "empty" ? 0 : 10,
    kind,
    archive,
    tool: kind === "xdf" || kind === "dim" ? "tesmar" : "brovik",
    dim: null,
    brovik: unreadable,
    tesmar: { verdict: "unreadable", lines: tesmarLines || ["unsupported image 'x'"] },
  });
  const dimFacts = (media, xdfDisk, converted) => ({
    ...facts("dim", null),
    dim: { media, xdf_disk: xdfDisk, converted, lines: ["dim size mismatch 'x.dim' (...)"] },
  });
  const cases = [
    [facts("empty", null), [["verdict_empty", {}]]],
    [facts("archive", "zip"), [["verdict_archive", { archive: "ZIP" }]]],
    [facts("archive", "lzh"), [["verdict_archive", { archive: "LZH" }]]],
    [facts("archive", "7z"), [["verdict_archive", { archive: "7z" }]]],
    [facts("archive", "rar"), [["verdict_archive", { archive: "RAR" }]]],
    [facts("other", null), [["verdict_not_image", {}]]],
    // A DIM image of another disk, and one that does not match its header.
    [dimFacts("2HC", false, false), [["verdict_dim_other_disk", { media: "2HC" }]]],
    [dimFacts("type 0x04", false, false), [["verdict_dim_other_disk", { media: "type 0x04" }]]],
    [dimFacts("2HD", true, false), [["verdict_dim_damaged", {}]]],
  ];
  for (const [each, sentences] of cases) {
    for (const tool of ["brovik", "tesmar"]) {
      const advice = pageAdvice.adviseOnChoice(each, tool, null, true, adviceFor);
      assert.deepEqual([advice.sentences, advice.runs], [sentences, false], `${each.kind} ${tool}`);
    }
  }
  // A file of an XDF image's size gets the advice on tesmar's lines.
  const looping = facts("other", null, ["illegal cluster 0xFF7", "ERROR: read disk image 'x.xdf/newgame.x'"]);
  looping.tool = "tesmar";
  assert.deepEqual(pageAdvice.adviseOnChoice(looping, "tesmar", null, true, adviceFor).sentences, [
    ["advice_damaged", {}],
  ]);
  // A DIM image of the XDF disk gets tesmar's own verdict on that disk.
  const dim = dimFacts("2HD", true, true);
  dim.tesmar = { verdict: "corrects", lines: [] };
  const corrects = pageAdvice.adviseOnChoice(dim, "tesmar", null, true, adviceFor);
  assert.deepEqual([corrects.sentences, corrects.runs], [[["verdict_corrects", {}]], true]);
  const noGame = facts("xdf", null, ["can't find 'newgame.x'"]);
  noGame.tesmar.verdict = "no_status";
  const advice = pageAdvice.adviseOnChoice(noGame, "tesmar", null, true, adviceFor);
  assert.deepEqual([advice.sentences, advice.runs], [[["advice_not_game", {}]], false]);
  for (const [key, values] of [...cases.flatMap(([, sentences]) => sentences), ["advice_not_game", {}]]) {
    for (const language of Object.keys(texts)) {
      assert.doesNotMatch(fillText(texts[language][key], values), /\{\w+\}/, `${language}.${key}`);
    }
  }
});

test("the summary after a run speaks of that run alone", () => {
  const success = { lines: ["completed!"], status: 0, output: new ArrayBuffer(4) };
  const tooLarge = {
    lines: ["write_d88_image_to_buffer: illegal parameter", "ERROR: write disk image 'x.NEW.d88'"],
    status: 1,
    output: null,
  };
  assert.deepEqual(pageAdvice.adviseOnRun(success, adviceFor), {
    sentences: [["summary_success", {}]],
    tone: "good",
  });
  assert.deepEqual(pageAdvice.adviseOnRun(tooLarge, adviceFor), {
    sentences: [["advice_too_large", {}], ["summary_failed", {}]],
    tone: "problem",
  });
});

test("the messenger gives each request its own answer and its notes", async () => {
  const posted = [];
  const worker = {
    postMessage: (message, transfer) => posted.push([message, transfer]),
    terminate: () => {},
  };
  const messenger = makeMessenger(worker);
  const notes = [];
  const first = messenger.request("run", { tool: "brovik" }, (share) => notes.push(share));
  const second = messenger.request("open", { fileName: "x" });
  const [[a], [b]] = posted;
  assert.deepEqual([a.action, a.tool, b.action, b.fileName], ["run", "brovik", "open", "x"]);
  assert.notEqual(a.id, b.id);
  worker.onmessage({ data: { id: b.id, ok: false, failure: "no such file" } });
  worker.onmessage({ data: { id: a.id, progress: 0.5 } });
  worker.onmessage({ data: { id: a.id, ok: true, value: { status: 0 } } });
  worker.onmessage({ data: { id: a.id, ok: true, value: "a second answer is no answer" } });
  assert.deepEqual(await first, { status: 0 });
  await assert.rejects(second, /no such file/);
  assert.deepEqual(notes, [0.5]);
  const third = messenger.request("run", {});
  messenger.end();
  await assert.rejects(third, /ended/);
  const again = makeMessenger(worker);
  const fourth = again.request("run", {});
  worker.onerror({ message: "out of memory", preventDefault() {} });
  await assert.rejects(fourth, /out of memory/);
});
