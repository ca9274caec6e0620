// The worker: one chosen file, one fresh instance of the tools' WebAssembly
// module. It answers a table of actions (see `actions`), each request with
// its id: the instance made, the memory made ready, the file opened (its
// facts: what each tool's own steps say they would do) and a tool run on it
// (the lines, the exit status and the bytes written). Two kinds of message
// get no answer: the file's parts as the browser hands them over (`part`)
// and the pieces of the output's space (`space`), which a worker of the
// same code makes for the page (`makeSpace`). `createToolModule` is defined
// by the module's code and `toolSpeed` by speed.js, which come first in the
// worker's source.
"use strict";

const toolWorker = (() => {
  const workFolder = "/disk";
  // Progress goes out when it has moved by this share of the run at least.
  const progressStep = 0.01;

  // The file's name as an argument: a name starting with '-' would read as an
  // option, so it is given as a path in the current folder.
  function pathArgument(fileName) {
    return fileName.startsWith("-") ? "./" + fileName : fileName;
  }

  // A pointer the C++ returns: memory reaches beyond 2 GB, where a signed
  // number would turn negative.
  function pointerOf(value) {
    return value >>> 0;
  }

  // A text the C++ returns, as bytes, released; null for none.
  function takeText(mod, result) {
    const pointer = pointerOf(result);
    if (pointer === 0) return null;
    const heap = mod.HEAPU8;
    let end = pointer;
    while (heap[end] !== 0) end++;
    const bytes = heap.slice(pointer, end);
    mod.ccall("web_free", null, ["number"], [pointer]);
    return bytes;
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

  function joinBytes(first, second) {
    const joined = new Uint8Array(first.length + second.length);
    joined.set(first, 0);
    joined.set(second, first.length);
    return joined;
  }

  // Standard output's bytes, one byte a call; `take` hands them over and
  // starts anew.
  function makeStandardOutput() {
    let chunks = [];
    let current = [];
    return {
      put(byte) {
        if (byte === null) return;
        current.push(byte & 0xff);
        if ((byte & 0xff) === 0x0a) {
          chunks.push(Uint8Array.from(current));
          current = [];
        }
      },
      take() {
        const all = chunks.concat(current.length > 0 ? [Uint8Array.from(current)] : []);
        chunks = [];
        current = [];
        return all.reduce(joinBytes, new Uint8Array(0));
      },
    };
  }

  // The lines of standard output, without their line ends.
  function splitLines(bytes) {
    const lines = [];
    let start = 0;
    for (let i = 0; i <= bytes.length; i++) {
      if (i === bytes.length || bytes[i] === 0x0a) {
        if (i > start || i < bytes.length) lines.push(decodeLine(bytes.subarray(start, i)));
        start = i + 1;
      }
    }
    return lines;
  }

  function makeOutputName(mod, path) {
    const pointer = pointerOf(mod.ccall("web_make_output_filename", "number", ["string"], [path]));
    if (pointer === 0) return null;
    const name = mod.UTF8ToString(pointer);
    mod.ccall("web_free", null, ["number"], [pointer]);
    return name;
  }

  // The bytes of a file the run wrote, as one buffer of their own (its
  // storage when that holds them exactly), and the file gone from the file
  // system.
  function takeFile(mod, path) {
    const node = mod.FS.lookupPath(path).node;
    const contents = node.contents;
    let buffer;
    if (contents.byteOffset === 0 && contents.buffer.byteLength === node.usedBytes) {
      buffer = contents.buffer;
    } else {
      buffer = contents.slice(0, node.usedBytes).buffer;
    }
    mod.FS.unlink(path);
    return buffer;
  }

  function instantiate(args, standardOutput) {
    const options = {
      noInitialRun: true,
      stdout: standardOutput.put,
      printErr: (line) => console.warn(line),
      stdin: () => null,
    };
    // An instance the browser cannot make (short of memory, say) fails the
    // request rather than leaving it unanswered.
    return new Promise((resolve, reject) => {
      if (args.module) {
        // Compiled once by the page; each file gets a new instance.
        options.instantiateWasm = (imports, done) => {
          WebAssembly.instantiate(args.module, imports).then((instance) => done(instance), reject);
          return {};
        };
      } else {
        options.wasmBinary = args.wasm;
      }
      createToolModule(options).then(resolve, reject);
    });
  }

  // ---- the facts of a file -----------------------------------------------

  // The disks of a D88 image read (the C++ list: the size brovik writes, -1
  // when the writer would refuse the image, and "INDEX<TAB>MEDIA<TAB>NAME"
  // lines, the names' bytes as stored, decoded as Shift JIS).
  function listDisks(mod, image) {
    const bytes = takeText(mod, mod.ccall("web_list_d88_disks", "number", ["number"], [image]));
    if (bytes === null) return { outputSize: -1, disks: [] };
    const [size, ...lines] = new TextDecoder("shift_jis").decode(bytes).split("\n");
    const disks = lines
      .filter((line) => line !== "")
      .map((line) => {
        const [index, media, name] = line.split("\t");
        return { index: Number(index), media, name };
      });
    return { outputSize: Number(size), disks };
  }

  // brovik on the file: its read, held for the runs when it reads, and the
  // verdict of each disk with the lines its run prints up to the write, the
  // read's first. Without a disk, disk 0's check says so. The read goes on
  // as the file's bytes come (`arrival`).
  async function checkBrovik(mod, standardOutput, input, arrival) {
    const read = () =>
      mod.ccall("web_read_d88_image", "number", ["string"], [input], { async: true });
    const image = pointerOf(await toolSpeed.whileWaiting(arrival, read));
    const readBytes = standardOutput.take();
    const readLines = splitLines(readBytes);
    if (image === 0) {
      const facts = { verdict: "unreadable", lines: readLines, outputSize: -1, disks: [] };
      return { image, readBytes, facts };
    }
    const checkDisk = (index) => {
      const types = ["number", "number", "string"];
      const verdict = mod.ccall("web_check_brovik_disk", "string", types, [image, index, input]);
      return { verdict, lines: readLines.concat(splitLines(standardOutput.take())) };
    };
    const { outputSize, disks } = listDisks(mod, image);
    const checked = disks.map((disk) => ({ ...disk, ...checkDisk(disk.index) }));
    const first = checked.length > 0 ? checked[0] : checkDisk(0);
    const facts = { verdict: first.verdict, lines: first.lines, outputSize, disks: checked };
    return { image, readBytes, facts };
  }

  // tesmar on the file: the verdict and the lines its run prints up to the save.
  function checkTesmar(mod, standardOutput, input) {
    const verdict = mod.ccall("web_check_tesmar_image", "string", ["string"], [input]);
    return { verdict, lines: splitLines(standardOutput.take()) };
  }

  // A DIM image, known by its header whatever its name: its media type,
  // whether that is the 2HD disk of tesmar's XDF images, and whether the
  // file became that disk's XDF image under its own name, for tesmar (held:
  // the DIM's bytes, for the way back), with the DIM library's lines on why
  // not; null for another file.
  function openDim(mod, standardOutput, input) {
    const media = takeText(mod, mod.ccall("web_dim_media", "number", ["string"], [input]));
    if (media === null) return null;
    const xdfDisk = mod.ccall("web_dim_holds_xdf_disk", "number", ["string"], [input]) === 1;
    const held = pointerOf(mod.ccall("web_unwrap_dim", "number", ["string"], [input]));
    const lines = splitLines(standardOutput.take());
    const facts = { media: new TextDecoder().decode(media), xdfDisk, converted: held !== 0, lines };
    return { held, facts };
  }

  // The XDF image tesmar wrote for a DIM image turned into a DIM again,
  // with the header of the player's file: true, or false after the DIM
  // library's lines, the output gone.
  function wrapDim(mod, held, output) {
    const types = ["number", "string"];
    if (mod.ccall("web_wrap_dim", "number", types, [held, output]) === 0) return true;
    mod.FS.unlink(output);
    return false;
  }

  // Whether the open checks the file with tesmar: always, except for a file
  // of no XDF image's size and no DIM in which brovik finds disks, none of
  // them unreadable: its kind is a D88 image whatever tesmar says, and the
  // page asks tesmar's verdict only when brovik's check is unreadable.
  function needsTesmar(dim, xdfSize, brovikFacts) {
    if (dim !== null || xdfSize || brovikFacts.disks.length === 0) return true;
    return brovikFacts.disks.some((disk) => disk.verdict === "unreadable");
  }

  // ---- the runs ----------------------------------------------------------

  // Each tool's run on the opened file: its exit status, and the bytes of
  // its lines printed before, by a read done for the facts.
  const runners = {
    brovik(mod, file, diskIndex, output) {
      if (file.image === 0) {
        const types = ["number", "string", "string"];
        const status = mod.ccall("web_run_brovik", "number", types, [diskIndex, file.input, output]);
        return { status, printedBefore: new Uint8Array(0) };
      }
      const types = ["number", "number", "string", "string"];
      const values = [file.image, diskIndex, file.input, output];
      const status = mod.ccall("web_run_brovik_on_image", "number", types, values);
      return { status, printedBefore: file.readBytes };
    },
    tesmar(mod, file, diskIndex, output) {
      const types = ["string", "string"];
      const status = mod.ccall("web_run_tesmar", "number", types, [file.input, output]);
      return { status, printedBefore: new Uint8Array(0) };
    },
  };

  // The share of a run done, from the end its write has reached: a run that
  // reads the file first gives the read half the bar. Notes go out in steps
  // of progressStep at least.
  function progressOf(progress, readsFirst, expectedSize) {
    const readShare = readsFirst ? 0.5 : 0;
    let reported = 0;
    progress(0);
    return (end) => {
      const share = readShare + (1 - readShare) * Math.min(1, end / expectedSize);
      if (share - reported >= progressStep) {
        reported = share;
        progress(share);
      }
    };
  }

  // ---- the actions -------------------------------------------------------

  // A worker's state and its actions: `prepare` { module | wasm } -> {},
  // `expect` { size }, or {} before the file is chosen, -> {}, `open`
  // { fileName, bytes } or { fileName, size } -> facts (their `tesmar` null
  // when not checked yet; with a size, the bytes come as parts, see
  // `takePart`), `check` { tool: "tesmar" } -> its verdict and lines,
  // `runAhead` { tool, diskIndex } -> {}, `run` { tool, diskIndex } ->
  // { lines, stdout, status, outputName, run, sentBytes, output }, in the
  // order they come; `dispatch` answers one request with its id. A run
  // (`run` its number) may send the front of its output ahead, as pieces
  // { run, start, bytes }, while it writes the rest: its answer's `output`
  // is then the bytes after the first `sentBytes`.
  function createWorker() {
    const state = {
      mod: null,
      standardOutput: null,
      watch: null,
      file: null,
      runs: 0,
      arrival: null,
    };

    function ready() {
      if (state.mod === null) throw new Error("the module is not prepared");
      return state;
    }

    async function prepare(args) {
      const standardOutput = makeStandardOutput();
      const mod = await instantiate(args, standardOutput);
      const watch = toolSpeed.watchWrites(mod);
      toolSpeed.warmUp(mod);
      standardOutput.take();
      mod.FS.mkdir(workFolder);
      mod.FS.chdir(workFolder);
      Object.assign(state, { mod, standardOutput, watch });
      return {};
    }

    function expect(args) {
      const { mod } = ready();
      if (args.size === undefined) toolSpeed.prepareMemoryBeforeFile(mod);
      else toolSpeed.prepareMemory(mod, args.size);
      return {};
    }

    // Releases the file opened before, if any.
    function closeFile() {
      const file = state.file;
      if (file === null) return;
      if (file.image !== 0) state.mod.ccall("web_free_d88_image", null, ["number"], [file.image]);
      if (file.dim !== 0) state.mod.ccall("web_free_dim", null, ["number"], [file.dim]);
      state.mod.FS.unlink(file.input);
      state.file = null;
    }

    // The bytes of the file being opened, from `bytes`, or the parts sent
    // for it, before the open or after (see takePart).
    function takeArrival(args) {
      if (args.bytes === undefined) {
        if (state.arrival === null || state.arrival.opened) {
          state.arrival = toolSpeed.makeArrival();
        }
        return { arrival: state.arrival, size: args.size };
      }
      const arrival = toolSpeed.makeArrival();
      toolSpeed.takePart(arrival, { start: 0, bytes: args.bytes });
      toolSpeed.takePart(arrival, { end: true });
      return { arrival, size: args.bytes.byteLength };
    }

    // Waits for the file's first `count` bytes; fails when they do not come.
    async function reachBytes(arrival, count) {
      if (!(await toolSpeed.reach(arrival, count))) throw new Error("the file's bytes did not come");
    }

    async function open(args) {
      const { mod } = ready();
      closeFile();
      const input = pathArgument(args.fileName);
      const { arrival, size } = takeArrival(args);
      toolSpeed.receiveFile(mod, arrival, input, size);
      try {
        return await openArriving(args, input, arrival, size);
      } catch (error) {
        // What was read of it goes with it.
        if (state.file !== null) closeFile();
        else mod.FS.unlink(input);
        throw error;
      }
    }

    // The open of a file whose bytes come as `arrival`: brovik's read goes
    // on as they come; every other step waits for them all. A DIM image,
    // known by its header, is made tesmar's file first, and read whole.
    async function openArriving(args, input, arrival, size) {
      const { mod, standardOutput } = state;
      await reachBytes(arrival, Math.min(size, mod.ccall("web_dim_header_size", "number", [], [])));
      if (takeText(mod, mod.ccall("web_dim_media", "number", ["string"], [input])) !== null) {
        await reachBytes(arrival, size);
      }
      const dim = openDim(mod, standardOutput, input);
      const brovik = await checkBrovik(mod, standardOutput, input, arrival);
      state.file = {
        fileName: args.fileName,
        input,
        size,
        image: brovik.image,
        readBytes: brovik.readBytes,
        outputSize: brovik.facts.outputSize,
        dim: dim === null ? 0 : dim.held,
        tesmar: null,
        ahead: null,
      };
      await reachBytes(arrival, size);
      const xdfSize = mod.ccall("web_is_xdf_image_size", "number", ["number"], [size]) === 1;
      // tesmar reads the whole file before it finds a size none of its own;
      // for a D88 image of such a size, whose every disk brovik reads, the
      // page needs its verdict only when the player chooses tesmar (`check`).
      const tesmar = needsTesmar(dim, xdfSize, brovik.facts)
        ? checkTesmar(mod, standardOutput, input)
        : null;
      state.file.tesmar = tesmar;
      // A DIM image holds tesmar's kind of disk; its file is the XDF image
      // now when it held that disk.
      const isXdf = dim !== null || xdfSize;
      const kindTypes = ["string", "number", "number", "number"];
      // Unchecked, tesmar's verdict does not decide the kind: the disks do.
      const kindValues = [
        input,
        dim === null ? 0 : 1,
        brovik.facts.disks.length,
        tesmar === null || tesmar.verdict === "unreadable" ? 0 : 1,
      ];
      return {
        size,
        kind: mod.ccall("web_file_kind", "string", kindTypes, kindValues),
        archive: mod.ccall("web_archive_type", "string", ["string"], [input]) || null,
        suggestedTool: isXdf ? "tesmar" : "brovik",
        dim: dim === null ? null : dim.facts,
        brovik: brovik.facts,
        tesmar,
      };
    }

    // tesmar's verdict on the open file, checked now if the open left it.
    function check(args) {
      const { mod, standardOutput, file } = ready();
      if (file === null) throw new Error("no file is open");
      if (args.tool !== "tesmar") throw new Error(`no check by '${args.tool}'`);
      if (file.tesmar === null) file.tesmar = checkTesmar(mod, standardOutput, file.input);
      return file.tesmar;
    }

    // The run the page offers, done ahead while the player looks at the
    // file, with its progress notes: its answer is held for the `run` of the
    // same tool and disk, and dropped by any other request of a run. Nothing
    // is held for a file larger than the speed code allows.
    function runAhead(args, progress = () => {}, piece = null) {
      const { file } = ready();
      if (file === null) throw new Error("no file is open");
      file.ahead = null;
      if (!toolSpeed.runsAhead(file.size)) return {};
      const value = runNow(args, progress, piece);
      file.ahead = { tool: args.tool, diskIndex: args.diskIndex || 0, value };
      return {};
    }

    function run(args, progress = () => {}, piece = null) {
      const { file } = ready();
      if (file === null) throw new Error("no file is open");
      const ahead = file.ahead;
      file.ahead = null;
      const diskIndex = args.diskIndex || 0;
      if (ahead !== null && ahead.tool === args.tool && ahead.diskIndex === diskIndex) {
        return ahead.value;
      }
      return runNow(args, progress, piece);
    }

    // `runTool`, watched, with `sendPiece` for the pieces of its output (or
    // null): { ran, pieces }, the pieces as toolSpeed's takePieces gives
    // them, null when none went. A run that wrote below the pieces sent is
    // done again, whole.
    function runWatched(runTool, output, expect, sendPiece) {
      const { mod, standardOutput, watch } = state;
      expect(sendPiece);
      const ran = runTool();
      const pieces = watch.takePieces();
      if (pieces === null || !pieces.broken) {
        watch.stop();
        return { ran, pieces };
      }
      standardOutput.take();
      if (ran.status === 0) mod.FS.unlink(output);
      expect(null);
      const again = runTool();
      watch.stop();
      return { ran: again, pieces: null };
    }

    function runNow(args, progress = () => {}, piece = null) {
      const { mod, standardOutput, watch, file } = ready();
      const runner = Object.hasOwn(runners, args.tool) ? runners[args.tool] : null;
      if (runner === null) throw new Error(`no tool '${args.tool}'`);
      const output = makeOutputName(mod, file.input);
      if (output === null) throw new Error("no output name");
      // The output is about as large as the input, unless brovik knows its size.
      const held = args.tool === "brovik" && file.image !== 0;
      const expected = held && file.outputSize > 0 ? file.outputSize : file.size;
      state.runs += 1;
      const serial = state.runs;
      // brovik's output, which nothing reads back, goes to the page in
      // pieces as it is written.
      const sends = held && piece !== null;
      const sendPiece = sends ? (start, bytes) => piece(serial, start, bytes) : null;
      const expect = (send) => watch.expect(expected, progressOf(progress, !held, expected), send);
      const runTool = () => runner(mod, file, args.diskIndex || 0, output);
      const { ran, pieces } = runWatched(runTool, output, expect, sendPiece);
      const { printedBefore } = ran;
      // tesmar's output of a DIM image's disk goes back into the DIM.
      const toDim = ran.status === 0 && args.tool === "tesmar" && file.dim !== 0;
      const status = toDim && !wrapDim(mod, file.dim, output) ? 1 : ran.status;
      let written = null;
      if (status === 0 && pieces !== null) {
        mod.FS.unlink(output);
        written = pieces.rest;
      } else if (status === 0) {
        written = takeFile(mod, output);
      }
      const sent = written !== null && pieces !== null ? pieces.sent : 0;
      const stdout = joinBytes(printedBefore, standardOutput.take());
      return {
        lines: splitLines(stdout),
        stdout: stdout.buffer,
        status,
        outputName: output.slice(file.input.length - file.fileName.length),
        output: written,
        run: serial,
        sentBytes: sent,
      };
    }

    const actions = { prepare, expect, open, check, runAhead, run };
    // One request at a time, in the order they come.
    let queue = Promise.resolve();

    // Answers the request `message` ({ id, action, ...arguments }) through
    // `post(answer, transfer)`: progress notes while it runs, then its value
    // or its failure.
    function dispatch(message, post) {
      const { id, action } = message;
      const step = async () => {
        if (!Object.hasOwn(actions, action)) throw new Error(`no action '${action}'`);
        return actions[action](
          message,
          (share) => post({ id, progress: share }),
          (run, start, bytes) => post({ id, piece: { run, start, bytes } }, [bytes])
        );
      };
      queue = queue.then(step).then(
        (value) => {
          const transfer = [value.stdout, value.output].filter((part) => part instanceof ArrayBuffer);
          post({ id, ok: true, value }, transfer);
        },
        (error) => post({ id, ok: false, failure: String((error && error.message) || error) })
      );
      return queue;
    }

    // A part of the bytes of the file opened with its size (see
    // toolSpeed.takePart), taken as it comes, outside the order of the
    // requests: the parts after an end or a failure are the next file's.
    function takePart(part) {
      if (state.arrival === null || state.arrival.done) state.arrival = toolSpeed.makeArrival();
      toolSpeed.takePart(state.arrival, part);
    }

    // A piece of the output's space that the page made (see
    // toolSpeed.takeSpacePiece), taken as it comes; none before the module
    // is prepared, whose runs then write to the file system.
    function takeSpace(buffer) {
      if (state.watch !== null) toolSpeed.takeSpacePiece(state.watch, buffer);
    }

    return { state, actions, dispatch, takePart, takeSpace };
  }

  return { createWorker, splitLines };
})();

if (typeof module === "object" && module.exports) {
  module.exports = { ...toolWorker, toolSpeed };
} else {
  const worker = toolWorker.createWorker();
  self.onmessage = (event) => {
    if ("part" in event.data) {
      worker.takePart(event.data.part);
      return;
    }
    if ("space" in event.data) {
      worker.takeSpace(event.data.space);
      return;
    }
    // A worker that only makes the output's space for the page (see
    // toolSpeed.makeSpace): each piece goes back with the request's serial.
    if ("makeSpace" in event.data) {
      const { size, serial } = event.data.makeSpace;
      toolSpeed.makeSpace(size, (buffer) => self.postMessage({ serial, buffer }, [buffer]));
      return;
    }
    worker.dispatch(event.data, (answer, transfer) => self.postMessage(answer, transfer || []));
  };
}
