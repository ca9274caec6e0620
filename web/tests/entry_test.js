// The page's worker and the C++ entry points, run in node through the
// worker's own actions on the same inputs as the command-line tools: the
// facts of a file (each tool's verdict and lines against the tool's own run
// on every disk), the same lines, exit status, output name and bytes of a
// run; the file read as its parts come; runs that reuse the module and the
// image read for the facts; a run done ahead; the memory made ready ahead;
// the progress; every request answered.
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
const { toolSpeed } = toolWorker;

function readFixture(name) {
  return fs.readFileSync(path.join(fixtures, name));
}

// A worker with its instance made, as the page makes one for each file.
async function newWorker() {
  const worker = toolWorker.createWorker();
  await request(worker, "prepare", { wasm });
  return worker;
}

// A new worker with the file opened: { worker, facts }.
async function openFile(fileName, bytes) {
  const worker = await newWorker();
  const facts = await request(worker, "open", { fileName, bytes: arrayBufferOf(bytes) });
  return { worker, facts };
}

function run(worker, tool, diskIndex, onProgress) {
  return request(worker, "run", { tool, diskIndex }, onProgress);
}

function lineOf(bytes) {
  return toolWorker.splitLines(bytes);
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
      assert.ok(Buffer.from(page.stdout).equals(native.stdout), "standard output differs");
      assert.deepEqual(page.lines, nativeLines);
      assert.equal(page.status, native.status);
      if (native.status === 0) {
        assert.equal(page.outputName, native.outputName);
        assert.ok(Buffer.from(page.output).equals(native.output), "output bytes differ");
      } else {
        assert.equal(page.output, null);
      }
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
// prints them, then "completed!" (or the writer's refusal, where the facts
// say the writer's size is not known). The run's output, opened again, is
// corrected already there.
function holdVerdict(verdict, lines, native, writerRefuses, what) {
  const nativeLines = lineOf(native.stdout);
  if (verdict !== "corrects") {
    assert.notEqual(native.status, 0, what);
    assert.deepEqual(nativeLines, lines, what);
    return;
  }
  assert.deepEqual(nativeLines.slice(0, lines.length), lines, what);
  if (writerRefuses) {
    assert.notEqual(native.status, 0, what);
  } else {
    assert.equal(native.status, 0, what);
    assert.deepEqual(nativeLines, lines.concat(["completed!"]), what);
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
      const { worker, facts } = await openFile(name, bytes);
      const brovik = facts.brovik;
      const writerRefuses = brovik.outputSize < 0;
      if (brovik.verdict === "unreadable") {
        assert.deepEqual(brovik.disks, []);
        const native = harness.runNative(nativeDir, { tool: "brovik", disk: 0 }, name, bytes, dim);
        holdVerdict("unreadable", brovik.lines, native, false, "brovik");
      }
      for (const disk of brovik.disks) {
        const what = `brovik disk ${disk.index}`;
        const args = [nativeDir, { tool: "brovik", disk: disk.index }, name, bytes, dim];
        const native = harness.runNative(...args);
        holdVerdict(disk.verdict, disk.lines, native, writerRefuses, what);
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
          const noDisk = { tool: "brovik", disk: 0 };
          const native = harness.runNative(nativeDir, noDisk, name, bytes, dim);
          holdVerdict("no_status", brovik.lines, native, false, "brovik, no disk");
        }
      }
      // Left to be asked for only where it does not decide what the file is.
      if (facts.tesmar === null) assert.equal(facts.kind, "d88");
      const tesmar = facts.tesmar || (await request(worker, "check", { tool: "tesmar" }));
      const native = harness.runNative(nativeDir, { tool: "tesmar" }, name, bytes, dim);
      holdVerdict(tesmar.verdict, tesmar.lines, native, false, "tesmar");
      if (native.status === 0) {
        assert.equal((await reopen(native.outputName, native.output)).tesmar.verdict, "corrected");
      }
      // A tool's own output, checked again: corrected already.
      if (testCase.corrected && testCase.tool === "tesmar") assert.equal(tesmar.verdict, "corrected");
      if (testCase.corrected && testCase.tool === "brovik") {
        assert.equal(brovik.disks[testCase.disk].verdict, "corrected");
      }
    });
  }
});

// A DIM image is known by its header whatever its name, and only by it; one
// of the 2HD disk becomes the XDF image tesmar checks under its own name,
// one of another disk or a damaged one stays as it is, for tesmar to refuse.
// The times the worker's read paused for bytes still on their way.
function countPauses(worker) {
  const asyncify = worker.state.mod.Asyncify;
  const handleSleep = asyncify.handleSleep;
  const counter = { pauses: 0 };
  asyncify.handleSleep = (startAsync) => {
    if (asyncify.state === asyncify.State.Normal) counter.pauses += 1;
    return handleSleep(startAsync);
  };
  return counter;
}

