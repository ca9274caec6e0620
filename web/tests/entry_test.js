// The page's worker and the C++ entry points, run in node through the
// worker's own actions on the same inputs as the command-line tools: the
// record of a file (each tool's verdict and lines against the tool's own run
// on every disk, what the file is, the tool suggested), the same lines, exit
// status, output name and bytes of a run; the file in parts as the browser
// hands it over; the image inside a compressed file; runs one after another on the same file; the progress;
// every request answered once.
//   node entry_test.js PAGE NATIVE-BUILD FIXTURES
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const test = require("node:test");

const harness = require("./harness.js");
const explanations = require("../explanations.js");

const [pageFile, nativeDir, fixtures] = process.argv.slice(2);
const { worker: toolWorker, wasm } = harness.loadWorker(pageFile);
const { request, arrayBufferOf } = harness;

function readFixture(name) {
  return fs.readFileSync(path.join(fixtures, name));
}

// A worker with its instance made, as the page makes one.
async function newWorker() {
  const worker = toolWorker.createWorker();
  await request(worker, "prepare", { wasm });
  return worker;
}

// A new worker with the file opened: { worker, record }.
async function openFile(fileName, bytes) {
  const worker = await newWorker();
  const record = await request(worker, "open", { fileName, bytes: arrayBufferOf(bytes) });
  return { worker, record };
}

// A run's answer, its output (an ArrayBuffer, as the page gets it) as its bytes.
async function run(worker, tool, diskIndex, onProgress) {
  const answer = await request(worker, "run", { tool, diskIndex }, onProgress);
  if (answer.output) {
    assert.ok(answer.output instanceof ArrayBuffer);
    answer.output = Buffer.from(answer.output);
  }
  return answer;
}

// The lines of standard output, without their line ends, decoded as the
// worker decodes them.
function lineOf(bytes) {
  const lines = [];
  let start = 0;
  for (let i = 0; i < bytes.length; i++) {
    if (bytes[i] !== 0x0a) continue;
    lines.push(toolWorker.decodeLine(bytes.subarray(start, i)));
    start = i + 1;
  }
  if (start < bytes.length) lines.push(toolWorker.decodeLine(bytes.subarray(start)));
  return lines;
}

// A run's answer against the tool's own run on the same file: the same
// standard output, lines, exit status, output name and bytes.
function sameRun(page, native, what) {
  assert.ok(Buffer.from(page.stdout).equals(native.stdout), `${what}: ${page.lines.join("\n")}`);
  assert.deepEqual(page.lines, lineOf(native.stdout), what);
  assert.equal(page.status, native.status, what);
  if (native.status === 0) {
    assert.equal(page.outputName, native.outputName, what);
    assert.ok(Buffer.from(page.output).equals(native.output), `${what}: output bytes differ`);
  } else {
    assert.equal(page.output, null, what);
  }
}

test("every case: the page's run matches the command-line tool's", async (t) => {
  for (const testCase of harness.readCases()) {
    await t.test(harness.caseTitle(testCase), async () => {
      const { name, bytes, dim } = harness.caseInput(nativeDir, fixtures, testCase);
      const native = harness.runNative(nativeDir, testCase, name, bytes, dim);
      const { worker } = await openFile(name, bytes);
      const page = await run(worker, testCase.tool, testCase.disk || 0);
      const nativeLines = lineOf(native.stdout);
      if (testCase.fails) assert.notEqual(native.status, 0);
      else if (testCase.lines) assert.deepEqual(nativeLines, testCase.lines);
      else assert.ok(nativeLines.includes(testCase.expect), nativeLines.join("\n"));
      sameRun(page, native, "the run");
      if (native.output !== null) assert.equal(page.output.byteLength, native.output.length);
    });
  }
});

// Every input of the cases once: a file under the name the page is given,
// or a tool's own output of it.
function caseInputs() {
  const seen = new Map();
  for (const testCase of harness.readCases()) {
    const { name, bytes, dim } = harness.caseInput(nativeDir, fixtures, testCase);
    const key = name + "\0" + bytes.toString("base64");
    const input = { title: harness.caseTitle(testCase), testCase, name, bytes, dim };
    if (!seen.has(key)) seen.set(key, input);
  }
  return [...seen.values()];
}

