// The page: takes the chosen file, asks a fresh worker to inspect it or to
// run the tool on it, shows the tool's lines with their explanations and
// offers the corrected image. No rule of a disk format lives here.
"use strict";

const page = (() => {
  const $ = (id) => document.getElementById(id);
  const elements = {
    fileInput: $("file-input"),
    fileInfo: $("file-info"),
    settings: $("settings"),
    toolReason: $("tool-reason"),
    toolBrovik: $("tool-brovik"),
    toolTesmar: $("tool-tesmar"),
    diskChoice: $("disk-choice"),
    diskSelect: $("disk-select"),
    diskNote: $("disk-note"),
    runButton: $("run-button"),
    busy: $("busy"),
    result: $("result"),
    resultHeading: $("result-heading"),
    summary: $("summary"),
    lines: $("lines"),
    downloadRow: $("download-row"),
    downloadLink: $("download-link"),
  };

  // Everything the page knows about the chosen file; replaced for each file.
  const state = { file: null, disks: [], worker: null, downloadUrl: null, request: 0 };

  function decodeBase64(text) {
    const binary = atob(text.trim());
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  const wasmBytes = decodeBase64($("tool-wasm").textContent);
  const workerUrl = URL.createObjectURL(
    new Blob([$("tool-module").textContent, "\n", $("tool-worker").textContent], {
      type: "text/javascript",
    })
  );

  // One request to a new worker, so that every run starts from a fresh module.
  function askWorker(request) {
    if (state.worker) state.worker.terminate();
    const worker = new Worker(workerUrl);
    state.worker = worker;
    const number = ++state.request;
    return new Promise((resolve, reject) => {
      worker.onmessage = (event) => {
        worker.terminate();
        if (state.worker === worker) state.worker = null;
        if (number !== state.request) return;  // a newer file took over
        if (event.data.failure) reject(new Error(event.data.failure));
        else resolve(event.data);
      };
      worker.onerror = (event) => {
        worker.terminate();
        if (number === state.request) reject(new Error(event.message || "worker failed"));
      };
      worker.postMessage({ ...request, wasm: wasmBytes }, [request.bytes]);
    });
  }

  function setBusy(text) {
    elements.busy.textContent = text;
    const busy = text !== "";
    elements.runButton.disabled = busy;
    elements.settings.setAttribute("aria-busy", String(busy));
    document.body.classList.toggle("working", busy);
  }

  function clearResult() {
    if (state.downloadUrl) URL.revokeObjectURL(state.downloadUrl);
    state.downloadUrl = null;
    elements.result.hidden = true;
    elements.lines.replaceChildren();
    elements.summary.textContent = "";
    elements.summary.className = "";
    elements.downloadRow.hidden = true;
    elements.downloadLink.removeAttribute("download");
    elements.downloadLink.href = "#";
  }

  function selectedTool() {
    return elements.toolTesmar.checked ? "tesmar" : "brovik";
  }

  function describeSize(bytes) {
    return bytes.toLocaleString("en") + (bytes === 1 ? " byte" : " bytes");
  }

  function showDiskChoice() {
    const brovik = selectedTool() === "brovik";
    const count = state.disks.length;
    elements.diskChoice.hidden = !brovik || count === 0;
    elements.diskNote.hidden = !brovik || count > 1;
    if (count === 0) {
      elements.diskNote.textContent =
        "No disk could be read from this file as a D88 image; brovik will say why.";
    } else if (count === 1) {
      elements.diskNote.textContent = "The image holds one disk.";
    }
  }

  function fillDisks(disks) {
    state.disks = disks;
    const options = disks.map((disk) => {
      const option = document.createElement("option");
      option.value = String(disk.index);
      const name = disk.name.trimEnd() === "" ? "(no name)" : disk.name.trimEnd();
      option.textContent = `Disk ${disk.index}: ${name} (${disk.media})`;
      return option;
    });
    elements.diskSelect.replaceChildren(...options);
    elements.diskSelect.selectedIndex = disks.length > 0 ? 0 : -1;
  }

  async function chooseFile(file) {
    clearResult();
    state.file = file;
    state.disks = [];
    elements.settings.hidden = true;
    elements.fileInfo.textContent = `${file.name}, ${describeSize(file.size)}: reading…`;
    setBusy("Reading the image…");
    try {
      const answer = await askWorker({
        kind: "inspect",
        fileName: file.name,
        bytes: await file.arrayBuffer(),
      });
      if (state.file !== file) return;
      const xdf = answer.suggestedTool === "tesmar";
      elements.toolTesmar.checked = xdf;
      elements.toolBrovik.checked = !xdf;
      elements.fileInfo.textContent = `${file.name}, ${describeSize(file.size)}.`;
      elements.toolReason.textContent = xdf
        ? "Its size is that of an XDF image, so tesmar is chosen. You can switch."
        : "Its size is none of the XDF image sizes, so it is taken as a D88 image for brovik. " +
          "You can switch.";
      fillDisks(answer.disks);
      showDiskChoice();
      elements.settings.hidden = false;
      setBusy("");
    } catch (error) {
      if (state.file !== file) return;
      setBusy("");
      elements.fileInfo.textContent = `${file.name} could not be read here: ${error.message}`;
    }
  }

  function showLines(lines) {
    const items = lines.map((line) => {
      const item = document.createElement("li");
      const code = document.createElement("code");
      code.textContent = line;
      item.append(code);
      const sentence = explanations.explainLine(line);
      if (sentence !== null) {
        const explanation = document.createElement("span");
        explanation.className = "explanation";
        explanation.textContent = sentence;
        item.append(explanation);
      }
      return item;
    });
    elements.lines.replaceChildren(...items);
  }

  function showAnswer(answer, tool) {
    showLines(answer.lines);
    const success = answer.status === 0 && answer.output;
    elements.summary.className = success ? "success" : "failure";
    if (success) {
      elements.summary.textContent =
        `${tool} corrected the image. The download holds the whole image with the ` +
        "eight records corrected.";
      const blob = new Blob([answer.output], { type: "application/octet-stream" });
      state.downloadUrl = URL.createObjectURL(blob);
      elements.downloadLink.href = state.downloadUrl;
      elements.downloadLink.download = answer.outputName;
      elements.downloadLink.textContent =
        `Download ${answer.outputName} (${describeSize(blob.size)})`;
      elements.downloadRow.hidden = false;
    } else {
      elements.summary.textContent =
        `${tool} stopped without correcting anything (exit status ${answer.status}), ` +
        "so there is nothing to download.";
    }
    elements.result.hidden = false;
    elements.resultHeading.focus();
  }

  async function run() {
    const file = state.file;
    if (!file) return;
    clearResult();
    const tool = selectedTool();
    const diskIndex = tool === "brovik" ? Number(elements.diskSelect.value || "0") : 0;
    setBusy(`Correcting ${file.name} with ${tool}…`);
    try {
      const answer = await askWorker({
        kind: "run",
        tool,
        diskIndex,
        fileName: file.name,
        bytes: await file.arrayBuffer(),
      });
      if (state.file !== file) return;
      setBusy("");
      showAnswer(answer, tool);
    } catch (error) {
      if (state.file !== file) return;
      setBusy("");
      elements.summary.className = "failure";
      elements.summary.textContent = `The run failed in the browser: ${error.message}`;
      elements.result.hidden = false;
      elements.resultHeading.focus();
    }
  }

  function settingsChanged() {
    clearResult();
    showDiskChoice();
  }

  function start() {
    elements.fileInput.addEventListener("change", () => {
      const file = elements.fileInput.files[0];
      if (file) chooseFile(file);
    });
    elements.toolBrovik.addEventListener("change", settingsChanged);
    elements.toolTesmar.addEventListener("change", settingsChanged);
    elements.diskSelect.addEventListener("change", clearResult);
    elements.runButton.addEventListener("click", run);
    document.addEventListener("dragover", (event) => {
      event.preventDefault();
      document.body.classList.add("dragging");
    });
    document.addEventListener("dragleave", () => document.body.classList.remove("dragging"));
    document.addEventListener("drop", (event) => {
      event.preventDefault();
      document.body.classList.remove("dragging");
      const file = event.dataTransfer.files[0];
      if (file) chooseFile(file);
    });
  }

  return { start };
})();

page.start();
