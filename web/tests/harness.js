// Shared by the page's node tests: the parts of the built page, and the
// command-line tools run on the same input for comparison.
"use strict";

const childProcess = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");

// The text of one of the page's inline text/plain scripts.
function pagePart(html, id) {
  const match = html.match(new RegExp(`<script type="text/plain" id="${id}">([\\s\\S]*?)</script>`));
  if (!match) throw new Error(`the page has no part '${id}'`);
  return match[1];
}

// The worker's code as the page builds it (the module first, then the speed
// code and the actions), loaded in node, and the WebAssembly bytes it is given.
function loadWorker(pageFile) {
  const html = fs.readFileSync(pageFile, "utf8");
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "web-worker-"));
  const file = path.join(folder, "worker.js");
  fs.writeFileSync(file, pagePart(html, "tool-module") + "\n" + pagePart(html, "tool-worker"));
  const worker = require(file);
  fs.rmSync(folder, { recursive: true });
  return { worker, wasm: Buffer.from(pagePart(html, "tool-wasm"), "base64"), html };
}

// One request through a worker's dispatch, as the page's messenger sends
// it: the answer's value, `onProgress` getting the notes before it. Checks
// that the request gets exactly one answer, with its id.
let nextId = 1;
async function request(worker, action, args, onProgress) {
  const id = nextId++;
  const answers = [];
  await worker.dispatch({ id, action, ...args }, (message) => {
    if (message.id !== id) throw new Error(`an answer for request ${message.id} came to ${id}`);
    if ("progress" in message) {
      if (onProgress) onProgress(message.progress);
      return;
    }
    answers.push(message);
  });
  if (answers.length !== 1) throw new Error(`${action}: ${answers.length} answers`);
  if (!answers[0].ok) throw new Error(answers[0].failure);
  return answers[0].value;
}

// The bytes of a buffer as an ArrayBuffer of their own, as the page hands
// the file over.
function arrayBufferOf(bytes) {
  return Uint8Array.from(bytes).buffer;
}

// The argument the page gives for a file name (see the worker).
function pathArgument(name) {
  return name.startsWith("-") ? "./" + name : name;
}

// Runs the command-line tool on `bytes` saved as `name` in a new folder,
// letting it name the output itself: { stdout, status, outputName, output }.
function runNative(nativeDir, testCase, name, bytes) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "web-native-"));
  fs.writeFileSync(path.join(folder, name), bytes);
  const tool = path.join(nativeDir, "tools", testCase.tool);
  const args = testCase.tool === "brovik" ? ["-i", String(testCase.disk)] : [];
  args.push("--overwrite", pathArgument(name));
  const run = childProcess.spawnSync(tool, args, { cwd: folder, stdio: ["ignore", "pipe", "pipe"] });
  const made = fs.readdirSync(folder).filter((entry) => entry !== name);
  if (made.length > 1) throw new Error(`${testCase.tool} left ${made.join(", ")}`);
  const outputName = made.length === 1 ? made[0] : null;
  const output = outputName ? fs.readFileSync(path.join(folder, outputName)) : null;
  fs.rmSync(folder, { recursive: true });
  return { stdout: run.stdout, status: run.status, outputName, output };
}

// The input of a case: its name and bytes (the tool's own output of the
// file for a corrected case).
function caseInput(nativeDir, fixtures, testCase) {
  const file = path.join(fixtures, testCase.file);
  const name = testCase.name || path.basename(file);
  const bytes = fs.readFileSync(file);
  if (!testCase.corrected) return { name, bytes };
  const first = runNative(nativeDir, testCase, name, bytes);
  if (first.status !== 0) throw new Error(`${testCase.file}: the first run failed`);
  return { name: first.outputName, bytes: first.output };
}

function caseTitle(testCase) {
  const parts = [testCase.tool, testCase.name || testCase.file];
  if (testCase.tool === "brovik") parts.push(`disk ${testCase.disk}`);
  if (testCase.corrected) parts.push("corrected already");
  return parts.join(" ");
}

function readCases() {
  return JSON.parse(fs.readFileSync(path.join(__dirname, "cases.json"), "utf8")).cases;
}

module.exports = {
  pagePart,
  loadWorker,
  request,
  arrayBufferOf,
  runNative,
  caseInput,
  caseTitle,
  readCases,
  pathArgument,
};