// A verdict against the tool's own run on the same file: a run that stops
// before the write prints the check's lines and fails; a run that corrects
// prints them, then "completed!"; one whose output the writer refuses
// prints them, then the writer's refusal, and fails with no output.
function holdVerdict(verdict, lines, native, what) {
  const nativeLines = lineOf(native.stdout);
  if (verdict === "corrects") {
    assert.equal(native.status, 0, what);
    assert.deepEqual(nativeLines, lines.concat(["completed!"]), what);
    return;
  }
  assert.notEqual(native.status, 0, what);
  assert.equal(native.output, null, what);
  if (verdict === "too_large") {
    assert.deepEqual(nativeLines.slice(0, lines.length), lines, what);
    assert.ok(nativeLines.length > lines.length, what);
  } else {
    assert.deepEqual(nativeLines, lines, what);
  }
}

test("the verdicts hold against the tools' own runs, on every disk", async (t) => {
  // The tools' outputs are opened again on one worker, each replacing the one before.
  const checker = await newWorker();
  const reopen = (fileName, bytes) =>
    request(checker, "open", { fileName, bytes: arrayBufferOf(bytes) });
  for (const input of caseInputs()) {
    await t.test(input.title, async () => {
      const { name, bytes, testCase, dim } = input;
      const { record } = await openFile(name, bytes);
      const { brovik, tesmar } = record;
      const nativeOf = (tool, disk) =>
        harness.runNative(nativeDir, { tool, disk }, name, bytes, dim);
      if (brovik.verdict === "unreadable") {
        assert.deepEqual(brovik.disks, []);
        holdVerdict("unreadable", brovik.lines, nativeOf("brovik", 0), "brovik");
      }
      for (const disk of brovik.disks) {
        const what = `brovik disk ${disk.index}`;
        const native = nativeOf("brovik", disk.index);
        holdVerdict(disk.verdict, disk.lines, native, what);
        if (native.status !== 0) continue;
        // Corrected already in the output, every other disk as it was.
        const again = (await reopen(native.outputName, native.output)).brovik.disks;
        const expected = brovik.disks.map((other) =>
          other.index === disk.index ? "corrected" : other.verdict
        );
        assert.deepEqual(again.map((other) => other.verdict), expected, what);
      }
      if (brovik.verdict !== "unreadable") {
        const first = brovik.disks.length > 0 ? brovik.disks[0] : null;
        if (first !== null) {
          assert.equal(brovik.verdict, first.verdict);
          assert.deepEqual(brovik.lines, first.lines);
        } else {
          // No disk to take: the run's illegal index.
          assert.equal(brovik.verdict, "no_status");
          holdVerdict("no_status", brovik.lines, nativeOf("brovik", 0), "brovik, no disk");
        }
      }
      const native = nativeOf("tesmar");
      holdVerdict(tesmar.verdict, tesmar.lines, native, "tesmar");
      if (native.status === 0) {
        assert.equal((await reopen(native.outputName, native.output)).tesmar.verdict, "corrected");
      }
      // A tool's own output, checked again: corrected already.
      if (testCase.corrected && testCase.tool === "tesmar") {
        assert.equal(tesmar.verdict, "corrected");
      }
      if (testCase.corrected && testCase.tool === "brovik") {
        assert.equal(brovik.disks[testCase.disk].verdict, "corrected");
      }
      // The disk chosen for the player: the first the run corrects, else
      // the first corrected already, else the first.
      const verdicts = brovik.disks.map((disk) => disk.verdict);
      const chosen = [verdicts.indexOf("corrects"), verdicts.indexOf("corrected"), 0].find(
        (index) => index >= 0
      );
      assert.equal(brovik.disk, brovik.disks.length > 0 ? chosen : null);
      // A file that one tool corrects and the other does not is that tool's.
      const corrects = {
        brovik: verdicts.includes("corrects"),
        tesmar: tesmar.verdict === "corrects",
      };
      // (tesmar's image is a DIM where tesmar's verdict is on the DIM's disk.)
      if (corrects.brovik !== corrects.tesmar) {
        const tesmarKind = record.dim !== null && record.dim.converted ? "dim" : "xdf";
        assert.equal(record.tool, corrects.brovik ? "brovik" : "tesmar");
        assert.equal(record.kind, corrects.brovik ? "d88" : tesmarKind);
      }
    });
  }
});

