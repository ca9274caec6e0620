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
  // answer: { lines, status, suggestedTool, disks, outputName, output }
  async function handle(request) {
    const lines = [];
    const mod = await createToolModule({
      wasmBinary: request.wasm,
      noInitialRun: true,
      print: (line) => lines.push(line),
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
      return { lines, suggestedTool: isXdf ? "tesmar" : "brovik", disks };
    }
    const output = makeOutputName(mod, input);
    if (output === null) return { lines, status: 1, outputName: null, output: null };
    const status = runTool(mod, request, input, output);
    const written = status === 0 ? mod.FS.readFile(output) : null;
    const outputName = output.slice(input.length - request.fileName.length);
    return { lines, status, outputName, output: written === null ? null : written.buffer };
  }

  return { handle };
})();

if (typeof module === "object" && module.exports) {
  module.exports = toolWorker;
} else {
  self.onmessage = (event) => {
    toolWorker.handle(event.data).then(
      (answer) => self.postMessage(answer, answer.output ? [answer.output] : []),
      (error) => self.postMessage({ failure: String(error) })
    );
  };
}
