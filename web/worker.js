// The worker: the tools' WebAssembly module, in an instance of its own, and
// the chosen file in its memory. It answers a table of actions, each request
// with its id and one answer: `prepare` makes the instance, `open` puts a
// file's bytes into the module's memory and answers the module's record of
// what the file is, `run` runs a tool on it and answers its lines, exit
// status and output. What the file is, which tool and which verdict, the
// record says: the worker carries requests and answers and decides nothing.
// The file's bytes may come after the open as parts, messages that get no
// answer. `createToolModule` is defined by the module's code, which comes
// first in the worker's source.
"use strict";

const toolWorker = (() => {
  const lineEnd = 0x0a;
  // Progress goes out when it has moved by this share of the run at least.
  const progressStep = 0.01;
  const downloadType = "application/octet-stream";

  // A pointer the C++ returns, unsigned: memory reaches beyond 2 GB.
  const pointerOf = (value) => value >>> 0;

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
    const size = lines.reduce((total, line) => total + line.length + 1, 0);
    const joined = new Uint8Array(size).fill(lineEnd);
    let end = 0;
    for (const line of lines) {
      joined.set(line, end);
      end += line.length + 1;
    }
    return joined;
  }

  // Standard output, one byte a call, as lines (their bytes without the line
  // end), and the groups of lines that the module ends while it makes a
  // record (`endGroup`), numbered from 0 in the order they end.
  function makeOutput() {
    let line = [];
    let lines = [];
    let groups = [];
    const takeLines = () => {
      const taken = line.length > 0 ? lines.concat([Uint8Array.from(line)]) : lines;
      line = [];
      lines = [];
      return taken;
    };
    return {
      put(byte) {
        if (byte === null) return;
        if ((byte & 0xff) === lineEnd) {
          lines.push(Uint8Array.from(line));
          line = [];
        } else {
          line.push(byte & 0xff);
        }
      },
      endGroup: () => groups.push(takeLines()),
      takeLines,
      takeGroups() {
        const taken = groups;
        groups = [];
        return taken;
      },
    };
  }

  // The share of a run done, from the end its output's writes have reached
  // against the size the record gives it, to `progress` in steps of
  // progressStep at least, from 0.
  function progressOf(progress, expectedSize) {
    let reported = 0;
    progress(0);
    return (end) => {
      const share = Math.min(1, end / expectedSize);
      if (share - reported < progressStep) return;
      reported = share;
      progress(share);
    };
  }

  // An instance of the module made of its bytes; one the browser cannot
  // make (short of memory, say) fails the request rather than leaving it
  // unanswered.
  function instantiate(wasm, output, wrote) {
    return createToolModule({
      noInitialRun: true,
      wasmBinary: wasm,
      stdout: output.put,
      endLineGroup: output.endGroup,
      wrote,
      stdin: () => null,
    });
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

  // The parts of a file's bytes as the page sends them, in order, then
  // { end: true }, or { failed: true } when the browser could not read them;
  // `taken` once an open reads them.
  function makeArrival() {
    return { parts: [], ended: false, failed: false, wake: null, taken: false };
  }

  // A worker's state and its actions: `prepare` { wasm } -> {},
  // `open` { fileName, bytes } or { fileName, size } -> the record (with a
  // size, the bytes come as parts, see `takePart`), `run` { tool, diskIndex }
  // -> { lines, stdout, status, outputName, output (a Blob) }, in the order they come;
  // `dispatch` answers one request with its id.
  function createWorker() {
    // `arrivals`: the files whose parts come, in the order of their opens;
    // `wrote`: what the module's writes of a run's output are told to.
    const state = { mod: null, output: null, file: null, arrivals: [], wrote: () => {} };

    function ready() {
      if (state.mod === null) throw new Error("the module is not prepared");
      return state;
    }

    async function prepare(args) {
      const output = makeOutput();
      const mod = await instantiate(args.wasm, output, (end) => state.wrote(end));
      Object.assign(state, { mod, output });
      return {};
    }

    // Copies the parts of `arrival` into the module's memory at `room` as
    // they come (none when there is no room), up to their end; fails unless
    // they hold `size` bytes.
    async function receive(arrival, room, size) {
      let received = 0;
      for (;;) {
        for (const part of arrival.parts.splice(0)) {
          const bytes = new Uint8Array(part.bytes);
          if (room !== 0 && received + bytes.length <= size) {
            state.mod.HEAPU8.set(bytes, room + received);
          }
          received += bytes.length;
        }
        if (arrival.failed) throw new Error("the browser could not read the file");
        if (arrival.ended) break;
        await new Promise((resolve) => (arrival.wake = resolve));
      }
      if (received !== size) throw new Error(`${received} bytes came of ${size}`);
    }

    // The file's bytes into the module's memory: from `bytes`, or from the
    // parts sent for it (the first file's not taken yet), before the open or
    // after.
    async function takeBytes(args, room, size) {
      if (args.bytes !== undefined) {
        if (room !== 0) state.mod.HEAPU8.set(new Uint8Array(args.bytes), room);
        return;
      }
      let arrival = state.arrivals.find((each) => !each.taken);
      if (arrival === undefined) state.arrivals.push((arrival = makeArrival()));
      arrival.taken = true;
      try {
        await receive(arrival, room, size);
      } finally {
        state.arrivals.splice(state.arrivals.indexOf(arrival), 1);
      }
    }

    async function open(args) {
      const { mod, output } = ready();
      state.file = null;
      const size = args.bytes === undefined ? args.size : args.bytes.byteLength;
      output.takeLines();
      const room = pointerOf(mod.ccall("web_take_input", "number", ["number"], [size]));
      const said = output.takeLines().map(decodeLine);
      await takeBytes(args, room, size);
      if (room === 0) throw new Error(said.join(" ") || "no room for the file");
      output.takeGroups();
      const pointer = pointerOf(mod.ccall("web_open", "number", ["string"], [args.fileName]));
      const groups = output.takeGroups();
      if (pointer === 0) throw new Error("the module made no record of the file");
      const record = JSON.parse(mod.UTF8ToString(pointer));
      mod.ccall("web_free", null, ["number"], [pointer]);
      // A run prints what follows its tool's load: the load's lines come first.
      const readLines = {};
      const outputSizes = {};
      for (const tool of ["brovik", "tesmar"]) {
        readLines[tool] = record[tool].read_lines.flatMap((number) => groups[number]);
        outputSizes[tool] = record[tool].output_size > 0 ? record[tool].output_size : size;
      }
      state.file = { outputName: record.output_name, readLines, outputSizes };
      return wordRecord(record, groups);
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
      // The download, a copy of the output's bytes out of the module's memory.
      let written = null;
      if (status === 0) {
        const data = pointerOf(mod.ccall("web_output_data", "number", [], []));
        const size = mod.ccall("web_output_size", "number", [], []);
        written = new Blob([mod.HEAPU8.subarray(data, data + size)], { type: downloadType });
      }
      return {
        lines: lines.map(decodeLine),
        stdout: joinLines(lines).buffer,
        status,
        outputName: file.outputName,
        output: written,
      };
    }

    const actions = { prepare, open, run };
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
          post({ id, ok: true, value }, value.stdout ? [value.stdout] : []);
        },
        (error) => post({ id, ok: false, failure: String((error && error.message) || error) })
      );
      return queue;
    }

    // A part of the bytes of a file opened with its size ({ bytes },
    // { end: true } or { failed: true }), taken as it comes, outside the
    // order of the requests: the parts after an end or a failure are the
    // next file's.
    function takePart(part) {
      let arrival = state.arrivals.at(-1);
      if (arrival === undefined || arrival.ended || arrival.failed) {
        state.arrivals.push((arrival = makeArrival()));
      }
      if (part.end) arrival.ended = true;
      else if (part.failed) arrival.failed = true;
      else arrival.parts.push(part);
      if (arrival.wake !== null) arrival.wake();
      arrival.wake = null;
    }

    return { state, actions, dispatch, takePart };
  }

  return { createWorker, decodeLine };
})();

if (typeof module === "object" && module.exports) {
  module.exports = toolWorker;
} else {
  const worker = toolWorker.createWorker();
  self.onmessage = (event) => {
    if ("part" in event.data) worker.takePart(event.data.part);
    else worker.dispatch(event.data, (answer, transfer) => self.postMessage(answer, transfer));
  };
}