test("a file in parts as the browser hands it over: the same record and run as whole", async (t) => {
  for (const { title, testCase, name, bytes } of caseInputs()) {
    await t.test(title, async (t) => {
      const sizes = [65537, 4096];
      if (bytes.length <= 16384) sizes.push(7);
      const { worker: whole, record } = await openFile(name, bytes);
      const wholeRun = await run(whole, testCase.tool, testCase.disk || 0);
      for (const partBytes of sizes) {
        await t.test(`parts of ${partBytes} bytes`, async () => {
          const worker = await newWorker();
          const parts = harness.partsOf(bytes, partBytes);
          assert.deepEqual(await request(worker, "open", { fileName: name, parts }), record);
          const page = await run(worker, testCase.tool, testCase.disk || 0);
          assert.ok(Buffer.from(page.stdout).equals(Buffer.from(wholeRun.stdout)));
          assert.equal(page.status, wholeRun.status);
          if (wholeRun.output !== null) {
            assert.ok(Buffer.from(page.output).equals(Buffer.from(wholeRun.output)));
          }
        });
      }
    });
  }
});

test("a compressed file: the disk image it holds, opened under its own name", async (t) => {
  const image = readFixture("three-disks.d88");
  const other = readFixture("size-code-2.d88");
  const { record } = await openFile("three-disks.d88", image);
  const { record: otherRecord } = await openFile("size-code-2.d88", other);
  const entries = (names) => names.map((name) => [name, name.endsWith(".txt") ? "notes" : image]);
  const rows = [
    ["a stored ZIP", harness.archiveOf(entries(["game/three-disks.d88"]), "stored"), undefined],
    ["a deflated ZIP", harness.archiveOf(entries(["three-disks.d88"]), "deflated"), undefined],
    ["a ZIP with a text beside the image",
      harness.archiveOf(entries(["read me.txt", "three-disks.d88"]), "deflated"), 1],
    // Python's gzip keeps no name: the image's is the file's without ".gz".
    ["a gzip file", harness.archiveOf([["three-disks.d88", image]], "gzip"), 0],
  ];
  for (const [what, bytes, entry] of rows) {
    await t.test(what, async () => {
      const worker = await newWorker();
      const fileName = entry === 0 ? "three-disks.d88.gz" : "game.zip";
      const opened = await request(worker, "open", { fileName, parts: harness.partsOf(bytes) });
      const { packed, ...rest } = opened;
      assert.deepEqual(rest, record);
      assert.equal(packed.entry, entry === undefined ? 0 : entry);
      assert.deepEqual(packed.choices, [packed.entry]);
      const answer = await run(worker, "brovik", 1);
      assert.equal(answer.outputName, "three-disks.NEW.d88");
      const native = harness.runNative(nativeDir, { tool: "brovik", disk: 1 }, "three-disks.d88",
                                       image, null);
      assert.ok(answer.output.equals(native.output));
    });
  }
  await t.test("two images: listed, then the one chosen taken", async () => {
    const zip = harness.archiveOf([["three-disks.d88", image], ["size-code-2.d88", other]],
                                  "deflated");
    const worker = await newWorker();
    const listed = await request(worker, "open", { fileName: "two.zip", parts: harness.partsOf(zip) });
    assert.equal(listed.kind, "archive");
    assert.deepEqual(listed.choices, [0, 1]);
    assert.deepEqual(listed.entries.map((each) => each.name), ["three-disks.d88", "size-code-2.d88"]);
    const args = { fileName: "two.zip", parts: harness.partsOf(zip), entry: 1 };
    const { packed, ...rest } = await request(worker, "open", args);
    assert.deepEqual(rest, otherRecord);
    assert.equal(packed.entry, 1);
  });
  await t.test("a damaged archive: the image's CRC or its deflated bytes", async () => {
    const zip = harness.archiveOf(entries(["three-disks.d88"]), "deflated");
    const worker = await newWorker();
    const { entries: [entry] } = await request(worker, "open", {
      fileName: "x.zip", parts: harness.partsOf(zip), entry: -1 });
    for (const at of [entry.offset + 10, entry.offset + entry.kept_size - 1]) {
      const damaged = Buffer.from(zip);
      damaged[at] ^= 0x55;
      const answer = await request(worker, "open", { fileName: "x.zip", parts: harness.partsOf(damaged) });
      assert.deepEqual(answer, { problem: "archive_damaged" }, `byte ${at}`);
    }
  });
});