test("a file read as its parts come: the same facts and run as read whole", async (t) => {
  // The page sends the file in parts as the browser hands it over, and
  // brovik's read goes on as they come, pausing for the bytes not there
  // yet; every other step waits for all of them.
  for (const input of caseInputs()) {
    const { title, testCase, name, bytes } = input;
    const sizes = [65537, 4096];
    if (bytes.length <= 16384) sizes.push(7);
    const { worker: whole, facts } = await openFile(name, bytes);
    const wholeRun = await run(whole, testCase.tool, testCase.disk || 0);
    for (const partBytes of sizes) {
      await t.test(`${title}, parts of ${partBytes} bytes`, async () => {
        const worker = await newWorker();
        const counter = countPauses(worker);
        const parts = harness.partsOf(bytes, partBytes);
        assert.deepEqual(await harness.openInParts(worker, name, bytes.length, parts), facts);
        // A D88 image of more than one part: brovik read it as it came.
        if (facts.dim === null && facts.brovik.disks.length > 0 && bytes.length > partBytes) {
          assert.ok(counter.pauses > 0);
        }
        const page = await run(worker, testCase.tool, testCase.disk || 0);
        assert.ok(Buffer.from(page.stdout).equals(Buffer.from(wholeRun.stdout)));
        assert.equal(page.status, wholeRun.status);
        if (wholeRun.output !== null) {
          assert.ok(Buffer.from(page.output).equals(Buffer.from(wholeRun.output)));
        }
        assert.deepEqual(worker.state.mod.FS.readdir("."), [".", "..", name]);
      });
    }
  }
});

