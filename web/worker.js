// The worker: the tools' WebAssembly module, in an instance of its own, and
// the chosen file in its memory. It answers a table of actions, each request
// with its id and one answer. What the file is, which tool and which
// verdict, the module's record says: the worker carries requests and answers
// and decides nothing. `createToolModule` is defined by the module's code,
// which comes first in the worker's source.
"use strict";

const toolWorker = (() => {
  const lineEnd = 0x0a;
  // Progress goes out when it has moved by this share of the run at least.
  const progressStep = 0.01;

  // A pointer the C++ returns, unsigned: memory reaches beyond 2 GB.
  const pointerOf = (value) => value >>> 0;

  // Whether two byte arrays of one length hold the same bytes, compared four
  // at a time where both are so aligned.
  function sameBytes(a, b) {
    const aligned = a.byteOffset % 4 === 0 && b.byteOffset % 4 === 0;
    const words = aligned ? a.length >> 2 : 0;
    const [x, y] = [a, b].map((bytes) => new Int32Array(bytes.buffer, aligned ? bytes.byteOffset : 0, words));
    for (let i = 0; i < words; i++) if (x[i] !== y[i]) return false;
    for (let i = words * 4; i < a.length; i++) if (a[i] !== b[i]) return false;
    return true;
  }

  // A line of the tools' output: UTF-8 as they print their own texts, or,
  // where a line is no valid UTF-8, Shift JIS as the names on the game's
  // disks are stored.
  function decodeLine(bytes) {
    try {
      return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
    } catch (error) {
      return new TextDecoder("shift_jis").decode(bytes);
    }
  }

  // Lines' bytes as standard output held them: each with its line end.
  function joinLines(lines) {
    const size = lines.reduce((end, line) => end + line.length + 1, 0);
    const joined = new Uint8Array(size).fill(lineEnd);
    lines.reduce((end, line) => (joined.set(line, end), end + line.length + 1), 0);
    return joined;
  }

  // Standard output, one byte a call, as lines (their bytes without the line
  // end), and the groups of lines that the module ends while it makes a
  // record (`endGroup`), numbered from 0 in the order they end.
  function makeOutput() {
    let line = [];
    const lines = [];
    const groups = [];
    const takeLines = () => {
      if (line.length > 0) lines.push(Uint8Array.from(line));
      line = [];
      return lines.splice(0);
    };
    return {
      put(byte) {
        if (byte === null) return;
        if ((byte & 0xff) !== lineEnd) return void line.push(byte & 0xff);
        lines.push(Uint8Array.from(line));
        line = [];
      },
      endGroup: () => groups.push(takeLines()),
      takeLines,
      takeGroups: () => groups.splice(0),
    };
  }

  // The share of a run done, from the end its output's writes have reached
  // against the size the record gives it, to `progress` in steps of
  // progressStep at least, from 0 to the end.
  function progressOf(progress, expectedSize) {
    let reported = 0;
    progress(0);
    return (end) => {
      const share = Math.min(1, end / expectedSize);
      if (share === reported || (share - reported < progressStep && share < 1)) return;
      reported = share;
      progress(share);
    };
  }

  // The record as the page reads it: each list of line groups ("lines",
  // "read_lines") becomes the lines themselves, and each disk's name its text.
  function wordRecord(record, groups) {
    const linesOf = (numbers) => numbers.flatMap((number) => groups[number]).map(decodeLine);
    const { brovik, tesmar, dim } = record;
    for (const part of [brovik, tesmar, dim, ...brovik.disks]) {
      if (part === null) continue;
      part.lines = linesOf(part.lines);
      if (part.read_lines) part.read_lines = linesOf(part.read_lines);
    }
    // A disk's name comes as its bytes in hex, Shift JIS as the disks store it.
    for (const disk of brovik.disks) {
      const bytes = Uint8Array.from(disk.name.match(/../g) || [], (pair) => parseInt(pair, 16));
      disk.name = new TextDecoder("shift_jis").decode(bytes);
    }
    return record;
  }

  // An archive's entry from its `bytes` (web_open keeps them): its kept
  // bytes, inflated by the browser unless stored. (WebKit's workers read no Blob.)
  async function unpack(bytes, entry) {
    const kept = bytes.slice(entry.offset, entry.offset + entry.kept_size).buffer;
    if (entry.method === "stored") return kept;
    const inflate = new DecompressionStream(entry.method === "gzip" ? "gzip" : "deflate-raw");
    return new Response(new Response(kept).body.pipeThrough(inflate)).arrayBuffer();
  }

  // A worker's state and its actions, in the order they come: `prepare`
  // { wasm }; `take` { size }, then `part` { parts (ArrayBuffers) } as the
  // page reads on; `open` { fileName, entry } -> the record of the bytes
  // taken, or { problem } when its archive is damaged; `run` { tool,
  // diskIndex } -> { lines, stdout, status, outputName, output (an
  // ArrayBuffer) }; `take` { size, compare: true }, its parts, then `same`
  // -> { same }: whether the file read again is the one opened. `dispatch`
  // answers one request with its id.
  function createWorker() {
    // `wrote`: what the module's writes of a run's output are told to.
    // `input`: the file coming in, between `take` and `open`, or read again;
    // `held`: the bytes of the file opened.
    const state = { mod: null, output: null, file: null, input: null, held: null, wrote: () => {} };

    function ready() {
      if (state.mod === null) throw new Error("the module is not prepared");
      return state;
    }

    // An instance of the module made of its bytes; one the browser cannot
    // make (short of memory, say) fails the request rather than leaving it
    // unanswered.
    async function prepare(args) {
      const output = makeOutput();
      const { put: stdout, endGroup: endLineGroup } = output;
      const wrote = (end) => state.wrote(end);
      const options = { noInitialRun: true, wasmBinary: args.wasm, stdout, endLineGroup, wrote };
      Object.assign(state, { mod: await createToolModule({ ...options, stdin: () => null }), output });
      return {};
    }

    // Room in the module's memory for a file of `size` bytes to come in
    // parts; or, with `compare`, the file read again to come, to compare
    // with the bytes held.
    function takeInput(size, compare) {
      const { mod, output, held } = ready();
      if (compare) {
        state.input = { at: 0, end: size, same: held !== null && held().length === size };
        return {};
      }
      Object.assign(state, { file: null, input: null, held: null });
      output.takeLines();
      const room = pointerOf(mod.ccall("web_take_input", "number", ["number"], [size]));
      if (room === 0) throw new Error(output.takeLines().map(decodeLine).join(" ") || "no room");
      state.input = { room, at: room, end: room + size };
      return {};
    }

    // The next of the file's parts (ArrayBuffers), put in after the one
    // before, or compared with the bytes held there.
    function takeParts(parts) {
      const { mod, input } = state;
      for (const part of parts) {
        if (input === null || input.at + part.byteLength > input.end) throw new Error("too many bytes");
        const bytes = new Uint8Array(part);
        const end = input.at + bytes.length;
        if (input.same === undefined) mod.HEAPU8.set(bytes, input.at);
        else if (input.same) input.same = sameBytes(state.held().subarray(input.at, end), bytes);
        input.at = end;
      }
      return {};
    }

    // The record of the bytes just put in, under `fileName`.
    function openInput(fileName) {
      const { mod, output } = state;
      output.takeGroups();
      const pointer = pointerOf(mod.ccall("web_open", "number", ["string"], [fileName]));
      const groups = output.takeGroups();
      if (pointer === 0) throw new Error("the module made no record of the file");
      const record = JSON.parse(mod.UTF8ToString(pointer));
      mod.ccall("web_free", null, ["number"], [pointer]);
      // A run prints what follows its tool's load: the load's lines come first.
      const readLines = {};
      const outputSizes = {};
      for (const tool of ["brovik", "tesmar"]) {
        readLines[tool] = record[tool].read_lines.flatMap((number) => groups[number]);
        outputSizes[tool] = record[tool].output_size > 0 ? record[tool].output_size : record.size;
      }
      state.file = { outputName: record.output_name, readLines, outputSizes };
      return wordRecord(record, groups);
    }

    // The file's record; an archive's entry (`entry`, or the one the record
    // chooses) is taken out and opened under its own name, its record
    // telling the archive's entries as `packed`.
    async function open(args) {
      const { mod } = ready();
      state.file = null;
      const { input } = state;
      if (input === null || input.at !== input.end) throw new Error("the file's bytes are not all in");
      const { room, end } = input;
      Object.assign(state, { input: null, held: () => mod.HEAPU8.subarray(room, end) });
      let record = openInput(args.fileName);
      const { choices, entries } = record;
      const index = args.entry ?? (choices && choices.length === 1 ? choices[0] : undefined);
      if (index !== undefined && entries && entries[index]) {
        const entry = entries[index];
        const archive = state.held().slice();
        const inner = await unpack(archive, entry).catch(() => null);
        if (inner === null) return { problem: "archive_damaged" };
        takeInput(inner.byteLength);
        takeParts([inner]);
        Object.assign(state, { input: null, held: () => archive });
        const crc = mod.ccall("web_input_crc32", "number", [], []) >>> 0;
        if (entry.crc >= 0 && crc !== entry.crc) return { problem: "archive_damaged" };
        const packed = { archive: record.archive, entries, choices, entry: index };
        record = Object.assign(openInput(entry.name), { packed });
      }
      return record;
    }

    function run(args, progress) {
      const { mod, output, file } = ready();
      if (file === null) throw new Error("no file is open");
      if (!Object.hasOwn(file.readLines, args.tool)) throw new Error(`no tool '${args.tool}'`);
      output.takeLines();
      state.wrote = progressOf(progress, file.outputSizes[args.tool]);
      const types = ["string", "number"];
      let status;
      try {
        status = mod.ccall("web_run", "number", types, [args.tool, args.diskIndex || 0]);
      } finally {
        state.wrote = () => {};
      }
      const lines = file.readLines[args.tool].concat(output.takeLines());
      // The output's bytes, copied out of the module's memory once, for the
      // page's download (WebKit hands a Blob made here over slowly).
      let written = null;
      if (status === 0) {
        const data = pointerOf(mod.ccall("web_output_data", "number", [], []));
        const size = mod.ccall("web_output_size", "number", [], []);
        written = mod.HEAPU8.slice(data, data + size).buffer;
      }
      return {
        lines: lines.map(decodeLine),
        stdout: joinLines(lines).buffer,
        status,
        outputName: file.outputName,
        output: written,
      };
    }

    const take = (args) => takeInput(args.size, args.compare);
    const part = (args) => takeParts(args.parts);
    // Whether the file read again is the one held.
    const same = () => ({ same: state.input?.same === true && state.input.at === state.input.end });
    const actions = { prepare, take, part, same, open, run };
    // One request at a time, in the order they come.
    let queue = Promise.resolve();

    // Answers the request `message` ({ id, action, ...arguments }) through
    // `post(answer, transfer)`: progress notes while it runs, then its value
    // or its failure.
    function dispatch(message, post) {
      const { id, action } = message;
      const step = async () => {
        if (!Object.hasOwn(actions, action)) throw new Error(`no action '${action}'`);
        return actions[action](message, (share) => post({ id, progress: share }));
      };
      queue = queue.then(step).then(
        (value) => {
          post({ id, ok: true, value }, [value.stdout, value.output].filter((each) => each));
        },
        (error) => post({ id, ok: false, failure: String((error && error.message) || error) })
      );
      return queue;
    }

    return { state, actions, dispatch };
  }

  return { createWorker, decodeLine };
})();

if (typeof module === "object" && module.exports) {
  module.exports = toolWorker;
} else {
  const worker = toolWorker.createWorker();
  self.onmessage = (event) => {
    worker.dispatch(event.data, (answer, transfer) => self.postMessage(answer, transfer));
  };
}