// The file read again as the page sends it while a tool runs: `take` with
// `compare`, its parts, then `same`.
async function sameAsOpened(worker, bytes, partBytes = 65536) {
  await request(worker, "take", { size: bytes.length, compare: true });
  await request(worker, "part", { parts: harness.partsOf(bytes, partBytes) });
  return (await request(worker, "same", {})).same;
}

test("a file read again is the one opened only with every byte the same", async (t) => {
  const image = readFixture("three-disks.d88");
  const changed = (at) => {
    const bytes = Buffer.from(image);
    bytes[at] ^= 0x01;
    return bytes;
  };
  const zip = harness.archiveOf([["three-disks.d88", image]], "deflated");
  const rows = [
    // [what, the file opened, the file read again, part size, same]
    ["the same bytes", image, image, 65536, true],
    ["the same bytes in odd parts", image, image, 4099, true],
    ["its first byte changed", image, changed(0), 65536, false],
    ["a byte in its middle changed", image, changed(image.length >> 1), 4099, false],
    ["its last byte changed", image, changed(image.length - 1), 65536, false],
    ["a byte shorter", image, image.subarray(0, image.length - 1), 65536, false],
    ["an archive, the same", zip, zip, 65536, true],
    ["an archive, changed", zip, Buffer.concat([zip.subarray(0, 40), Buffer.from([zip[40] ^ 1]),
                                                zip.subarray(41)]), 65536, false],
  ];
  for (const [what, opened, again, partBytes, same] of rows) {
    await t.test(what, async () => {
      const fileName = opened === zip ? "game.zip" : "three-disks.d88";
      const { worker } = await openFile(fileName, opened);
      assert.equal(await sameAsOpened(worker, again, partBytes), same);
      // The compare leaves the file opened as it was: a run still corrects it.
      assert.equal((await run(worker, "brovik", 1)).status, 0);
    });
  }
  await t.test("a file read again before any was opened", async () => {
    assert.equal(await sameAsOpened(await newWorker(), image), false);
  });
});

