// The page: takes the chosen file, gives it to a worker of its own that
// checks it with the tools' code and runs the tool on it, shows the tool's
// lines with their explanations and offers the corrected image. Every text
// comes from the language's table in texts.js; no rule of a disk format
// lives here.
"use strict";

const page = (() => {
  const $ = (id) => document.getElementById(id);
  const elements = {
    languageButtons: [...document.querySelectorAll("button[data-language]")],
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
    progressRow: $("progress-row"),
    progress: $("progress"),
    busy: $("busy"),
    result: $("result"),
    resultHeading: $("result-heading"),
    summary: $("summary"),
    lines: $("lines"),
    downloadRow: $("download-row"),
    downloadLink: $("download-link"),
  };
  // A run shorter than this shows no progress bar.
  const progressDelay = 500;

  // Everything the page shows follows from this; `render` puts it on the page.
  const state = {
    language: preferredLanguage(navigator.languages || [navigator.language]),
    file: null,
    facts: null,  // the worker's check of the file
    fileError: null,
    busy: null,  // "reading" or "running"
    progress: null,  // the share of the run done, once the bar shows
    result: null,  // { answer, tool } or { failure }
    downloadUrl: null,
    worker: null,
    spare: null,
  };

  function text(key, values) {
    return fillText(texts[state.language][key], values);
  }

  function decodeBase64(encoded) {
    const binary = atob(encoded.trim());
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  const wasmBytes = decodeBase64($("tool-wasm").textContent);
  // Compiled once for the visit; each chosen file gets a fresh instance.
  const compiled = WebAssembly.compile(wasmBytes).catch(() => null);
  const workerUrl = URL.createObjectURL(
    new Blob([$("tool-module").textContent, "\n", $("tool-worker").textContent], {
      type: "text/javascript",
    })
  );

  // Ends every request of a worker still waiting for its answer.
  function rejectPending(worker, error) {
    for (const pending of worker.pending.values()) pending.reject(error);
    worker.pending.clear();
  }

  // A worker of its own for one chosen file, its instance of the module made
  // as soon as the module is compiled. Each answer goes to its request.
  function makeWorker() {
    const worker = new Worker(workerUrl);
    worker.pending = new Map();
    worker.nextId = 1;
    worker.onmessage = (event) => {
      const message = event.data;
      const pending = worker.pending.get(message.id);
      if (!pending) return;
      if ("progress" in message) {
        pending.onProgress(message.progress);
        return;
      }
      worker.pending.delete(message.id);
      if (message.ok) pending.resolve(message.value);
      else pending.reject(new Error(message.failure));
    };
    worker.onerror = (event) => {
      event.preventDefault();
      rejectPending(worker, new Error(event.message || "error"));
    };
    const prepared = compiled.then((module) =>
      request(worker, "prepare", module ? { module } : { wasm: wasmBytes })
    );
    prepared.catch(() => {});  // the file's open reports it
    return worker;
  }

  // One request to the worker: its answer's value, `onProgress` getting
  // the notes that come before it.
  function request(worker, action, args, transfer, onProgress) {
    return new Promise((resolve, reject) => {
      const id = worker.nextId++;
      worker.pending.set(id, { resolve, reject, onProgress: onProgress || (() => {}) });
      worker.postMessage({ id, action, ...args }, transfer || []);
    });
  }

  // The names the page's texts give the verdicts on a disk and on an XDF
  // image.
  const verdictStates = { corrects: "correctable", corrected: "corrected", no_status: "none" };

  // The worker for a newly chosen file: the one started ahead of time, and
  // the next one started for the file after it.
  function takeWorker() {
    const old = state.worker;
    if (old) {
      old.terminate();
      rejectPending(old, new Error("another file was chosen"));
    }
    const worker = state.spare || makeWorker();
    state.spare = makeWorker();
    state.worker = worker;
    return worker;
  }

  function describeSize(bytes) {
    const count = bytes.toLocaleString(state.language);
    return bytes === 1 ? text("size_byte") : text("size_bytes", { count });
  }

  function selectedTool() {
    return elements.toolTesmar.checked ? "tesmar" : "brovik";
  }

  function selectedDisk() {
    const disks = state.facts ? state.facts.disks : [];
    const index = Number(elements.diskSelect.value || "0");
    return disks.find((disk) => disk.index === index) || null;
  }

  // ---- what the page shows -----------------------------------------------

  function renderStatic() {
    document.documentElement.lang = state.language;
    for (const element of document.querySelectorAll("[data-text]")) {
      element.textContent = text(element.dataset.text);
    }
    for (const button of elements.languageButtons) {
      button.setAttribute("aria-pressed", String(button.dataset.language === state.language));
    }
  }

  function renderFile() {
    const file = state.file;
    if (file === null) {
      elements.fileInfo.textContent = "";
      return;
    }
    const values = { name: file.name, size: describeSize(file.size), error: state.fileError };
    const key = state.fileError !== null ? "file_unreadable" : state.facts ? "file_info" : "file_reading";
    elements.fileInfo.textContent = text(key, values);
  }

  function diskOptionText(disk) {
    const name = disk.name.trimEnd() === "" ? text("no_name") : disk.name.trimEnd();
    const values = { number: disk.index, name, media: disk.media, state: text("state_" + disk.state) };
    return text("disk_option", values);
  }

  // The note on the disks: why a disk was chosen, or why none can be, with
  // whether it warns. Null for no note.
  function diskNote() {
    const facts = state.facts;
    const disks = facts.disks;
    const note = (key, warns, values) => ({ text: text(key, values), warns });
    if (selectedTool() === "tesmar") {
      if (facts.xdfState === "corrected") return note("note_xdf_corrected", true);
      if (facts.xdfState === "none") return note("note_xdf_none", true);
      return null;
    }
    if (disks.length === 0) return note("note_no_disks", true);
    const correctable = disks.filter((disk) => disk.state === "correctable");
    const chosen = selectedDisk();
    if (correctable.length === 0) {
      const corrected = disks.some((disk) => disk.state === "corrected");
      const none = disks.some((disk) => disk.state === "none");
      if (disks.length === 1 && corrected) return note("note_xdf_corrected", true);
      if (corrected && none) return note("note_some_corrected", true);
      return note(corrected ? "note_all_corrected" : "note_no_status", true);
    }
    if (chosen && chosen.state === "corrected") return note("note_disk_corrected", true);
    if (chosen && chosen.state === "none") return note("note_disk_none", true);
    if (disks.length === 1) return note("note_one_disk", false);
    return note("note_chosen", false, { number: chosen ? chosen.index : correctable[0].index });
  }

  function renderSettings() {
    const facts = state.facts;
    elements.settings.hidden = facts === null;
    if (facts === null) return;
    elements.toolReason.textContent = text(
      facts.suggestedTool === "tesmar" ? "reason_xdf" : "reason_d88"
    );
    const brovik = selectedTool() === "brovik";
    elements.diskChoice.hidden = !brovik || facts.disks.length === 0;
    const options = elements.diskSelect.options;
    for (let i = 0; i < options.length; i++) {
      options[i].textContent = diskOptionText(facts.disks[i]);
    }
    const note = diskNote();
    elements.diskNote.textContent = note === null ? "" : note.text;
    elements.diskNote.hidden = note === null;
    elements.diskNote.className = note !== null && note.warns ? "warning" : "";
  }

  function renderBusy() {
    const busy = state.busy !== null;
    elements.runButton.disabled = busy;
    elements.settings.setAttribute("aria-busy", String(busy));
    document.body.classList.toggle("working", busy);
    const values = { name: state.file ? state.file.name : "", tool: selectedTool() };
    elements.busy.textContent = busy ? text("busy_" + state.busy, values) : "";
    elements.progressRow.hidden = state.progress === null;
    if (state.progress === null) elements.progress.removeAttribute("value");
    else elements.progress.value = state.progress;
  }

  function lineItem(line) {
    const item = document.createElement("li");
    const code = document.createElement("code");
    code.textContent = line;
    item.append(code);
    const key = explanations.explainLine(line);
    if (key !== null) {
      const explanation = document.createElement("span");
      explanation.className = "explanation";
      explanation.textContent = text(key);
      item.append(explanation);
    }
    return item;
  }

  function summaryText(answer) {
    if (answer.status === 0 && answer.output) return text("summary_success");
    const parts = [text(explanations.adviceFor(answer.lines))];
    const correctable = (state.facts ? state.facts.disks : []).find(
      (disk) => disk.state === "correctable"
    );
    const chosen = selectedDisk();
    if (
      state.result.tool === "brovik" &&
      correctable &&
      (!chosen || chosen.index !== correctable.index)
    ) {
      parts.push(text("advice_choose_disk", { number: correctable.index }));
    }
    parts.push(text("summary_failed"));
    return parts.join(" ");
  }

  function renderResult() {
    const result = state.result;
    elements.result.hidden = result === null;
    if (result === null) return;
    if (result.failure) {
      elements.summary.className = "failure";
      elements.summary.textContent = text("summary_browser_failure", { error: result.failure });
      elements.lines.replaceChildren();
      elements.downloadRow.hidden = true;
      return;
    }
    const answer = result.answer;
    const success = state.downloadUrl !== null;
    elements.summary.className = success ? "success" : "failure";
    elements.summary.textContent = summaryText(answer);
    elements.lines.replaceChildren(...answer.lines.map(lineItem));
    elements.downloadRow.hidden = !success;
    if (success) {
      elements.downloadLink.textContent = text("download", {
        name: answer.outputName,
        size: describeSize(answer.output.byteLength),
      });
    }
  }

  function render() {
    renderStatic();
    renderFile();
    renderSettings();
    renderBusy();
    renderResult();
  }

  // ---- what the player does ----------------------------------------------

  function clearResult() {
    if (state.downloadUrl) URL.revokeObjectURL(state.downloadUrl);
    state.downloadUrl = null;
    state.result = null;
    elements.downloadLink.removeAttribute("download");
    elements.downloadLink.href = "#";
  }

  function fillDisks(disks) {
    const options = disks.map((disk) => {
      const option = document.createElement("option");
      option.value = String(disk.index);
      return option;
    });
    elements.diskSelect.replaceChildren(...options);
    const first = disks.findIndex((disk) => disk.state === "correctable");
    elements.diskSelect.selectedIndex = disks.length === 0 ? -1 : Math.max(first, 0);
  }

  // Shows the bar once the run has lasted `progressDelay`, then follows it.
  function startProgress(readingTime) {
    const started = performance.now();
    let reported = 0;
    const timer = setInterval(() => {
      const elapsed = performance.now() - started;
      if (elapsed < progressDelay) return;
      // Until the first bytes are written, the reading is taken to last as
      // long as the check's reading of the same image did.
      const reading =
        reported < 0.5 && readingTime > 0 ? 0.5 * Math.min(0.95, elapsed / readingTime) : 0;
      state.progress = Math.max(reported, reading);
      renderBusy();
    }, 50);
    return {
      report(share) {
        reported = share;
        if (state.progress !== null) {
          state.progress = Math.max(state.progress, share);
          renderBusy();
        }
      },
      stop() {
        clearInterval(timer);
        state.progress = null;
      },
    };
  }

  // The file's bytes. A FileReader hands them over sooner than
  // File.arrayBuffer in Firefox, and no later in the other engines.
  function readFile(file) {
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result);
      reader.onerror = () => reject(reader.error || new Error("the file could not be read"));
      reader.readAsArrayBuffer(file);
    });
  }

  async function chooseFile(file) {
    clearResult();
    state.file = file;
    state.facts = null;
    state.fileError = null;
    state.busy = "reading";
    render();
    const worker = takeWorker();
    try {
      const reading = readFile(file);
      reading.catch(() => {});  // taken up below
      // The worker makes its memory ready while the browser hands over the bytes.
      request(worker, "expect", { size: file.size }).catch(() => {});
      const bytes = await reading;
      const started = performance.now();
      const opened = await request(worker, "open", { fileName: file.name, bytes }, [bytes]);
      if (state.file !== file) return;
      const disks = opened.brovik.disks.map((disk) => ({ ...disk, state: verdictStates[disk.verdict] }));
      const facts = {
        suggestedTool: opened.suggestedTool,
        disks,
        xdfState: verdictStates[opened.tesmar.verdict] || null,
        imageHeld: opened.brovik.verdict !== "unreadable",
        readingTime: performance.now() - started,
      };
      state.facts = facts;
      const xdf = facts.suggestedTool === "tesmar";
      elements.toolTesmar.checked = xdf;
      elements.toolBrovik.checked = !xdf;
      fillDisks(facts.disks);
    } catch (error) {
      if (state.file !== file) return;
      state.fileError = error.message;
    }
    state.busy = null;
    render();
  }

  async function run() {
    const file = state.file;
    if (!file || state.busy !== null || !state.facts) return;
    clearResult();
    const tool = selectedTool();
    const diskIndex = tool === "brovik" ? Number(elements.diskSelect.value || "0") : 0;
    state.busy = "running";
    render();
    // A run on the image the check read does not read it again.
    const reads = !(tool === "brovik" && state.facts.imageHeld);
    const progress = startProgress(reads ? state.facts.readingTime : 0);
    try {
      const answer = await request(state.worker, "run", { tool, diskIndex }, [], progress.report);
      if (state.file !== file) return;
      if (answer.status === 0 && answer.output) {
        const blob = new Blob([answer.output], { type: "application/octet-stream" });
        state.downloadUrl = URL.createObjectURL(blob);
        elements.downloadLink.href = state.downloadUrl;
        elements.downloadLink.download = answer.outputName;
      }
      state.result = { answer, tool };
    } catch (error) {
      if (state.file !== file) return;
      state.result = { failure: error.message };
    } finally {
      progress.stop();
    }
    state.busy = null;
    render();
    elements.resultHeading.focus();
  }

  function settingsChanged() {
    clearResult();
    render();
  }

  function setLanguage(language) {
    state.language = language;
    render();
  }

  function start() {
    elements.fileInput.addEventListener("change", () => {
      const file = elements.fileInput.files[0];
      if (file) chooseFile(file);
    });
    for (const button of elements.languageButtons) {
      button.addEventListener("click", () => setLanguage(button.dataset.language));
    }
    elements.toolBrovik.addEventListener("change", settingsChanged);
    elements.toolTesmar.addEventListener("change", settingsChanged);
    elements.diskSelect.addEventListener("change", settingsChanged);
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
    state.spare = makeWorker();
    render();
  }

  return { start };
})();

page.start();