test("a file whose parts do not all come: the open fails, and nothing of it stays", async (t) => {
  const small = readFixture("three-disks.d88");
  const big = readFixture("d88-64disks.d88");
  const cut = (parts, count) => parts.slice(0, count);
  const rows = [
    ["the browser fails halfway", small, (parts) => [...cut(parts, 2), { failed: true }]],
    ["the browser fails while brovik waits", big, (parts) => [...cut(parts, 150), { failed: true }]],
    ["a part left out", small, (parts) => [parts[0], ...parts.slice(2)]],
    ["a part past the size", small, (parts) => {
      const last = parts.at(-2);
      return [...cut(parts, -2), { start: last.start, bytes: new ArrayBuffer(4096) }, parts.at(-1)];
    }],
    ["the end before every byte", small, (parts) => [...cut(parts, -2), parts.at(-1)]],
  ];
  const next = readFixture("size-code-2.d88");
  const { facts: nextFacts } = await openFile("next.d88", next);
  for (const [what, bytes, change] of rows) {
    await t.test(what, async () => {
      const worker = await newWorker();
      const parts = change(harness.partsOf(bytes, 65536 > bytes.length ? 4096 : 65536));
      await assert.rejects(harness.openInParts(worker, "game.d88", bytes.length, parts),
                           /the file's bytes did not come/);
      assert.deepEqual(worker.state.mod.FS.readdir("."), [".", ".."]);
      assert.equal(worker.state.file, null);
      // The worker goes on with the next file.
      const again = harness.partsOf(next, 4096);
      assert.deepEqual(await harness.openInParts(worker, "next.d88", next.length, again), nextFacts);
    });
  }
});

test("parts that come before the open are the open's", async () => {
  const bytes = readFixture("three-disks.d88");
  const { facts } = await openFile("three-disks.d88", bytes);
  const worker = await newWorker();
  for (const part of harness.partsOf(bytes, 1000)) worker.takePart(part);
  assert.deepEqual(await request(worker, "open", { fileName: "three-disks.d88", size: bytes.length }),
                   facts);
});

test("a read of the coming file that cannot wait: the bytes there so far, else a fault", async () => {
  // Only brovik's read of an image may pause; any other read gets a short
  // read, and a read that would find no byte yet is the worker's fault,
  // not the file's end. Once the file fails, it ends where its bytes stopped.
  const worker = await newWorker();
  const { mod } = worker.state;
  const arrival = toolSpeed.makeArrival();
  toolSpeed.receiveFile(mod, arrival, "coming.bin", 10);
  const readAt = (position) => {
    const stream = mod.FS.open("coming.bin", "r");
    const into = new Uint8Array(10);
    try {
      return [...into.subarray(0, mod.FS.read(stream, into, 0, 10, position))];
    } finally {
      mod.FS.close(stream);
    }
  };
  toolSpeed.takePart(arrival, { start: 0, bytes: Uint8Array.of(1, 2, 3, 4).buffer });
  assert.equal(mod.FS.stat("coming.bin").size, 10);
  assert.deepEqual(readAt(0), [1, 2, 3, 4]);
  assert.deepEqual(readAt(2), [3, 4]);
  assert.throws(() => readAt(4), /read before its bytes came/);
  toolSpeed.takePart(arrival, { start: 4, bytes: Uint8Array.of(5, 6).buffer });
  assert.deepEqual(readAt(3), [4, 5, 6]);
  toolSpeed.takePart(arrival, { failed: true });
  assert.deepEqual(readAt(6), []);
  assert.deepEqual(readAt(0), [1, 2, 3, 4, 5, 6]);
  mod.FS.unlink("coming.bin");
});

test("the facts of DIM images: the media, and tesmar's own verdict on the XDF image", async (t) => {
  const rows = [
    ["dim-game.dim", "dim-game.dim", { media: "2HD", xdfDisk: true, converted: true, lines: [] }],
    ["dim-game.dim", "game.d88", { media: "2HD", xdfDisk: true, converted: true, lines: [] }],
    [
      "dim-2hc.dim",
      "dim-2hc.dim",
      {
        media: "2HC",
        xdfDisk: false,
        converted: false,
        lines: ["unsupported media type 2HC 'dim-2hc.dim'"],
      },
    ],
    [
      "dim-short.dim",
      "dim-short.dim",
      {
        media: "2HD",
        xdfDisk: true,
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
      const { worker, facts } = await openFile(name, bytes);
      assert.deepEqual(facts.dim, dim);
      assert.equal(facts.size, bytes.length);
      assert.equal(facts.kind, dim === null ? "xdf" : "dim");
      assert.equal(facts.suggestedTool, "tesmar");
      assert.equal(facts.brovik.verdict, "unreadable");
      const converted = dim === null || dim.converted;
      assert.equal(facts.tesmar.verdict, converted ? "corrects" : "unreadable");
      if (!converted) {
        const refused = [`unsupported image '${name}'`, `ERROR: read disk image '${name}'`];
        assert.deepEqual(facts.tesmar.lines, refused);
        return;
      }
      // The output is named as tesmar names it, and is a DIM again.
      const answer = await run(worker, "tesmar", 0);
      assert.deepEqual(answer.lines, ["completed!"]);
      const again = await openFile(answer.outputName, Buffer.from(answer.output));
      assert.deepEqual(again.facts.dim, dim);
      assert.equal(again.facts.tesmar.verdict, "corrected");
    });
  }
});

test("the facts of a D88 image: its size, kind, tool and disks, names decoded", async () => {
  const bytes = readFixture("three-disks.d88");
  const { worker, facts } = await openFile("three-disks.d88", bytes);
  const refused = ["ERROR: read sector 02/00/04", "ERROR: modify status data"];
  assert.deepEqual(facts, {
    size: bytes.length,
    kind: "d88",
    archive: null,
    suggestedTool: "brovik",
    dim: null,
    brovik: {
      verdict: "no_status",
      lines: refused,
      outputSize: bytes.length,
      disks: [
        { index: 0, media: "2D", name: "ゲーム 1?", verdict: "no_status", lines: refused },
        { index: 1, media: "2D", name: "ゲームディスク 2", verdict: "corrects", lines: [] },
        { index: 2, media: "2DD", name: "DATA 3", verdict: "no_status", lines: refused },
      ],
    },
    // Of no XDF image's size, with disks brovik reads: tesmar asked when chosen.
    tesmar: null,
  });
  assert.deepEqual(await request(worker, "check", { tool: "tesmar" }), {
    verdict: "unreadable",
    lines: ["unsupported image 'three-disks.d88'", "ERROR: read disk image 'three-disks.d88'"],
  });
  // Asked again, the same verdict; a check by another tool is refused.
  assert.equal((await request(worker, "check", { tool: "tesmar" })).verdict, "unreadable");
  await assert.rejects(request(worker, "check", { tool: "brovik" }), /no check by 'brovik'/);
  const many = (await openFile("d88-64disks.d88", readFixture("d88-64disks.d88"))).facts;
  assert.equal(many.brovik.disks.length, 64);
  assert.ok(many.brovik.disks.every((disk) => disk.verdict === "corrects"));
  // The reader's line of the bytes after the disks comes first in every disk's lines.
  const trailing = (await openFile("trailing-bytes.d88", readFixture("trailing-bytes.d88"))).facts;
  const note = "data size too short ... garbage? ... ignored";
  assert.deepEqual(trailing.brovik.disks[1].lines, [note]);
  assert.deepEqual(trailing.brovik.disks[0].lines, [note].concat(refused));
  // The disk whose sector 2/0/4 has size code 2 holds corrected values: brovik refuses it.
  const odd = (await openFile("size-code-2.d88", readFixture("size-code-2.d88"))).facts;
  assert.deepEqual(odd.brovik.disks.map((disk) => disk.verdict), ["no_status", "corrects"]);
  assert.deepEqual(odd.brovik.disks[0].lines, refused);
  // Media types of any other code, as the reader refuses them.
  const bad = (await openFile("bad-media.d88", readFixture("bad-media.d88"))).facts;
  assert.equal(bad.brovik.verdict, "unreadable");
  assert.equal(bad.kind, "other");
});

test("what a file is: empty, an archive, an image, or other", async (t) => {
  const xdf = readFixture("samples/wyr-fenmoor.xdf");
  const withHead = (head, at = 0) => {
    const bytes = Buffer.alloc(200, 0x20);
    Buffer.from(head, "latin1").copy(bytes, at);
    return bytes;
  };
  const rows = [
    ["empty.d88", readFixture("empty.d88"), "empty", null],
    ["game.zip", withHead("PK\x03\x04"), "archive", "zip"],
    ["game.lzh", withHead("-lh5-", 2), "archive", "lzh"],
    ["game.lzh", withHead("-lhd-", 2), "archive", "lzh"],
    ["game.7z", withHead("7z\xBC\xAF\x27\x1C"), "archive", "7z"],
    ["game.rar", withHead("Rar!\x1A\x07\x01\x00"), "archive", "rar"],
    // A zip's signature in an image of an XDF size: an archive still.
    ["zipped.xdf", Buffer.concat([Buffer.from("PK\x03\x04", "latin1"), xdf.subarray(4)]), "archive", "zip"],
    ["short.zip", Buffer.from("PK\x03", "latin1"), "other", null],
    ["image.png", withHead("\x89PNG\r\n\x1A\n"), "other", null],
    ["garbage.bin", readFixture("garbage.bin"), "other", null],
    ["three-disks.d88", readFixture("three-disks.d88"), "d88", null],
    ["wyr-fenmoor.xdf", xdf, "xdf", null],
    ["no-newgame.xdf", readFixture("no-newgame.xdf"), "xdf", null],
  ];
  for (const [name, bytes, kind, archive] of rows) {
    await t.test(`${name}: ${kind}`, async () => {
      const { facts } = await openFile(name, bytes);
      assert.equal(facts.size, bytes.length);
      assert.equal(facts.kind, kind);
      assert.equal(facts.archive, archive);
    });
  }
});

test("the tool is suggested from the image size", async (t) => {
  const rows = [
    ["xdf-1232.xdf", "tesmar"],
    ["xdf-720k.xdf", "tesmar"],
    ["xdf-640k.xdf", "tesmar"],
    ["short-newgame.xdf", "tesmar"],
    ["three-disks.d88", "brovik"],
    ["samples/wyr-newworld.d88", "brovik"],
    ["garbage.bin", "brovik"],
    ["empty.d88", "brovik"],
  ];
  for (const [name, tool] of rows) {
    await t.test(name, async () => {
      const { facts } = await openFile(path.basename(name), readFixture(name));
      assert.equal(facts.suggestedTool, tool);
    });
  }
  // One byte more or less than an XDF image is no XDF image.
  const xdf = readFixture("xdf-720k.xdf");
  for (const bytes of [xdf.subarray(1), Buffer.concat([xdf, Buffer.alloc(1)])]) {
    const { facts } = await openFile("x.xdf", bytes);
    assert.equal(facts.suggestedTool, "brovik", `${bytes.length} bytes`);
    assert.equal(facts.tesmar.verdict, "unreadable");
  }
});

test("other values than the game's, in either order: no status data", async () => {
  const bytes = Buffer.from(readFixture("samples/wyr-newworld.d88"));
  const values = Buffer.from([9, 12, 20]);
  const at = bytes.indexOf(values);
  assert.ok(at > 0);
  bytes[at + 1] = 13;
  const { facts } = await openFile("x.d88", bytes);
  assert.deepEqual(facts.brovik.disks.map((disk) => disk.verdict), ["no_status"]);
  assert.deepEqual(facts.brovik.lines, ["ERROR: status data mismatch!", "ERROR: modify status data"]);
});

test("an image the writer refuses: corrects, its output size not known", async () => {
  const { facts } = await openFile("shared-slots-2g.d88", readFixture("shared-slots-2g.d88"));
  assert.equal(facts.brovik.outputSize, -1);
  assert.deepEqual(facts.brovik.disks.map((disk) => disk.verdict), ["corrects"]);
});

test("runs reuse the module and file of the facts", async () => {
  const bytes = readFixture("three-disks.d88");
  const { worker, facts } = await openFile("three-disks.d88", bytes);
  assert.equal(facts.brovik.disks.length, 3);
  const failing = await run(worker, "brovik", 0);
  const first = await run(worker, "brovik", 1);
  const again = await run(worker, "brovik", 1);
  const native = harness.runNative(nativeDir, { tool: "brovik", disk: 1 }, "three-disks.d88", bytes);
  assert.deepEqual(failing.lines, ["ERROR: read sector 02/00/04", "ERROR: modify status data"]);
  assert.deepEqual(first.lines, ["completed!"]);
  assert.ok(Buffer.from(first.output).equals(native.output));
  assert.deepEqual(again.lines, first.lines);
  assert.ok(Buffer.from(again.output).equals(native.output));
  // The same run as tesmar, on the same file, says what tesmar says.
  const tesmar = await run(worker, "tesmar", 0);
  const nativeTesmar = harness.runNative(nativeDir, { tool: "tesmar" }, "three-disks.d88", bytes);
  assert.ok(Buffer.from(tesmar.stdout).equals(nativeTesmar.stdout));
});

test("runs on the image the facts read: each starts from the image as read", async (t) => {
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
        assert.ok(Buffer.from(page.stdout).equals(native.stdout), `disk ${disk}: ${page.lines}`);
        assert.equal(page.status, native.status);
        if (native.status === 0) assert.ok(Buffer.from(page.output).equals(native.output), `disk ${disk}`);
      }
    });
  }
});

