// The worker: one chosen file, one fresh instance of the tools' WebAssembly
// module. The file goes into the module's in-memory file system once; the
// C++ entry points check it and run the tools on it, and the worker hands
// back the facts they give, the lines they print and the bytes they write.
// `createToolModule` is defined by the module's code, which comes first in
// the worker's source.
"use strict";

const toolWorker = (() => {
  const workFolder = "/disk";
  // The blank disk of the warm-up and its output, removed after.
  const warmUpFolder = "/warm-up";
  // The names of the C++ status states, in their order.
  const stateNames = ["correctable", "corrected", "none"];
  // Progress goes out when it has moved by this share of the run at least.
  const progressStep = 0.01;
  // Memory is made ready ahead of the read and the output of a file up to
  // this size; a larger one gets its memory as the run needs it.
  const preparedFileLimit = 64 * 1024 * 1024;
  // The system gives memory in pages of 4 KiB (or more), each on its first
  // touch.
  const systemPageSize = 4096;

  // The file's name as an argument: a name starting with '-' would read as an
  // option, so it is given as a path in the current folder.
  function pathArgument(fileName) {
    return fileName.startsWith("-") ? "./" + fileName : fileName;
  }

  // Bytes of a zero-terminated text in the module's memory.
  function bytesAt(mod, pointer) {
    const heap = mod.HEAPU8;
    let end = pointer;
    while (heap[end] !== 0) end++;
    return heap.slice(pointer, end);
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
    const bytes = bytesAt(mod, pointer);
    mod.ccall("web_free", null, ["number"], [pointer]);
    return bytes;
  }

  // The C++ list of a D88 image read: the size brovik writes (-1 when it
  // would refuse the image) and "INDEX<TAB>MEDIA<TAB>STATE<TAB>NAME" lines,
  // the name's bytes as stored, decoded as Shift JIS.
  function listDisks(mod, image) {
    const bytes = takeText(mod, mod.ccall("web_list_d88_disks", "number", ["number"], [image]));
    if (bytes === null) return { outputSize: -1, disks: [] };
    const [size, ...lines] = new TextDecoder("shift_jis").decode(bytes).split("\n");
    const disks = lines
      .filter((line) => line !== "")
      .map((line) => {
        const [index, media, state, name] = line.split("\t");
        return { index: Number(index), media, state, name };
      });
    return { outputSize: Number(size), disks };
  }

  function checkXdf(mod, path) {
    const state = mod.ccall("web_check_xdf_image", "number", ["string"], [path]);
    return state < 0 ? null : stateNames[state];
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
        const out = new Uint8Array(all.reduce((size, chunk) => size + chunk.length, 0));
        let at = 0;
        for (const chunk of all) {
          out.set(chunk, at);
          at += chunk.length;
        }
        return out;
      },
    };
  }

  function joinBytes(first, second) {
    const joined = new Uint8Array(first.length + second.length);
    joined.set(first, 0);
    joined.set(second, first.length);
    return joined;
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

  // A zeroed buffer of `size` bytes whose pages the system has given already.
  function touchedSpace(size) {
    const space = new Uint8Array(size);
    for (let at = 0; at < size; at += systemPageSize) space[at] = 0;
    return space;
  }

  // Gives a new file `size` bytes of storage: the space made ready ahead
  // (watch.space) when it holds them, else new storage.
  function presize(FS, watch, stream, size) {
    const space = watch.space;
    if (space === null || space.length < size) {
      FS.ftruncate(stream.fd, size);
      return;
    }
    // As the in-memory file system keeps a file: its storage, and the bytes
    // of it in use.
    watch.space = null;
    stream.node.contents = space;
    stream.node.usedBytes = size;
  }

  // Watches the files the tools write: a new file is given the size the run
  // is expected to write before its first bytes, so that the in-memory file
  // system does not grow and copy it piece by piece, and cut back to what
  // was written when it is closed. Each write reports how far the run has
  // come.
  function watchWrites(mod, watch) {
    const FS = mod.FS;
    const write = FS.write;
    const close = FS.close;
    FS.write = (stream, buffer, offset, length, position, canOwn) => {
      if (!FS.isFile(stream.node.mode)) return write.call(FS, stream, buffer, offset, length, position, canOwn);
      const at = typeof position === "number" ? position : stream.position;
      const expected = watch.expectedSize;
      if (at === 0 && stream.node.usedBytes === 0 && expected > length && !stream.presized) {
        presize(FS, watch, stream, expected);
        stream.presized = true;
        stream.highest = 0;
      }
      const written = write.call(FS, stream, buffer, offset, length, position, canOwn);
      if (stream.presized) stream.highest = Math.max(stream.highest, at + written);
      watch.written(at + written);
      return written;
    };
    FS.close = (stream) => {
      if (stream.presized && stream.highest < stream.node.usedBytes) {
        FS.ftruncate(stream.fd, stream.highest);
      }
      return close.call(FS, stream);
    };
  }

  function instantiate(request, standardOutput) {
    const options = {
      noInitialRun: true,
      stdout: standardOutput.put,
      printErr: (line) => console.warn(line),
      stdin: () => null,
    };
    if (request.module) {
      // Compiled once by the page; each file gets a new instance.
      options.instantiateWasm = (imports, done) => {
        WebAssembly.instantiate(request.module, imports).then((instance) => done(instance));
        return {};
      };
    } else {
      options.wasmBinary = request.wasm;
    }
    return createToolModule(options);
  }

  // A fresh instance of the module, ready for a file: brovik's steps have
  // run once on a blank disk, since engines compile a function on its first
  // call, and compile it better once it has run. request: { module | wasm }.
  // Answers { mod, standardOutput, watch }.
  async function prepareModule(request) {
    const standardOutput = makeStandardOutput();
    const mod = await instantiate(request, standardOutput);
    const watch = { expectedSize: 0, written: () => {}, space: null };
    watchWrites(mod, watch);
    mod.FS.mkdir(warmUpFolder);
    mod.ccall("web_warm_up", null, ["string", "string"], [
      warmUpFolder + "/blank.d88",
      warmUpFolder + "/blank.NEW.d88",
    ]);
    standardOutput.take();
    mod.FS.mkdir(workFolder);
    mod.FS.chdir(workFolder);
    return { mod, standardOutput, watch };
  }

  // Memory made ready for a file of `size` bytes, while it is on its way:
  // the module's for the file's bytes and, about as much again, the
  // reader's records of them; and the space of an output as large as the
  // file. Touching new memory takes the system time, and the run need not
  // wait for it then.
  function prepareMemory(prepared, size) {
    if (size <= 0 || size > preparedFileLimit) return;
    prepared.mod.ccall("web_prepare_memory", null, ["number"], [2 * size]);
    prepared.watch.space = touchedSpace(size);
  }

  // A session for one chosen file. request: { fileName, bytes, module |
  // wasm }; `prepared`, from prepareModule, when the instance was made ahead.
  // open() answers { suggestedTool, disks, outputSize, xdfState, imageHeld }.
  // A D88 image that reads is read once, for the list and every brovik run
  // (imageHeld); a run on it prints the read's lines first, as the tool does.
  // run({ tool, diskIndex }, progress) answers { lines, stdout, status,
  // outputName, output }, `progress` getting the share of the run done.
  async function openSession(request, prepared) {
    const { mod, standardOutput, watch } = await (prepared || prepareModule(request));
    const input = pathArgument(request.fileName);
    const bytes = new Uint8Array(request.bytes);
    const inputSize = bytes.length;
    mod.FS.writeFile(input, bytes, { canOwn: true });
    let facts = null;
    let image = 0;
    let readLines = new Uint8Array(0);

    function open() {
      const isXdf = mod.ccall("web_is_xdf_image_size", "number", ["number"], [inputSize]) === 1;
      image = pointerOf(mod.ccall("web_read_d88_image", "number", ["string"], [input]));
      readLines = standardOutput.take();
      const { outputSize, disks } =
        image === 0 ? { outputSize: -1, disks: [] } : listDisks(mod, image);
      const xdfState = isXdf ? checkXdf(mod, input) : null;
      standardOutput.take();  // the check's lines are not the run's
      facts = {
        suggestedTool: isXdf ? "tesmar" : "brovik",
        disks,
        outputSize,
        xdfState,
        imageHeld: image !== 0,
      };
      return facts;
    }

    function run(settings, progress) {
      if (facts === null) open();
      const output = makeOutputName(mod, input);
      const held = settings.tool === "brovik" && image !== 0 && output !== null;
      // Reading comes first, unless the image is held, then the output's
      // bytes, as much as the input's.
      const expected =
        settings.tool === "brovik" && facts.outputSize > 0 ? facts.outputSize : inputSize;
      const readShare = held ? 0 : 0.5;
      let reported = 0;
      const report = (share) => {
        if (progress && share - reported >= progressStep) {
          reported = share;
          progress(share);
        }
      };
      watch.expectedSize = expected;
      watch.written = (end) => report(readShare + (1 - readShare) * Math.min(1, end / expected));
      if (progress) progress(0);
      const status =
        output === null
          ? 1
          : held
          ? mod.ccall(
              "web_run_brovik_on_image",
              "number",
              ["number", "number", "string", "string"],
              [image, settings.diskIndex, input, output]
            )
          : settings.tool === "brovik"
          ? mod.ccall(
              "web_run_brovik",
              "number",
              ["number", "string", "string"],
              [settings.diskIndex, input, output]
            )
          : mod.ccall("web_run_tesmar", "number", ["string", "string"], [input, output]);
      watch.written = () => {};
      const written = status === 0 ? takeFile(mod, output) : null;
      const stdout = held ? joinBytes(readLines, standardOutput.take()) : standardOutput.take();
      return {
        lines: splitLines(stdout),
        stdout: stdout.buffer,
        status,
        outputName: output === null ? null : output.slice(input.length - request.fileName.length),
        output: written,
      };
    }

    return { open, run };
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

  // One request on a fresh module, as a whole: the check, and the run when
  // asked for. request: { kind: "inspect" | "run", fileName, bytes, wasm,
  // tool, diskIndex }.
  async function handle(request) {
    const session = await openSession(request);
    const facts = session.open();
    if (request.kind === "inspect") return facts;
    return session.run(request);
  }

  return { handle, prepareModule, prepareMemory, openSession, splitLines };
})();

