// The page's worker and the C++ entry points, run in node on the same inputs
// as the command-line tools: the same lines, exit status, output name and
// bytes; the disk list and the state of each disk; runs that reuse the
// module and the image of the check; the memory made ready ahead; the
// progress; the tool chosen from the size; the explanations.
//   node entry_test.js PAGE NATIVE-BUILD FIXTURES
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const test = require("node:test");

const harness = require("./harness.js");
const explanations = require("../explanations.js");

const [pageFile, nativeDir, fixtures] = process.argv.slice(2);
const { worker, wasm } = harness.loadWorker(pageFile);

function runPage(testCase, name, bytes) {
  return worker.handle({
    kind: "run",
    tool: testCase.tool,
    diskIndex: testCase.disk || 0,
    fileName: name,
    bytes,
    wasm,
  });
}

function inspect(name) {
  const fileName = path.basename(name);
  return worker.handle({ kind: "inspect", fileName, bytes: readFixture(name), wasm });
}

function readFixture(name) {
  return fs.readFileSync(path.join(fixtures, name));
}

test("every case: the page's run matches the command-line tool's", async (t) => {
  for (const testCase of harness.readCases()) {
    await t.test(harness.caseTitle(testCase), async () => {
      const { name, bytes } = harness.caseInput(nativeDir, fixtures, testCase);
      const native = harness.runNative(nativeDir, testCase, name, bytes);
      const page = await runPage(testCase, name, bytes);
      const nativeLines = worker.splitLines(native.stdout);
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

test("a second run of the same worker code starts fresh", async () => {
  const testCase = { tool: "brovik", disk: 1 };
  const bytes = readFixture("three-disks.d88");
  const first = await runPage(testCase, "three-disks.d88", bytes);
  const failing = await runPage({ tool: "brovik", disk: 0 }, "three-disks.d88", bytes);
  const again = await runPage(testCase, "three-disks.d88", bytes);
  assert.deepEqual(first.lines, ["completed!"]);
  assert.equal(failing.status, 1);
  assert.deepEqual(again.lines, first.lines);
  assert.ok(Buffer.from(again.output).equals(Buffer.from(first.output)));
});

test("the disk list comes from the reader, names decoded from Shift JIS", async () => {
  const answer = await inspect("three-disks.d88");
  assert.deepEqual(answer.disks, [
    { index: 0, media: "2D", state: "none", name: "ゲーム 1?" },
    { index: 1, media: "2D", state: "correctable", name: "ゲームディスク 2" },
    { index: 2, media: "2DD", state: "none", name: "DATA 3" },
  ]);
  assert.equal(answer.outputSize, readFixture("three-disks.d88").length);
  const many = await inspect("d88-64disks.d88");
  assert.equal(many.disks.length, 64);
  assert.ok(many.disks.every((disk) => disk.state === "correctable"));
  for (const name of ["garbage.bin", "empty.d88", "bad-media.d88"]) {
    assert.deepEqual((await inspect(name)).disks, [], name);
  }
});

// The tools' own output of a file, checked again.
async function inspectCorrected(file, tool, disk) {
  const testCase = { file, tool, disk, corrected: true };
  const { name, bytes } = harness.caseInput(nativeDir, fixtures, testCase);
  return worker.handle({ kind: "inspect", fileName: name, bytes, wasm });
}

test("each disk's status data: as shipped, corrected already, or none", async () => {
  const corrected = await inspectCorrected("three-disks.d88", "brovik", 1);
  assert.deepEqual(
    corrected.disks.map((disk) => disk.state),
    ["none", "corrected", "none"]
  );
  const sample = await inspectCorrected("samples/wyr-newworld.d88", "brovik", 0);
  assert.deepEqual(sample.disks.map((disk) => disk.state), ["corrected"]);
  const xdf = await inspectCorrected("samples/wyr-fenmoor.xdf", "tesmar");
  assert.equal(xdf.xdfState, "corrected");
  assert.equal((await inspect("samples/wyr-fenmoor.xdf")).xdfState, "correctable");
  // A game file too short for the records, and no game file at all.
  assert.equal((await inspect("short-newgame.xdf")).xdfState, "none");
  assert.equal((await inspect("no-newgame.xdf")).xdfState, null);
  // Other values than the game's, in either order: neither state.
  const bytes = Buffer.from(readFixture("samples/wyr-newworld.d88"));
  const values = Buffer.from([9, 12, 20]);
  const at = bytes.indexOf(values);
  assert.ok(at > 0);
  bytes[at + 1] = 13;
  const other = await worker.handle({ kind: "inspect", fileName: "x.d88", bytes, wasm });
  assert.deepEqual(other.disks.map((disk) => disk.state), ["none"]);
});

test("an image the writer refuses: the size is not known before", async () => {
  const answer = await inspect("shared-slots-2g.d88");
  assert.equal(answer.outputSize, -1);
  assert.deepEqual(answer.disks.map((disk) => disk.state), ["correctable"]);
});

test("runs reuse the module and file of the check", async () => {
  const bytes = readFixture("three-disks.d88");
  const session = await worker.openSession({ fileName: "three-disks.d88", bytes, wasm });
  assert.equal(session.open().disks.length, 3);
  const failing = session.run({ tool: "brovik", diskIndex: 0 });
  const first = session.run({ tool: "brovik", diskIndex: 1 });
  const again = session.run({ tool: "brovik", diskIndex: 1 });
  const native = harness.runNative(nativeDir, { tool: "brovik", disk: 1 }, "three-disks.d88", bytes);
  assert.deepEqual(failing.lines, ["ERROR: read sector 02/00/04", "ERROR: modify status data"]);
  assert.deepEqual(first.lines, ["completed!"]);
  assert.ok(Buffer.from(first.output).equals(native.output));
  assert.deepEqual(again.lines, first.lines);
  assert.ok(Buffer.from(again.output).equals(native.output));
  // The same run as tesmar, on the same file, says what tesmar says.
  const tesmar = session.run({ tool: "tesmar" });
  const nativeTesmar = harness.runNative(nativeDir, { tool: "tesmar" }, "three-disks.d88", bytes);
  assert.ok(Buffer.from(tesmar.stdout).equals(nativeTesmar.stdout));
});

test("runs on the image the check read: each starts from the image as read", async (t) => {
  // The 64 disks can all be corrected; the trailing bytes make the reader
  // print a line before every run's own.
  const rows = [
    ["d88-64disks.d88", [0, 1, 0, 63]],
    ["trailing-bytes.d88", [0, 1, 2, 1]],
  ];
  for (const [name, disks] of rows) {
    await t.test(name, async () => {
      const bytes = readFixture(name);
      const session = await worker.openSession({ fileName: name, bytes, wasm });
      assert.equal(session.open().imageHeld, true);
      for (const disk of disks) {
        const page = session.run({ tool: "brovik", diskIndex: disk });
        const native = harness.runNative(nativeDir, { tool: "brovik", disk }, name, bytes);
        assert.ok(Buffer.from(page.stdout).equals(native.stdout), `disk ${disk}: ${page.lines}`);
        assert.equal(page.status, native.status);
        if (native.status === 0) assert.ok(Buffer.from(page.output).equals(native.output), `disk ${disk}`);
      }
    });
  }
});

test("memory made ready while the file comes: the same runs and bytes", async (t) => {
  // An output as large as the input goes into the space made ready; a
  // shorter one too (the reader ignores bytes after the disks), cut to its
  // size; a run that fails needs none.
  const big = readFixture("d88-64disks.d88");
  const rows = [
    ["d88-64disks.d88", big, "brovik", 5],
    ["d88-64disks-and-more.d88", Buffer.concat([big, Buffer.alloc(100, 0xe5)]), "brovik", 7],
    ["wyr-fenmoor.xdf", readFixture("samples/wyr-fenmoor.xdf"), "tesmar", 0],
    ["garbage.bin", readFixture("garbage.bin"), "brovik", 0],
  ];
  for (const [name, bytes, tool, disk] of rows) {
    await t.test(name, async () => {
      const prepared = await worker.prepareModule({ wasm });
      worker.prepareMemory(prepared, bytes.length);
      const session = await worker.openSession({ fileName: name, bytes }, prepared);
      session.open();
      const page = session.run({ tool, diskIndex: disk });
      const native = harness.runNative(nativeDir, { tool, disk }, name, bytes);
      assert.ok(Buffer.from(page.stdout).equals(native.stdout), page.lines.join("\n"));
      assert.equal(page.status, native.status);
      if (native.status === 0) {
        assert.equal(page.output.byteLength, native.output.length);
        assert.ok(Buffer.from(page.output).equals(native.output));
      }
    });
  }
});

test("the warm-up leaves no file and no line behind", async () => {
  const prepared = await worker.prepareModule({ wasm });
  assert.deepEqual(prepared.mod.FS.readdir("/warm-up"), [".", ".."]);
  assert.deepEqual(prepared.mod.FS.readdir("."), [".", ".."]);
  assert.equal(prepared.standardOutput.take().length, 0);
});

test("the progress follows the write, in steps of 5 % at most", async () => {
  const bytes = readFixture("d88-64disks.d88");
  const session = await worker.openSession({ fileName: "d88-64disks.d88", bytes, wasm });
  session.open();
  const shares = [];
  const answer = session.run({ tool: "brovik", diskIndex: 0 }, (share) => shares.push(share));
  assert.equal(answer.status, 0);
  // The image is read already: the whole run is its write.
  assert.equal(shares[0], 0);
  assert.ok(shares.length >= 20, shares.join());
  for (let i = 1; i < shares.length; i++) {
    assert.ok(shares[i] > shares[i - 1], shares.join());
    assert.ok(shares[i] - shares[i - 1] <= 0.05, shares.join());
  }
  assert.ok(shares[shares.length - 1] > 0.99, shares.join());
  assert.ok(Buffer.from(answer.output).equals(harness.runNative(nativeDir, { tool: "brovik", disk: 0 }, "d88-64disks.d88", bytes).output));
});

test("a file read while the progress is estimated: reading, then writing", async () => {
  // tesmar reads the file itself: half the bar for the read, half for the write.
  const bytes = readFixture("samples/wyr-fenmoor.xdf");
  const session = await worker.openSession({ fileName: "wyr-fenmoor.xdf", bytes, wasm });
  assert.equal(session.open().imageHeld, false);
  const shares = [];
  assert.equal(session.run({ tool: "tesmar" }, (share) => shares.push(share)).status, 0);
  assert.equal(shares[0], 0);
  assert.ok(shares.slice(1).every((share) => share >= 0.5), shares.join());
  assert.ok(shares[shares.length - 1] > 0.99, shares.join());
});

test("the tool is chosen from the image size", async (t) => {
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
    await t.test(name, async () => assert.equal((await inspect(name)).suggestedTool, tool));
  }
  // One byte more or less than an XDF image is no XDF image.
  const xdf = readFixture("xdf-720k.xdf");
  for (const bytes of [xdf.subarray(1), Buffer.concat([xdf, Buffer.alloc(1)])]) {
    const answer = await worker.handle({ kind: "inspect", fileName: "x.xdf", bytes, wasm });
    assert.equal(answer.suggestedTool, "brovik", `${bytes.length} bytes`);
  }
});

test("every failure line of the cases has an explanation, success none", async () => {
  for (const testCase of harness.readCases()) {
    const { name, bytes } = harness.caseInput(nativeDir, fixtures, testCase);
    const native = harness.runNative(nativeDir, testCase, name, bytes);
    for (const line of worker.splitLines(native.stdout)) {
      const sentence = explanations.explainLine(line);
      if (line === "completed!") assert.equal(sentence, null);
      else assert.ok(sentence, `no explanation for '${line}' (${harness.caseTitle(testCase)})`);
    }
  }
});