test("a run done ahead: its answer only for the same tool and disk, once", async (t) => {
  // Each row: the file, the run done ahead, then the runs asked for; each
  // answer must be the tool's own, whether held or run anew.
  const rows = [
    ["the same disk, twice", "three-disks.d88", ["brovik", 1], [["brovik", 1], ["brovik", 1]]],
    ["another disk, then its own", "three-disks.d88", ["brovik", 1], [["brovik", 2], ["brovik", 1]]],
    ["the other tool", "three-disks.d88", ["brovik", 1], [["tesmar", 0], ["brovik", 1]]],
    ["a run that fails", "three-disks.d88", ["brovik", 0], [["brovik", 0]]],
    ["a DIM image", "dim-game.dim", ["tesmar", 0], [["tesmar", 0], ["tesmar", 0]]],
  ];
  for (const [title, file, [aheadTool, aheadDisk], runs] of rows) {
    await t.test(title, async () => {
      const { name, bytes, dim } = harness.caseInput(nativeDir, fixtures, { file, tool: aheadTool });
      const { worker } = await openFile(name, bytes);
      const ahead = { tool: aheadTool, diskIndex: aheadDisk };
      const shares = [];
      assert.deepEqual(await request(worker, "runAhead", ahead, (share) => shares.push(share)), {});
      assert.notEqual(worker.state.file.ahead, null);
      // Its progress goes to the page, which gives it to the run once asked.
      assert.equal(shares[0], 0);
      for (const [tool, disk] of runs) {
        const page = await run(worker, tool, disk);
        assert.equal(worker.state.file.ahead, null);
        const native = harness.runNative(nativeDir, { tool, disk }, name, bytes, dim);
        assert.ok(Buffer.from(page.stdout).equals(native.stdout), `${tool} ${disk}: ${page.lines}`);
        assert.equal(page.status, native.status);
        if (native.status === 0) {
          assert.equal(page.outputName, native.outputName);
          assert.ok(Buffer.from(page.output).equals(native.output), `${tool} ${disk}`);
        } else {
          assert.equal(page.output, null);
        }
      }
    });
  }
  await t.test("a file opened after it", async () => {
    const { worker } = await openFile("three-disks.d88", readFixture("three-disks.d88"));
    await request(worker, "runAhead", { tool: "brovik", diskIndex: 1 });
    const second = readFixture("samples/wyr-newworld.d88");
    await request(worker, "open", { fileName: "game.d88", bytes: arrayBufferOf(second) });
    const page = await run(worker, "brovik", 1);
    const native = harness.runNative(nativeDir, { tool: "brovik", disk: 1 }, "game.d88", second);
    assert.ok(Buffer.from(page.stdout).equals(native.stdout), page.lines.join("\n"));
    assert.equal(page.status, native.status);
  });
});