if (typeof module === "object" && module.exports) {
  module.exports = toolWorker;
} else {
  // The first message makes the instance, ahead of any file; "expect" comes
  // when a file is chosen, "open" with its bytes; every later message runs a
  // tool on it.
  let prepared = null;
  let session = null;
  const answer = (message, transfer) => self.postMessage(message, transfer || []);
  const fail = (error) => answer({ kind: "failure", failure: String(error) });
  self.onmessage = (event) => {
    const request = event.data;
    if (request.kind === "prepare") {
      prepared = toolWorker.prepareModule(request);
      prepared.catch(() => {});  // reported when the file is opened
      return;
    }
    if (request.kind === "expect") {
      // While the page reads the file.
      prepared.then((ready) => toolWorker.prepareMemory(ready, request.size), () => {});
      return;
    }
    if (request.kind === "open") {
      toolWorker.openSession(request, prepared).then((opened) => {
        session = opened;
        try {
          answer({ kind: "opened", ...session.open() });
        } catch (error) {
          fail(error);
        }
      }, fail);
      return;
    }
    try {
      const result = session.run(request, (share) => answer({ kind: "progress", share }));
      answer({ kind: "done", ...result }, [result.stdout, result.output].filter(Boolean));
    } catch (error) {
      fail(error);
    }
  };
}