test("the records of DIM images: the media, tesmar's own verdict on the XDF image", async (t) => {
  const rows = [
    ["dim-game.dim", "dim-game.dim", { media: "2HD", xdf_disk: true, converted: true, lines: [] }],
    ["dim-game.dim", "game.d88", { media: "2HD", xdf_disk: true, converted: true, lines: [] }],
    [
      "dim-2hc.dim",
      "dim-2hc.dim",
      {
        media: "2HC",
        xdf_disk: false,
        converted: false,
        lines: ["unsupported media type 2HC 'dim-2hc.dim'"],
      },
    ],
    [
      "dim-short.dim",
      "dim-short.dim",
      {
        media: "2HD",
        xdf_disk: true,
        converted: false,
        lines: [
          "dim size mismatch 'dim-short.dim' (154 tracks of 8192 bytes: 1261824 bytes expected, " +
            "1261823 found)",
        ],
      },
    ],
    ["xdf-1232.xdf", "plain.dim", null],
  ];
  for (const [file, name, dim] of rows) {
    await t.test(`${file} as ${name}`, async () => {
      const bytes = readFixture(file);
      const { worker, record } = await openFile(name, bytes);
      assert.deepEqual(record.dim, dim);
      assert.equal(record.size, bytes.length);
      assert.equal(record.kind, dim === null ? "xdf" : "dim");
      assert.equal(record.tool, "tesmar");
      assert.equal(record.brovik.verdict, "unreadable");
      const converted = dim === null || dim.converted;
      assert.equal(record.tesmar.verdict, converted ? "corrects" : "unreadable");
      if (!converted) {
        const refused = [`unsupported image '${name}'`, `ERROR: read disk image '${name}'`];
        assert.deepEqual(record.tesmar.lines, refused);
        return;
      }
      // The output is named as tesmar names it, and is a DIM again.
      const answer = await run(worker, "tesmar", 0);
      assert.deepEqual(answer.lines, ["completed!"]);
      const again = await openFile(answer.outputName, Buffer.from(answer.output));
      assert.deepEqual(again.record.dim, dim);
      assert.equal(again.record.tesmar.verdict, "corrected");
    });
  }
});

test("the record of a D88 image: its size, kind, tool and disks, names decoded", async () => {
  const bytes = readFixture("three-disks.d88");
  const { record } = await openFile("three-disks.d88", bytes);
  const refused = ["ERROR: read sector 02/00/04", "ERROR: modify status data"];
  const tesmarLines = [
    "unsupported image 'three-disks.d88'",
    "ERROR: read disk image 'three-disks.d88'",
  ];
  assert.deepEqual(record, {
    size: bytes.length,
    kind: "d88",
    tool: "brovik",
    archive: null,
    output_name: "three-disks.NEW.d88",
    dim: null,
    brovik: {
      verdict: "no_status",
      lines: refused,
      read_lines: [],
      disk: 1,
      output_size: bytes.length,
      disks: [
        { index: 0, media: "2D", name: "ゲーム 1?", verdict: "no_status", lines: refused },
        { index: 1, media: "2D", name: "ゲームディスク 2", verdict: "corrects", lines: [] },
        { index: 2, media: "2DD", name: "DATA 3", verdict: "no_status", lines: refused },
      ],
    },
    tesmar: { verdict: "unreadable", lines: tesmarLines, read_lines: tesmarLines, output_size: -1 },
  });
  const many = (await openFile("d88-64disks.d88", readFixture("d88-64disks.d88"))).record;
  assert.equal(many.brovik.disks.length, 64);
  assert.ok(many.brovik.disks.every((disk) => disk.verdict === "corrects"));
  // The reader's line of the bytes after the disks comes first in every disk's lines.
  const trailing = (await openFile("trailing-bytes.d88", readFixture("trailing-bytes.d88"))).record;
  const note = "data size too short ... garbage? ... ignored";
  assert.deepEqual(trailing.brovik.read_lines, [note]);
  assert.deepEqual(trailing.brovik.disks[1].lines, [note]);
  assert.deepEqual(trailing.brovik.disks[0].lines, [note].concat(refused));
  // The disk whose sector 2/0/4 has size code 2 holds corrected values: brovik refuses it.
  const odd = (await openFile("size-code-2.d88", readFixture("size-code-2.d88"))).record;
  assert.deepEqual(odd.brovik.disks.map((disk) => disk.verdict), ["no_status", "corrects"]);
  assert.deepEqual(odd.brovik.disks[0].lines, refused);
  // Media types of any other code, as the reader refuses them.
  const bad = (await openFile("bad-media.d88", readFixture("bad-media.d88"))).record;
  assert.equal(bad.brovik.verdict, "unreadable");
  assert.equal(bad.kind, "other");
});