test("a file opened again on the same worker replaces the one before", async () => {
  const first = readFixture("three-disks.d88");
  const second = readFixture("samples/wyr-newworld.d88");
  const { worker } = await openFile("three-disks.d88", first);
  const facts = await request(worker, "open", { fileName: "game.d88", bytes: arrayBufferOf(second) });
  assert.deepEqual(facts.brovik.disks.map((disk) => disk.verdict), ["corrects"]);
  const page = await run(worker, "brovik", 0);
  const native = harness.runNative(nativeDir, { tool: "brovik", disk: 0 }, "game.d88", second);
  assert.ok(Buffer.from(page.output).equals(native.output));
  assert.deepEqual(worker.state.mod.FS.readdir("."), [".", "..", "game.d88"]);
});

test("memory made ready while the file comes: the same runs and bytes", async (t) => {
  // An output as large as the input goes into the space the page's space
  // maker made; a shorter one too (the reader ignores bytes after the
  // disks), cut to its size; a run that fails needs none. The space may
  // come before the file or after it, or not at all: the output then goes
  // to the file system. brovik's output goes to the page in pieces as it
  // is written (the harness joins them) when there is space; tesmar's never.
  const big = readFixture("d88-64disks.d88");
  const rows = [
    ["d88-64disks.d88", big, "brovik", 5],
    ["d88-64disks-and-more.d88", Buffer.concat([big, Buffer.alloc(100, 0xe5)]), "brovik", 7],
    ["wyr-fenmoor.xdf", readFixture("samples/wyr-fenmoor.xdf"), "tesmar", 0],
    ["garbage.bin", readFixture("garbage.bin"), "brovik", 0],
  ];
  const timings = [
    ["the space before the file", "before"],
    ["the space after the open", "after"],
    ["no space", "none"],
  ];
  for (const [name, bytes, tool, disk] of rows) {
    for (const [timing, space] of timings) {
      await t.test(`${name}, ${timing}`, async () => {
        const worker = await newWorker();
        assert.deepEqual(await request(worker, "expect", { size: bytes.length }), {});
        if (space === "before") harness.sendSpace(toolSpeed, worker, bytes.length);
        await request(worker, "open", { fileName: name, bytes: arrayBufferOf(bytes) });
        if (space === "after") harness.sendSpace(toolSpeed, worker, bytes.length);
        const page = await run(worker, tool, disk);
        const native = harness.runNative(nativeDir, { tool, disk }, name, bytes);
        assert.ok(Buffer.from(page.stdout).equals(native.stdout), page.lines.join("\n"));
        assert.equal(page.status, native.status);
        if (native.status === 0) {
          assert.equal(page.output.byteLength, native.output.length);
          assert.ok(Buffer.from(page.output).equals(native.output));
          assert.equal(page.sentBytes > 0, tool === "brovik" && space !== "none");
        }
      });
    }
  }
});

