// The worker: one request, one fresh instance of the tools' WebAssembly
// module. It writes the chosen file into the module's in-memory file system,
// calls the C++ entry points, and hands back the lines the code printed and
// the bytes it wrote. `createToolModule` is defined by the module's code,
// which comes first in the worker's source.
"use strict";

const toolWorker = (() => {
  const workFolder = "/disk";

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

  // The C++ listing, "INDEX<TAB>MEDIA<TAB>NAME" lines with the name's bytes
  // as stored, decoded as Shift JIS.
  function listDisks(mod, path) {
    const pointer = mod.ccall("web_list_d88_disks", "number", ["string"], [path]);
    if (pointer === 0) return [];
    const text = new TextDecoder("shift_jis").decode(bytesAt(mod, pointer));
    mod.ccall("web_free", null, ["number"], [pointer]);
    return text
      .split("\n")
      .filter((line) => line !== "")
      .map((line) => {
        const [index, media, name] = line.split("\t");
        return { index: Number(index), media, name };
      });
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

  // Standard output's bytes, one byte a call, and its lines.
  function makeStandardOutput() {
    const chunks = [];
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
      bytes() {
        const all = chunks.concat(current.length > 0 ? [Uint8Array.from(current)] : []);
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
    const pointer = mod.ccall("web_make_output_filename", "number", ["string"], [path]);
    if (pointer === 0) return null;
    const name = mod.UTF8ToString(pointer);
    mod.ccall("web_free", null, ["number"], [pointer]);
    return name;
  }

  function runTool(mod, request, input, output) {
    if (request.tool === "brovik") {
      return mod.ccall(
        "web_run_brovik",
        "number",
        ["number", "string", "string"],
        [request.diskIndex, input, output]
      );
    }
    return mod.ccall("web_run_tesmar", "number", ["string", "string"], [input, output]);
  }

  // request: { kind: "inspect" | "run", wasm, fileName, bytes, tool, diskIndex }
  // answer to "inspect": { suggestedTool, disks }
  // answer to "run": { lines, stdout, status, outputName, output }
  async function handle(request) {
    const standardOutput = makeStandardOutput();
    const mod = await createToolModule({
      wasmBinary: request.wasm,
      noInitialRun: true,
      stdout: standardOutput.put,
      printErr: (line) => console.warn(line),
      stdin: () => null,
    });
    mod.FS.mkdir(workFolder);
    mod.FS.chdir(workFolder);
    const input = pathArgument(request.fileName);
    const bytes = new Uint8Array(request.bytes);
    mod.FS.writeFile(input, bytes);
    if (request.kind === "inspect") {
      const isXdf = mod.ccall("web_is_xdf_image_size", "number", ["number"], [bytes.length]);
      const disks = listDisks(mod, input);
      return { suggestedTool: isXdf ? "tesmar" : "brovik", disks };
    }
    const output = makeOutputName(mod, input);
    const status = output === null ? 1 : runTool(mod, request, input, output);
    const written = status === 0 ? mod.FS.readFile(output) : null;
    const stdout = standardOutput.bytes();
    return {
      lines: splitLines(stdout),
      stdout: stdout.buffer,
      status,
      outputName: output === null ? null : output.slice(input.length - request.fileName.length),
      output: written === null ? null : written.buffer,
    };
  }

  return { handle, splitLines };
})();

if (typeof module === "object" && module.exports) {
  module.exports = toolWorker;
} else {
  self.onmessage = (event) => {
    toolWorker.handle(event.data).then(
      (answer) => self.postMessage(answer, [answer.stdout, answer.output].filter(Boolean)),
      (error) => self.postMessage({ failure: String(error) })
    );
  };
}