test("what a file is: empty, an archive, an image, or other; a tool's verdict first", async (t) => {
  const xdf = readFixture("samples/wyr-fenmoor.xdf");
  const withHead = (head, at = 0) => {
    const bytes = Buffer.alloc(200, 0x20);
    Buffer.from(head, "latin1").copy(bytes, at);
    return bytes;
  };
  const zipped = (bytes) => Buffer.concat([Buffer.from("PK\x03\x04", "latin1"), bytes.subarray(4)]);
  const rows = [
    ["empty.d88", readFixture("empty.d88"), "empty", null],
    ["game.zip", withHead("PK\x03\x04"), "archive", "zip"],
    ["game.lzh", withHead("-lh5-", 2), "archive", "lzh"],
    ["game.lzh", withHead("-lhd-", 2), "archive", "lzh"],
    ["game.7z", withHead("7z\xBC\xAF\x27\x1C"), "archive", "7z"],
    ["game.rar", withHead("Rar!\x1A\x07\x01\x00"), "archive", "rar"],
    // An image of an XDF size under a zip's signature: still an archive
    // where tesmar finds no records in it.
    ["zipped.xdf", zipped(Buffer.alloc(xdf.length)), "archive", "zip"],
    ["short.zip", Buffer.from("PK\x03", "latin1"), "other", null],
    ["image.png", withHead("\x89PNG\r\n\x1A\n"), "other", null],
    ["garbage.bin", readFixture("garbage.bin"), "other", null],
    ["three-disks.d88", readFixture("three-disks.d88"), "d88", null],
    ["wyr-fenmoor.xdf", xdf, "xdf", null],
    ["no-newgame.xdf", readFixture("no-newgame.xdf"), "xdf", null],
    // A tool that corrects the file decides, whatever its first bytes say.
    ["zip-named.d88", readFixture("zip-named.d88"), "d88", null],
    ["zip-boot.xdf", readFixture("zip-boot.xdf"), "xdf", null],
    ["dim-text.xdf", readFixture("dim-text.xdf"), "xdf", null],
    ["xdf-sized.d88", readFixture("xdf-sized.d88"), "d88", null],
  ];
  for (const [name, bytes, kind, archive] of rows) {
    await t.test(`${name}: ${kind}`, async () => {
      const { record } = await openFile(name, bytes);
      assert.equal(record.size, bytes.length);
      assert.equal(record.kind, kind);
      assert.equal(record.archive, archive);
    });
  }
});

test("the tool suggested: the one that reads the file, the one that corrects it", async (t) => {
  const rows = [
    ["xdf-1232.xdf", "tesmar"],
    ["xdf-720k.xdf", "tesmar"],
    ["xdf-640k.xdf", "tesmar"],
    ["short-newgame.xdf", "tesmar"],
    ["three-disks.d88", "brovik"],
    ["samples/wyr-newworld.d88", "brovik"],
    ["garbage.bin", "brovik"],
    ["empty.d88", "brovik"],
    // Of an XDF image's size, but a D88 image that brovik corrects.
    ["xdf-sized.d88", "brovik"],
    ["zip-boot.xdf", "tesmar"],
    ["dim-text.xdf", "tesmar"],
  ];
  for (const [name, tool] of rows) {
    await t.test(name, async () => {
      const { record } = await openFile(path.basename(name), readFixture(name));
      assert.equal(record.tool, tool);
    });
  }
  // One byte more or less than an XDF image is no XDF image.
  const xdf = readFixture("xdf-720k.xdf");
  for (const bytes of [xdf.subarray(1), Buffer.concat([xdf, Buffer.alloc(1)])]) {
    const { record } = await openFile("x.xdf", bytes);
    assert.equal(record.tool, "brovik", `${bytes.length} bytes`);
    assert.equal(record.tesmar.verdict, "unreadable");
  }
});

test("other values than the game's, in either order: no status data", async () => {
  const bytes = Buffer.from(readFixture("samples/wyr-newworld.d88"));
  const values = Buffer.from([9, 12, 20]);
  const at = bytes.indexOf(values);
  assert.ok(at > 0);
  bytes[at + 1] = 13;
  const { record } = await openFile("x.d88", bytes);
  assert.deepEqual(record.brovik.disks.map((disk) => disk.verdict), ["no_status"]);
  const refused = ["ERROR: status data mismatch!", "ERROR: modify status data"];
  assert.deepEqual(record.brovik.lines, refused);
});