test("memory made ready before the file comes: a file of 64 disks needs no more", async () => {
  // The module's memory grows only to hold more than it holds; the records
  // of the 64-disk image and its run fit in what was made ready before the
  // file's size was known. A file of 64 MB makes it grow.
  const worker = await newWorker();
  const mod = worker.state.mod;
  assert.deepEqual(await request(worker, "expect", {}), {});
  const prepared = mod.HEAPU8.length;
  const bytes = readFixture("d88-64disks.d88");
  await request(worker, "expect", { size: bytes.length });
  harness.sendSpace(toolSpeed, worker, bytes.length);
  await request(worker, "open", { fileName: "game.d88", bytes: arrayBufferOf(bytes) });
  const page = await run(worker, "brovik", 0);
  assert.equal(page.status, 0);
  assert.equal(mod.HEAPU8.length, prepared);
  await request(worker, "expect", { size: 64 * 1024 * 1024 });
  assert.ok(mod.HEAPU8.length > prepared);
});

test("the space maker's pieces: laid out for the file, and used only so", async (t) => {
  const mib = 1024 * 1024;
  const piecesFor = (size) => {
    const lengths = [];
    toolSpeed.makeSpace(size, (buffer) => lengths.push(buffer.byteLength));
    return lengths;
  };
  assert.deepEqual(piecesFor(9 * mib + 5), [4 * mib, 4 * mib, mib + 5]);
  assert.deepEqual(piecesFor(4 * mib), [4 * mib]);
  assert.deepEqual(piecesFor(0), []);
  // A file beyond the memory made ready gets no space.
  assert.deepEqual(toolSpeed.spaceLayout(65 * mib), []);
  // Space laid out otherwise, or too short, is not used: the output then
  // goes to the file system, whole and the same.
  const bytes = readFixture("d88-64disks.d88");
  const native = harness.runNative(nativeDir, { tool: "brovik", disk: 0 }, "game.d88", bytes);
  const rows = [
    ["pieces of 3 MiB", () => Array.from({ length: 8 }, () => new ArrayBuffer(3 * mib))],
    ["a piece short", () => {
      const lengths = toolSpeed.spaceLayout(bytes.length);
      return lengths.map((length, i) => new ArrayBuffer(i === lengths.length - 1 ? length - 1 : length));
    }],
  ];
  for (const [what, makePieces] of rows) {
    await t.test(what, async () => {
      const worker = await newWorker();
      for (const piece of makePieces()) worker.takeSpace(piece);
      await request(worker, "open", { fileName: "game.d88", bytes: arrayBufferOf(bytes) });
      const page = await run(worker, "brovik", 0);
      assert.equal(page.sentBytes, 0);
      assert.ok(Buffer.from(page.output).equals(native.output));
    });
  }
});

