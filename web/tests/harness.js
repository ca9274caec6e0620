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

// The worker's code as the page builds it (the module first, then the
// worker's actions), loaded in node, and the WebAssembly bytes it is given.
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
// it: the answer's value, `onProgress` getting the notes before it. Each
// message is delivered as postMessage delivers it, the buffers it transfers
// taken from the worker. Checks that the request gets exactly one answer,
// with its id.
let nextId = 1;
async function ask(worker, action, args, onProgress) {
  const id = nextId++;
  const answers = [];
  await worker.dispatch({ id, action, ...args }, (sent, transfer) => {
    const message = structuredClone(sent, { transfer: transfer || [] });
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

// A request as the page sends it; an open given the file's `bytes` or
// `parts` goes as the page sends a file: `take`, its parts, then `open`.
async function request(worker, action, args, onProgress) {
  if (action !== "open" || !(args.parts || args.bytes)) return ask(worker, action, args, onProgress);
  const { parts, bytes, ...rest } = args;
  const given = parts || [bytes];
  await ask(worker, "take", { size: given.reduce((size, part) => size + part.byteLength, 0) });
  await ask(worker, "part", { parts: given });
  return ask(worker, "open", rest, onProgress);
}

// The bytes of a buffer as an ArrayBuffer of their own, as the page hands
// the file over.
function arrayBufferOf(bytes) {
  return Uint8Array.from(bytes).buffer;
}

// A file's bytes as the page hands them to the worker: ArrayBuffers of
// `partBytes` each, front to back, as the browser read them.
function partsOf(bytes, partBytes = 65536) {
  const parts = [];
  for (let start = 0; start < bytes.length; start += partBytes) {
    parts.push(arrayBufferOf(bytes.subarray(start, start + partBytes)));
  }
  return parts;
}

// An archive of `entries` ([name, bytes] each), written by Python's own
// zipfile (`method` "stored" or "deflated") or gzip (`method` "gzip", one
// entry): its bytes.
function archiveOf(entries, method) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "archive-"));
  const names = entries.map(([name, bytes], i) => {
    fs.writeFileSync(path.join(folder, String(i)), bytes);
    return name;
  });
  const out = path.join(folder, "out");
  const script = [
    "import gzip, json, sys, zipfile",
    "folder, method, names = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])",
    "data = [open(folder + '/' + str(i), 'rb').read() for i in range(len(names))]",
    "if method == 'gzip':",
    "    open(folder + '/out', 'wb').write(gzip.compress(data[0]))",
    "else:",
    "    kind = zipfile.ZIP_STORED if method == 'stored' else zipfile.ZIP_DEFLATED",
    "    with zipfile.ZipFile(folder + '/out', 'w', kind) as z:",
    "        for name, bytes in zip(names, data): z.writestr(name, bytes)",
  ].join("\n");
  childProcess.execFileSync("python3", ["-c", script, folder, method, JSON.stringify(names)]);
  const bytes = fs.readFileSync(out);
  fs.rmSync(folder, { recursive: true });
  return bytes;
}

// The argument the page gives for a file name (see the worker).
function pathArgument(name) {
  return name.startsWith("-") ? "./" + name : name;
}

// The parts the fixture maker writes beside a DIM image that holds the XDF
// image of its disk: that image (FILE.xdf), which tesmar is given for the
// DIM, and, when every track is stored, the DIM's bytes before and after
// it (FILE.head, FILE.tail), which the output is put between; null for
// another file.
function dimParts(file) {
  const part = (suffix) => (fs.existsSync(file + suffix) ? fs.readFileSync(file + suffix) : null);
  const xdf = part(".xdf");
  return xdf === null ? null : { xdf, head: part(".head"), tail: part(".tail") };
}

// Runs the command-line tool on `bytes` saved as `name` in a new folder,
// letting it name the output itself: { stdout, status, outputName, output }.
// With `dim` (dimParts), tesmar runs on the DIM's XDF image instead, and
// its output comes between the DIM's head and tail (none without them);
// brovik runs on the DIM as it is, as the page's brovik does.
function runNative(nativeDir, testCase, name, bytes, dim) {
  if (dim && testCase.tool === "tesmar") {
    const native = runNative(nativeDir, testCase, name, dim.xdf);
    const wraps = native.output !== null && dim.head !== null;
    const output = wraps ? Buffer.concat([dim.head, native.output, dim.tail]) : null;
    return { ...native, output, xdfOutput: native.output };
  }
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

// The input of a case: its name, bytes and DIM parts (see dimParts); the
// tool's own output of the file for a corrected case.
function caseInput(nativeDir, fixtures, testCase) {
  const file = path.join(fixtures, testCase.file);
  const name = testCase.name || path.basename(file);
  const bytes = fs.readFileSync(file);
  const dim = dimParts(file);
  if (!testCase.corrected) return { name, bytes, dim };
  const first = runNative(nativeDir, testCase, name, bytes, dim);
  if (first.status !== 0) throw new Error(`${testCase.file}: the first run failed`);
  const again = dim && { ...dim, xdf: first.xdfOutput };
  return { name: first.outputName, bytes: first.output, dim: again };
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
  partsOf,
  archiveOf,
  runNative,
  caseInput,
  caseTitle,
  readCases,
  pathArgument,
};
