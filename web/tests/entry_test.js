// The page's worker and the C++ entry points, run in node on the same inputs
// as the command-line tools: the same lines, exit status, output name and
// bytes; the disk list; the tool chosen from the size; the explanations.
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
    { index: 0, media: "2D", name: "ゲーム 1?" },
    { index: 1, media: "2D", name: "ゲームディスク 2" },
    { index: 2, media: "2DD", name: "DATA 3" },
  ]);
  assert.equal((await inspect("d88-64disks.d88")).disks.length, 64);
  for (const name of ["garbage.bin", "empty.d88"]) {
    assert.deepEqual((await inspect(name)).disks, [], name);
  }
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