test("the pieces of an output: each sent once its bytes are written, or none", async (t) => {
  // Straight into the file system under the worker's watch, as a tool
  // writes: [position, length] a write, the bytes of each a pattern.
  const size = 22 * 1024 * 1024;
  const mib = 1024 * 1024;
  const inOrder = (step, end = size) => {
    const writes = [];
    for (let at = 0; at < end; at += step) writes.push([at, Math.min(step, end - at)]);
    return writes;
  };
  const rows = [
    { what: "in order, a MiB at a time", writes: inOrder(mib) },
    { what: "in order, across the pieces' ends", writes: inOrder(3 * mib + 7) },
    { what: "shorter than expected", writes: inOrder(mib, 9 * mib + 5) },
    { what: "a part left out", writes: [[0, mib], [2 * mib, size - 2 * mib]] },
    {
      what: "a part written twice before it is sent",
      writes: [...inOrder(mib, 3 * mib), [mib, mib], ...inOrder(mib).slice(3)],
    },
    { what: "a write below the bytes sent", writes: [...inOrder(mib), [0, 1]], broken: true },
    { what: "a write past the size", writes: [...inOrder(mib), [size, 1]], broken: true },
  ];
  const pattern = (at, length) => Uint8Array.from({ length }, (_, i) => ((at + i) * 7 + 3) & 0xff);
  // How far from the start the first `count` writes leave no gap.
  const frontOf = (writes, count) => {
    let front = 0;
    for (const [at, length] of [...writes.slice(0, count)].sort((a, b) => a[0] - b[0])) {
      if (at <= front) front = Math.max(front, at + length);
    }
    return front;
  };
  for (const row of rows) {
    await t.test(row.what, async () => {
      const worker = await newWorker();
      const { mod, watch } = worker.state;
      harness.sendSpace(toolSpeed, worker, size);
      const sent = [];
      let writesDone = 0;
      const keep = (start, bytes) => {
        const written = frontOf(row.writes, writesDone + 1);
        sent.push({ start, bytes: new Uint8Array(bytes), written });
      };
      watch.expect(size, () => {}, keep);
      const expected = new Uint8Array(size);
      let end = 0;
      const stream = mod.FS.open("out.bin", "w");
      for (const [at, length] of row.writes) {
        const bytes = pattern(at, length);
        mod.FS.write(stream, bytes, 0, length, at);
        writesDone += 1;
        if (at + length <= size) expected.set(bytes, at);
        end = Math.max(end, at + length);
      }
      mod.FS.close(stream);
      const pieces = watch.takePieces();
      watch.stop();
      // The file itself holds none of the bytes.
      assert.equal(mod.FS.stat("out.bin").size, 0);
      mod.FS.unlink("out.bin");
      if (row.broken) {
        assert.deepEqual(pieces, { broken: true });
        return;
      }
      let front = 0;
      for (const piece of sent) {
        assert.equal(piece.start, front);
        front += piece.bytes.length;
        assert.ok(piece.written >= front, `sent at ${piece.written} bytes written, not ${front}`);
      }
      assert.equal(pieces.sent, front);
      const parts = sent.map((piece) => piece.bytes);
      const whole = Buffer.concat([...parts, new Uint8Array(pieces.rest)]);
      assert.equal(whole.length, end);
      assert.ok(whole.equals(expected.subarray(0, end)));
    });
  }
});