test("an image whose corrected image the writer refuses: too large, and no output", async () => {
  const name = "shared-slots-2g.d88";
  const bytes = readFixture(name);
  const { worker, record } = await openFile(name, bytes);
  assert.equal(record.brovik.output_size, -1);
  assert.deepEqual(record.brovik.disks.map((disk) => disk.verdict), ["too_large"]);
  assert.equal(record.brovik.verdict, "too_large");
  const page = await run(worker, "brovik", 0);
  sameRun(page, harness.runNative(nativeDir, { tool: "brovik", disk: 0 }, name, bytes), "the run");
  assert.notEqual(page.status, 0);
  assert.equal(page.output, null);
});

test("runs one after another on the same file, each the tool's own", async () => {
  const name = "three-disks.d88";
  const bytes = readFixture(name);
  const { worker, record } = await openFile(name, bytes);
  assert.equal(record.brovik.disks.length, 3);
  const runs = [["brovik", 0], ["brovik", 1], ["brovik", 1], ["tesmar", 0], ["brovik", 1]];
  for (const [tool, disk] of runs) {
    const page = await run(worker, tool, disk);
    sameRun(page, harness.runNative(nativeDir, { tool, disk }, name, bytes), `${tool} ${disk}`);
  }
});

test("runs on the image the record read: each starts from the image as read", async (t) => {
  // The 64 disks can all be corrected; the trailing bytes make the reader
  // print a line before every run's own.
  const rows = [
    ["d88-64disks.d88", [0, 1, 0, 63]],
    ["trailing-bytes.d88", [0, 1, 2, 1]],
  ];
  for (const [name, disks] of rows) {
    await t.test(name, async () => {
      const bytes = readFixture(name);
      const { worker } = await openFile(name, bytes);
      for (const disk of disks) {
        const page = await run(worker, "brovik", disk);
        const native = harness.runNative(nativeDir, { tool: "brovik", disk }, name, bytes);
        sameRun(page, native, `disk ${disk}`);
      }
    });
  }
});

test("a file opened again on the same worker replaces the one before", async () => {
  const first = readFixture("three-disks.d88");
  const second = readFixture("samples/wyr-newworld.d88");
  const { worker } = await openFile("three-disks.d88", first);
  const opened = { fileName: "game.d88", bytes: arrayBufferOf(second) };
  const record = await request(worker, "open", opened);
  assert.deepEqual(record.brovik.disks.map((disk) => disk.verdict), ["corrects"]);
  assert.equal(record.output_name, "game.NEW.d88");
  const page = await run(worker, "brovik", 0);
  const nativeOf = (disk) =>
    harness.runNative(nativeDir, { tool: "brovik", disk }, "game.d88", second);
  sameRun(page, nativeOf(0), "disk 0");
  // Disk 1 was the first file's.
  sameRun(await run(worker, "brovik", 1), nativeOf(1), "disk 1");
});

test("the progress follows the write, from 0, in steps of 5 % at most", async (t) => {
  // brovik writes a large image in pieces; tesmar writes its image at once.
  const rows = [
    ["d88-64disks.d88", "brovik", 20],
    ["wyr-fenmoor.xdf", "tesmar", 1],
  ];
  for (const [name, tool, least] of rows) {
    await t.test(name, async () => {
      const bytes = readFixture(name.endsWith(".xdf") ? `samples/${name}` : name);
      const { worker } = await openFile(name, bytes);
      const shares = [];
      const answer = await run(worker, tool, 0, (share) => shares.push(share));
      assert.equal(answer.status, 0);
      assert.equal(shares[0], 0);
      assert.ok(shares.length > least, shares.join());
      for (let i = 1; i < shares.length; i++) {
        assert.ok(shares[i] > shares[i - 1], shares.join());
        if (least > 1) assert.ok(shares[i] - shares[i - 1] <= 0.05, shares.join());
      }
      assert.equal(shares.at(-1), 1, shares.join());
      const native = harness.runNative(nativeDir, { tool, disk: 0 }, name, bytes);
      assert.ok(Buffer.from(answer.output).equals(native.output));
    });
  }
  // A run that fails before its write reports only its start.
  const { worker } = await openFile("three-disks.d88", readFixture("three-disks.d88"));
  const shares = [];
  assert.notEqual((await run(worker, "brovik", 0, (share) => shares.push(share))).status, 0);
  assert.deepEqual(shares, [0]);
});