test("a run that writes below the pieces sent is done again, whole", async () => {
  const bytes = readFixture("d88-64disks.d88");
  const worker = await newWorker();
  harness.sendSpace(toolSpeed, worker, bytes.length);
  await request(worker, "open", { fileName: "d88-64disks.d88", bytes: arrayBufferOf(bytes) });
  const watch = worker.state.watch;
  const takePieces = watch.takePieces;
  let calls = 0;
  // The first run's pieces went to the page, and then, the watch says, it
  // wrote below them.
  watch.takePieces = () => {
    calls += 1;
    const pieces = takePieces();
    assert.ok(pieces.sent > 0);
    return { broken: true };
  };
  const page = await run(worker, "brovik", 3);
  watch.takePieces = takePieces;
  const native = harness.runNative(nativeDir, { tool: "brovik", disk: 3 }, "d88-64disks.d88", bytes);
  assert.equal(calls, 1);
  assert.equal(page.sentBytes, 0);
  assert.ok(Buffer.from(page.stdout).equals(native.stdout), page.lines.join("\n"));
  assert.ok(Buffer.from(page.output).equals(native.output));
  assert.deepEqual(worker.state.mod.FS.readdir("."), [".", "..", "d88-64disks.d88"]);
});

test("the warm-up leaves no file and no line behind", async () => {
  const worker = await newWorker();
  const { mod, standardOutput } = worker.state;
  assert.deepEqual(mod.FS.readdir("/warm-up"), [".", ".."]);
  assert.deepEqual(mod.FS.readdir("."), [".", ".."]);
  assert.equal(standardOutput.take().length, 0);
});

test("the progress follows the write, in steps of 5 % at most", async () => {
  const bytes = readFixture("d88-64disks.d88");
  const { worker } = await openFile("d88-64disks.d88", bytes);
  const shares = [];
  const answer = await run(worker, "brovik", 0, (share) => shares.push(share));
  assert.equal(answer.status, 0);
  // The image is read already: the whole run is its write.
  assert.equal(shares[0], 0);
  assert.ok(shares.length >= 20, shares.join());
  for (let i = 1; i < shares.length; i++) {
    assert.ok(shares[i] > shares[i - 1], shares.join());
    assert.ok(shares[i] - shares[i - 1] <= 0.05, shares.join());
  }
  assert.ok(shares[shares.length - 1] > 0.99, shares.join());
  const native = harness.runNative(nativeDir, { tool: "brovik", disk: 0 }, "d88-64disks.d88", bytes);
  assert.ok(Buffer.from(answer.output).equals(native.output));
});

test("a file read while the progress is estimated: reading, then writing", async () => {
  // tesmar reads the file itself: half the bar for the read, half for the write.
  const { worker } = await openFile("wyr-fenmoor.xdf", readFixture("samples/wyr-fenmoor.xdf"));
  const shares = [];
  assert.equal((await run(worker, "tesmar", 0, (share) => shares.push(share))).status, 0);
  assert.equal(shares[0], 0);
  assert.ok(shares.slice(1).every((share) => share >= 0.5), shares.join());
  assert.ok(shares[shares.length - 1] > 0.99, shares.join());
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
    { id: 9, action: "expect", size: bytes.byteLength },
    { id: 10, action: "open", fileName: "three-disks.d88", bytes },
    { id: 11, action: "run", tool: "brovik", diskIndex: 1 },
    { id: 12, action: "run", tool: "other", diskIndex: 0 },
    { id: 13, action: "read", fileName: "x" },
  ];
  await Promise.all(sent.map((message) => worker.dispatch(message, post)));
  const finals = answers.filter((answer) => !("progress" in answer));
  assert.deepEqual(finals.map((answer) => [answer.id, answer.ok]), [
    [7, true],
    [8, false],
    [9, true],
    [10, true],
    [11, true],
    [12, false],
    [13, false],
  ]);
  assert.ok(finals.every((answer) => answer.ok || typeof answer.failure === "string"));
  assert.deepEqual(finals[4].value.lines, ["completed!"]);
  assert.ok(answers.filter((answer) => "progress" in answer).every((note) => note.id === 11));
});

test("a module the browser cannot instantiate fails its prepare and every request after", async () => {
  // (module (import "x" "missing" (func))): no one gives that function.
  const name = [..."missing"].map((c) => c.charCodeAt(0));
  const unlinkable = new WebAssembly.Module(Uint8Array.from([
    0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,  // the magic and the version
    0x01, 0x04, 0x01, 0x60, 0x00, 0x00,  // one function type, () -> ()
    0x02, 0x06 + name.length, 0x01, 0x01, 0x78, name.length, ...name, 0x00, 0x00,  // its import
  ]));
  const worker = toolWorker.createWorker();
  const answers = [];
  const bytes = arrayBufferOf(readFixture("three-disks.d88"));
  await Promise.all([
    { id: 1, action: "prepare", module: unlinkable },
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