test("every request gets one answer with its id, in the order they came", async () => {
  const worker = toolWorker.createWorker();
  const answers = [];
  const post = (message) => answers.push(message);
  const bytes = arrayBufferOf(readFixture("three-disks.d88"));
  // Sent at once, as the page may: each waits for the one before.
  const sent = [
    { id: 7, action: "prepare", wasm },
    { id: 8, action: "run", tool: "brovik", diskIndex: 1 },
    { id: 9, action: "take", size: bytes.byteLength },
    { id: 10, action: "part", parts: [bytes] },
    { id: 11, action: "open", fileName: "three-disks.d88" },
    { id: 12, action: "run", tool: "brovik", diskIndex: 1 },
    { id: 13, action: "run", tool: "other", diskIndex: 0 },
    { id: 14, action: "read", fileName: "x" },
    { id: 15, action: "run", tool: "brovik", diskIndex: 1 },
  ];
  await Promise.all(sent.map((message) => worker.dispatch(message, post)));
  const finals = answers.filter((answer) => !("progress" in answer));
  assert.deepEqual(finals.map((answer) => [answer.id, answer.ok]), [
    [7, true],
    [8, false],
    [9, true],
    [10, true],
    [11, true],
    [12, true],
    [13, false],
    [14, false],
    [15, true],
  ]);
  assert.ok(finals.every((answer) => answer.ok || typeof answer.failure === "string"));
  assert.deepEqual(finals[5].value.lines, ["completed!"]);
  assert.deepEqual(finals[8].value.lines, ["completed!"]);
  const notes = answers.filter((answer) => "progress" in answer);
  assert.ok(notes.every((note) => [12, 15].includes(note.id)));
});

test("a module the browser cannot instantiate fails its prepare and the open after", async () => {
  // (module (import "x" "missing" (func))): no one gives that function.
  const name = [..."missing"].map((c) => c.charCodeAt(0));
  const unlinkable = Uint8Array.from([
    0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,  // the magic and the version
    0x01, 0x04, 0x01, 0x60, 0x00, 0x00,  // one function type, () -> ()
    0x02, 0x06 + name.length, 0x01, 0x01, 0x78, name.length, ...name, 0x00, 0x00,  // its import
  ]);
  const worker = toolWorker.createWorker();
  const answers = [];
  const bytes = arrayBufferOf(readFixture("three-disks.d88"));
  await Promise.all([
    { id: 1, action: "prepare", wasm: unlinkable },
    { id: 2, action: "open", fileName: "three-disks.d88", bytes },
  ].map((message) => worker.dispatch(message, (answer) => answers.push(answer))));
  assert.deepEqual(answers.map((answer) => [answer.id, answer.ok]), [[1, false], [2, false]]);
  assert.match(answers[0].failure, /import/i);
});

test("every failure line of the cases has an explanation, success none", async () => {
  for (const testCase of harness.readCases()) {
    const { name, bytes, dim } = harness.caseInput(nativeDir, fixtures, testCase);
    const native = harness.runNative(nativeDir, testCase, name, bytes, dim);
    for (const line of lineOf(native.stdout)) {
      const sentence = explanations.explainLine(line);
      if (line === "completed!") assert.equal(sentence, null);
      else assert.ok(sentence, `no explanation for '${line}' (${harness.caseTitle(testCase)})`);
    }
  }
});
