// The page: takes the chosen file, gives it to its worker, which has the
// tools' own steps make one record of what the file is and runs the tool on
// it; the page words that record, says what to do next, shows the tool's
// lines with their explanations and offers the corrected image. Every text
// comes from the language's table in texts.js; no rule of a disk format or
// of a tool lives here: the record decides the kind, the tool and the
// verdicts, and the page words them.
"use strict";

// What the page says of a file, from its record; it needs no document, so
// that node can try it on records of its own.
const pageAdvice = (() => {
  // Names of the archive formats, as their makers write them.
  const archiveNames = { zip: "ZIP", lzh: "LZH", "7z": "7z", rar: "RAR", gzip: "gzip" };

  // The verdict and lines of the chosen tool on the chosen disk; a D88
  // image that lists no disk has the image's.
  function checkOf(record, tool, diskIndex) {
    const image = (part) => ({ verdict: part.verdict, lines: part.lines, disk: null });
    if (tool === "tesmar") return image(record.tesmar);
    const disk = record.brovik.disks.find((each) => each.index === diskIndex) || null;
    if (disk === null) return image(record.brovik);
    return { verdict: disk.verdict, lines: disk.lines, disk };
  }

  // The sentences of a file the tools cannot take as it is: true, or false
  // for an image. Where the record suggests tesmar for a file that is no
  // image, tesmar's lines say what is wrong.
  function sayOfFile(record, say) {
    const { kind, dim } = record;
    const archive = archiveNames[record.archive] || record.archive;
    if (kind === "empty") say("verdict_empty");
    else if (kind === "archive" && record.choices && record.choices.length > 1) {
      say("verdict_archive_choose", { archive });
    } else if (kind === "archive") say("verdict_archive", { archive });
    else if (kind === "dim" && !dim.xdf_disk) say("verdict_dim_other_disk", { media: dim.media });
    else if (kind === "dim" && !dim.converted) say("verdict_dim_damaged");
    else if (kind === "other" && record.tool !== "tesmar") say("verdict_not_image");
    else return false;
    return true;
  }

  // What the page says for a choice of tool and disk: its sentences as
  // [key, values] pairs, their tone ("ready", "good" or "problem"), whether
  // the run is offered, the disk that the run corrects when another is
  // chosen, and the lines of the check. chosenByPage: the disk is the one
  // the record chose. adviceFor: the key of the advice on a tool's lines.
  function adviseOnChoice(record, tool, diskIndex, chosenByPage, adviceFor) {
    const check = checkOf(record, tool, diskIndex);
    const disks = tool === "brovik" ? record.brovik.disks : [];
    const numbered = disks.length > 1 && check.disk !== null;
    const number = check.disk === null ? null : check.disk.index + 1;
    const advice = {
      sentences: [],
      tone: "problem",
      runs: false,
      otherDisk: null,
      lines: check.lines,
      // The command whose lines the page shows: "brovik -i 0".
      command: check.disk === null ? tool : `${tool} -i ${check.disk.index}`,
    };
    const say = (key, values) => key !== null && advice.sentences.push([key, values || {}]);
    const other = disks.find((disk) => disk.verdict === "corrects" && disk !== check.disk);
    const offerOther = () => {
      if (!other) return false;
      say("verdict_other_disk", { number: other.index + 1 });
      advice.otherDisk = other.index;
      return true;
    };
    if (sayOfFile(record, say)) return advice;
    if (check.verdict === "corrects") {
      advice.tone = "ready";
      advice.runs = true;
      if (!numbered) say("verdict_corrects");
      else say(chosenByPage ? "verdict_corrects_chosen" : "verdict_corrects_disk", { number });
    } else if (check.verdict === "corrected") {
      advice.tone = "good";
      say(numbered ? "verdict_corrected_disk" : "verdict_corrected", { number });
      offerOther();
    } else if (check.verdict === "too_large") {
      say("verdict_output_too_large");
    } else {
      const otherTool = tool === "brovik" ? "tesmar" : "brovik";
      const unreadable = check.verdict === "unreadable" && record[otherTool].verdict !== "unreadable";
      const key = unreadable ? "verdict_other_tool" : adviceFor(check.lines);
      say(key, unreadable ? { tool, other: otherTool } : {});
      const corrected = disks.find((disk) => disk.verdict === "corrected");
      if (offerOther()) return advice;
      if (disks.length <= 1) say(key === "advice_other_disk" ? "verdict_other_image" : null);
      else if (corrected) say("verdict_corrected_elsewhere", { number: corrected.index + 1 });
      else say("verdict_no_status");
    }
    return advice;
  }

  // What the page says after a run: the run was offered only where the
  // verdict is that it corrects the chosen disk, so it speaks of that run
  // alone.
  function adviseOnRun(answer, adviceFor) {
    if (answer.status === 0 && answer.output) {
      return { sentences: [["summary_success", {}]], tone: "good" };
    }
    return { sentences: [[adviceFor(answer.lines), {}], ["summary_failed", {}]], tone: "problem" };
  }

  return { adviseOnChoice, adviseOnRun, checkOf };
})();

// The page's one way to ask a worker: every request gets an id of its own
// and exactly one answer; progress notes may come on the way. `end` ends
// the worker, and what it still owed fails.
function makeMessenger(worker) {
  const calls = new Map();
  let next = 1;
  const fail = (reason) => {
    for (const call of calls.values()) call.reject(new Error(reason));
    calls.clear();
  };
  worker.onmessage = ({ data }) => {
    const call = calls.get(data.id);
    if (call === undefined) return;
    if ("progress" in data) {
      if (call.onProgress) call.onProgress(data.progress);
      return;
    }
    calls.delete(data.id);
    if (data.ok) call.resolve(data.value);
    else call.reject(new Error(data.failure));
  };
  worker.onerror = (event) => {
    event.preventDefault();
    fail(event.message || "the worker stopped");
  };
  const request = (action, args, onProgress, transfer = []) =>
    new Promise((resolve, reject) => {
      const id = next++;
      calls.set(id, { resolve, reject, onProgress });
      worker.postMessage({ id, action, ...args }, transfer);
    });
  const end = () => {
    worker.terminate();
    fail("the worker was ended");
  };
  return { request, end };
}

// The page itself, given its texts and the explanations of the tools' lines.
function startPage({ texts, unbroken, fillText, joinSentences, preferredLanguage, explanations }) {
  const $ = (id) => document.getElementById(id);
  // The page's elements by their ids, named in camel case: "file-input" is fileInput.
  const ids = [
    "file-input", "file-info", "settings", "tool-choice", "tool-reason", "tool-brovik",
    "tool-tesmar", "disk-choice", "disk-list", "verdict", "verdict-text", "other-disk-button",
    "run-button", "progress-row", "progress", "busy", "check-details", "check-summary",
    "check-lines", "result", "summary", "lines", "download-row", "download-link",
    "entry-choice", "entry-list",
  ];
  const elements = Object.fromEntries(
    ids.map((id) => [id.replace(/-(\w)/g, (dash, letter) => letter.toUpperCase()), $(id)])
  );
  elements.languageButtons = [...document.querySelectorAll("button[data-language]")];
  elements.staticTexts = [...document.querySelectorAll("[data-text]")];
  // A run shorter than this shows no progress bar.
  const progressDelay = 500;
  // The largest file the page takes: its bytes, the tool's records of them
  // and the corrected image all live in one WebAssembly memory of 4 GB at
  // most. The command-line tools take larger ones.
  const largestFileMegabytes = 512;
  const largestFile = largestFileMegabytes * 1024 * 1024;
  // A larger file is read with the bar from its start, and its worker is
  // ended after it.
  const largeFile = 8 * 1024 * 1024;
  // The worker takes the file's parts this many at a time.
  const partsSent = 16;
  const downloadPiece = 8 * 1024 * 1024;

  // Everything the page shows follows from this; `render` puts it on the page.
  const state = {
    language: preferredLanguage(navigator.languages || [navigator.language]),
    file: null,
    record: null,  // the module's record of the file
    problem: null,  // "too_large", "changed", "archive_damaged" or "browser", before a record
    tool: "brovik",
    disk: null,  // the chosen disk's index
    diskByPage: false,  // the disk is the one the record chose, not the player
    busy: null,  // "reading" or "running"
    progress: null,  // the share of the run done, once the bar shows
    result: null,  // { answer } or { failure: true }
    downloadUrl: null,
    worker: null,  // the worker's messenger
    many: false,  // more files than the one taken were dropped
  };


  function text(key, values) {
    return fillText(texts[state.language][key], values);
  }

  // Japanese has no spaces between its words: the page marks the places
  // between words where a line may break (<wbr>), and the style breaks only
  // there, never inside a word of `unbroken`. Words in hiragana (particles,
  // endings: は, ます) stay with the word before them, as a phrase does, but
  // for a full-width mark (、。) between. The engines' own phrases (word-break:
  // auto-phrase) break inside words (Chromium: 切り|替え): they serve only an
  // engine that cannot find the words.
  const segmenter =
    typeof Intl.Segmenter === "function" ? new Intl.Segmenter("ja", { granularity: "word" }) : null;
  if (segmenter === null) document.documentElement.classList.add("phrases");
  const unbrokenWords = new RegExp(unbroken.join("|"), "g");
  const marks = /[、。）」]$/;

  function words(string) {
    const inside = new Set();
    for (const { index, 0: word } of string.matchAll(unbrokenWords)) {
      for (let i = index + 1; i < index + word.length; i++) inside.add(i);
    }
    const pieces = [];
    let before = null;  // the word or full-width mark before, if any
    for (const { segment, index, isWordLike } of segmenter.segment(string)) {
      const after = before !== null && (marks.test(before) || !/^[\u3040-\u309f]/.test(segment));
      if (isWordLike && after && !inside.has(index)) pieces.push(null);
      pieces.push(segment);
      before = isWordLike || marks.test(segment) ? segment : null;
    }
    return pieces;
  }

  // An element's text is written only when it changes, so that the browser
  // need not lay the page out anew for it.
  function setText(element, string) {
    if (element.textContent !== string) element.textContent = string;
  }

  // Puts a text into an element, its Japanese words marked, unless it shows
  // that text already.
  function put(element, string) {
    if (element.shownText === string && element.shownLanguage === state.language) return;
    element.shownText = string;
    element.shownLanguage = state.language;
    if (state.language !== "ja" || segmenter === null) {
      element.textContent = string;
      return;
    }
    element.replaceChildren(
      ...words(string).map((piece) => (piece === null ? document.createElement("wbr") : piece))
    );
  }

  const wasm = Uint8Array.from(atob($("tool-wasm").textContent.trim()), (c) => c.charCodeAt(0));
  const workerUrl = URL.createObjectURL(
    new Blob([$("tool-module").textContent, "\n", $("tool-worker").textContent], {
      type: "text/javascript",
    })
  );

  // The worker, with its instance of the module, as its messenger: made
  // anew after one that failed or was ended. A failure of its preparing
  // fails the open after it.
  function takeWorker() {
    if (state.worker !== null) return state.worker;
    state.worker = makeMessenger(new Worker(workerUrl));
    state.worker.request("prepare", { wasm }).catch(() => {});
    return state.worker;
  }

  function dropWorker() {
    if (state.worker !== null) state.worker.end();
    state.worker = null;
  }

  const describeSize = (bytes) =>
    text(bytes === 1 ? "size_byte" : "size_bytes", { count: bytes.toLocaleString(state.language) });

  // What the page says of the file and the choice: { sentences, tone, runs,
  // otherDisk, lines, command }, or null while there is nothing to say.
  function currentAdvice() {
    const { problem, file } = state;
    if (problem !== null) {
      const limit = text("size_megabytes", { count: largestFileMegabytes });
      const key = problem === "browser" ? "summary_browser_failure" : "verdict_" + problem;
      const sentences = [[key, { name: file.name, limit }]];
      return { sentences, tone: "problem", runs: false, otherDisk: null, lines: [] };
    }
    if (state.record === null) return null;
    const { record, tool, disk, diskByPage } = state;
    return pageAdvice.adviseOnChoice(record, tool, disk, diskByPage, explanations.adviceFor);
  }

  function say(sentences) {
    return joinSentences(sentences.map(([key, values]) => text(key, values)));
  }

  // ---- what the page shows -----------------------------------------------

  function renderStatic() {
    const root = document.documentElement;
    if (root.lang !== state.language) root.lang = state.language;
    for (const element of elements.staticTexts) put(element, text(element.dataset.text));
    for (const button of elements.languageButtons) {
      button.setAttribute("aria-pressed", String(button.dataset.language === state.language));
    }
  }

  function renderFile() {
    const file = state.file;
    const key = state.busy === "reading" ? "file_reading" : "file_info";
    const values = file && { name: file.name, size: describeSize(file.size) };
    const many = state.many ? [["file_one_at_a_time", values]] : [];
    setText(elements.fileInfo, file === null ? "" : say([[key, values], ...many]));
  }

  // A new element, with these properties.
  const make = (tag, properties) => Object.assign(document.createElement(tag), properties);

  // An item of a list of choices: a radio button of the group `name` and its label.
  function choiceItem(name, value, className) {
    const id = `${name}-${value}`;
    const item = make("div", { className });
    const input = make("input", { type: "radio", name, id, value: String(value) });
    item.append(input, make("label", { htmlFor: id }));
    return item;
  }

  function lineItem(line) {
    const item = make("li");
    item.append(make("code", { textContent: line }));
    const key = explanations.explainLine(line);
    if (key !== null) {
      const explanation = make("span", { className: "explanation" });
      put(explanation, text(key));
      item.append(explanation);
    }
    return item;
  }

  // A list of the tool's lines, made again only when they or the language
  // change.
  function renderLines(list, lines) {
    if (list.shownLines === lines && list.shownLanguage === state.language) return;
    list.shownLines = lines;
    list.shownLanguage = state.language;
    list.replaceChildren(...lines.map(lineItem));
  }

  // One choice of the disk list for each disk of the image, made once for
  // the file; `renderDisks` fills in their texts.
  function fillDisks(disks) {
    const items = disks.map((disk) => {
      const item = choiceItem("disk", disk.index, "choice disk");
      const diskState = make("span", { className: "disk-state " + disk.verdict });
      const option = make("code", { className: "disk-option", textContent: "-i " + disk.index });
      item.lastChild.append(make("span", { className: "disk-title" }), " ", diskState, " ", option);
      return item;
    });
    elements.diskList.replaceChildren(...items);
    elements.diskList.shownLanguage = null;
  }

  // The disk images an archive holds for the player to choose, the one taken
  // checked: listed where the record names them.
  function fillEntries(record) {
    const packed = record.packed || (record.choices && record.choices.length > 1 ? record : null);
    elements.entryChoice.hidden = !packed;
    if (!packed) return;
    const items = packed.choices.map((index) => {
      const item = choiceItem("entry", index, "choice");
      item.firstChild.checked = index === packed.entry;
      item.lastChild.textContent = packed.entries[index].name;
      return item;
    });
    elements.entryList.replaceChildren(...items);
  }

  // The disk list scrolled to show the chosen disk in its middle.
  function showDisk() {
    const input = state.disk === null ? null : $("disk-" + state.disk);
    if (input === null || elements.diskChoice.hidden) return;
    const item = input.parentElement;
    const list = elements.diskList;
    const top = item.getBoundingClientRect().top - list.getBoundingClientRect().top;
    list.scrollTop += top - (list.clientHeight - item.offsetHeight) / 2;
  }

  function renderDisks() {
    const disks = state.record.brovik.disks;
    const items = elements.diskList.children;
    const language = elements.diskList.shownLanguage === state.language ? null : state.language;
    elements.diskList.shownLanguage = state.language;
    for (let i = 0; i < items.length; i++) {
      const disk = disks[i];
      items[i].firstChild.checked = disk.index === state.disk;
      if (language === null) continue;
      const [title, diskState] = items[i].lastChild.children;
      const name = disk.name.trimEnd() === "" ? text("no_name") : disk.name.trimEnd();
      title.textContent = text("disk_label", { number: disk.index + 1, name, media: disk.media });
      diskState.textContent = text("state_" + disk.verdict);
    }
  }

  function renderSettings() {
    const record = state.record;
    elements.settings.hidden = state.file === null;
    const fileLevel = record === null || record.kind === "empty" || record.kind === "archive";
    elements.toolChoice.hidden = fileLevel;
    if (!fileLevel) {
      elements.toolReason.hidden = record.kind === "other" || (record.kind === "dim" && !record.dim.converted);
      // Why the record's tool is chosen: the kind of image it reads the file as.
      const kind = record.tool !== "tesmar" ? "d88" : record.kind === "dim" ? "dim" : "xdf";
      put(elements.toolReason, text("reason_" + kind));
      elements.toolBrovik.checked = state.tool === "brovik";
      elements.toolTesmar.checked = state.tool === "tesmar";
    }
    const listsDisks = !fileLevel && state.tool === "brovik" && record.brovik.disks.length > 0;
    elements.diskChoice.hidden = !listsDisks;
    if (listsDisks) renderDisks();
    const advice = currentAdvice();
    // After a run that corrected, the sentence says where its file is.
    const done = state.downloadUrl !== null ? [["verdict_done", {}]] : null;
    put(elements.verdictText, advice === null ? "" : say(done || advice.sentences));
    elements.verdict.className = advice === null ? "" : advice.tone;
    const other = advice === null ? null : advice.otherDisk;
    elements.otherDiskButton.hidden = other === null;
    if (other !== null) {
      setText(elements.otherDiskButton, text("choose_other_disk", { number: other + 1 }));
    }
    elements.runButton.hidden = advice === null || !advice.runs;
    const lines = advice === null ? [] : advice.lines;
    elements.checkDetails.hidden = lines.length === 0;
    if (lines.length > 0) {
      setText(elements.checkSummary, text("check_lines", { command: advice.command }));
      renderLines(elements.checkLines, lines);
    }
  }

  function renderBusy() {
    const busy = state.busy !== null;
    elements.runButton.disabled = busy;
    const values = { name: state.file ? state.file.name : "", tool: state.tool };
    setText(elements.busy, busy ? text("busy_" + state.busy, values) : "");
    elements.progressRow.hidden = state.progress === null;
    // Without a note from the worker yet, the bar shows that the run goes on.
    if (state.progress === null || state.progress < 0) elements.progress.removeAttribute("value");
    else elements.progress.value = state.progress;
  }

  function renderResult() {
    const result = state.result;
    // Shown as the run starts, so that its summary comes into a live
    // region already on the page.
    elements.result.hidden = result === null && state.busy !== "running";
    if (result === null || result.failure) {
      elements.summary.className = result === null ? "" : "problem";
      put(elements.summary, result === null ? "" : text("summary_browser_failure"));
      elements.downloadRow.hidden = true;
      elements.lines.parentElement.hidden = true;
      return;
    }
    const answer = result.answer;
    const advice = pageAdvice.adviseOnRun(answer, explanations.adviceFor);
    elements.summary.className = advice.tone;
    put(elements.summary, say(advice.sentences));
    elements.lines.parentElement.hidden = false;
    renderLines(elements.lines, answer.lines);
    const success = state.downloadUrl !== null;
    elements.downloadRow.hidden = !success;
    if (success) {
      const size = describeSize(answer.outputSize);
      setText(elements.downloadLink, text("download", { name: answer.outputName, size }));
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

  // Shows the bar once the read or run has lasted `delay`, then follows the
  // worker's notes (-1: none yet).
  function startProgress(delay = progressDelay) {
    let reported = -1;
    const show = () => {
      state.progress = reported;
      renderBusy();
    };
    const timer = setTimeout(show, delay);
    return {
      report(share) {
        reported = Math.max(reported, share);
        if (state.progress !== null) show();
      },
      stop() {
        clearTimeout(timer);
        state.progress = null;
      },
    };
  }

  // The file's bytes into the worker's module as the browser hands them
  // over (with `compare`, to the worker to compare with the file it
  // opened), the share read told to `note`: true, or false when the browser
  // could not read them (WebKit and Chromium refuse a read of a file changed
  // since its choice), gave another size, or another file was chosen. Where
  // the worker could not take them, the open that follows fails.
  async function readFile(file, note, compare = false) {
    const worker = takeWorker();
    const send = (parts) => worker.request("part", { parts }, null, parts).catch(() => {});
    worker.request("take", { size: file.size, compare }).catch(() => {});
    const parts = [];
    let read = 0;
    try {
      const reader = file.stream().getReader();
      for (let part = await reader.read(); !part.done; part = await reader.read()) {
        const { value } = part;
        read += value.byteLength;
        if (state.file !== file || read > file.size) return false;
        parts.push(value.byteLength === value.buffer.byteLength ? value.buffer : value.slice().buffer);
        if (parts.length === partsSent) send(parts.splice(0));
        note(read / file.size);
      }
    } catch (error) {
      return false;
    }
    send(parts);
    return read === file.size;
  }

  // Whether the file, read again, is every byte the one the worker opened:
  // Firefox gives a file changed since its choice, its new bytes, with no
  // sign.
  async function sameFile(file) {
    const read = await readFile(file, () => {}, true);
    return read && (await state.worker.request("same", {})).same;
  }

  // The chosen file (or `entry` of its archive, which the worker takes out)
  // read and opened by the worker. `many`: more files than it were dropped.
  async function chooseFile(file, { entry, many = false } = {}) {
    clearResult();
    // The engines give back a worker's memory only when it ends: one that
    // held a large file, or still opens the one before, is ended.
    if (state.busy === "reading" || (state.file && state.file.size > largeFile)) dropWorker();
    if (entry === undefined) elements.entryChoice.hidden = true;
    Object.assign(state, { file, many, record: null, problem: null, disk: null, busy: "reading" });
    if (file.size > largestFile) {
      // Known before reading: the browser is not asked for bytes it may
      // not hold.
      Object.assign(state, { problem: "too_large", busy: null });
      render();
      return;
    }
    render();
    const progress = startProgress(file.size > largeFile ? 0 : progressDelay);
    try {
      const read = await readFile(file, progress.report);
      if (state.file !== file) return;
      const open = () => state.worker.request("open", { fileName: file.name, entry });
      // Read again while the worker opens it: a file that changed during
      // the read or since is not used.
      const opened = read ? [open(), sameFile(file)] : [{ problem: "changed" }, true];
      const [record, same] = await Promise.all(opened);
      if (!same && !record.problem) record.problem = "changed";
      if (state.file !== file) return;
      if (record.problem) {
        state.problem = record.problem;
      } else {
        Object.assign(state, { record, tool: record.tool, disk: record.brovik.disk, diskByPage: true });
        fillDisks(record.brovik.disks);
        fillEntries(record);
      }
    } catch (error) {
      if (state.file !== file) return;
      console.error("the worker failed on the file:", error.message);
      dropWorker();
      state.problem = "browser";
    } finally {
      progress.stop();
    }
    state.busy = null;
    render();
    showDisk();
  }

  // The download of the output's bytes: a Blob made of pieces, one a task,
  // so that no frame of the page waits for the copy of a large image.
  async function downloadOf(buffer) {
    const pieces = [];
    for (let at = 0; at < buffer.byteLength; at += downloadPiece) {
      if (at > 0) await new Promise((resolve) => setTimeout(resolve));
      const end = Math.min(buffer.byteLength, at + downloadPiece);
      pieces.push(new Blob([new Uint8Array(buffer, at, end - at)]));
    }
    return new Blob(pieces, { type: "application/octet-stream" });
  }

  async function run() {
    const file = state.file;
    const advice = currentAdvice();
    if (state.busy !== null || advice === null || !advice.runs) return;
    clearResult();
    state.busy = "running";
    render();
    const progress = startProgress();
    try {
      const { tool, disk } = state;
      const settings = { tool, diskIndex: tool === "brovik" && disk !== null ? disk : 0 };
      // Read again after the run: read while the tool ran, on two cores it
      // held the page's frames back by a quarter of a second.
      const ran = await state.worker.request("run", settings, progress.report);
      const answer = (await sameFile(file)) ? ran : { problem: "changed" };
      if (state.file !== file) return;
      if (answer.problem) Object.assign(state, { record: null, problem: answer.problem });
      else state.result = { answer };
      if (answer.status === 0 && answer.output) {
        answer.outputSize = answer.output.byteLength;  // WebKit tells a Blob's slowly
        answer.output = await downloadOf(answer.output);
        if (state.file !== file) return;
        state.downloadUrl = URL.createObjectURL(answer.output);
        elements.downloadLink.href = state.downloadUrl;
        elements.downloadLink.download = answer.outputName;
      }
    } catch (error) {
      if (state.file !== file) return;
      console.error("the run failed in the worker:", error.message);
      dropWorker();
      state.result = { failure: true };
    } finally {
      progress.stop();
    }
    state.busy = null;
    render();
    focusSummary();
  }

  // The summary takes the focus in the next frame, whose layout the focus
  // then shares; a page out of sight has no frames, so a timer stands in.
  function focusSummary() {
    const focus = () => state.result !== null && elements.summary.focus();
    const timer = setTimeout(focus, 100);
    requestAnimationFrame(() => clearTimeout(timer) || focus());
  }

  // A choice of the player's: of a tool or a disk, which ends the result of
  // the run before, or of the language.
  function choose(changes, endsResult = true) {
    Object.assign(state, changes);
    if (endsResult) clearResult();
    render();
  }

  function start() {
    elements.fileInput.addEventListener("change", () => {
      const file = elements.fileInput.files[0];
      // Emptied, so that the same file chosen again is a change too, read anew.
      elements.fileInput.value = "";
      if (file) chooseFile(file);
    });
    for (const button of elements.languageButtons) {
      button.addEventListener("click", () => choose({ language: button.dataset.language }, false));
    }
    elements.toolBrovik.addEventListener("change", () => choose({ tool: "brovik" }));
    elements.toolTesmar.addEventListener("change", () => choose({ tool: "tesmar" }));
    const chooseDisk = (disk) => choose({ disk, diskByPage: false });
    elements.diskList.addEventListener("change", (event) => chooseDisk(Number(event.target.value)));
    elements.otherDiskButton.addEventListener("click", () => {
      const advice = currentAdvice();
      if (advice === null || advice.otherDisk === null) return;
      chooseDisk(advice.otherDisk);
      showDisk();
      elements.runButton.focus();
    });
    elements.runButton.addEventListener("click", run);
    elements.entryList.addEventListener("change", (event) => {
      chooseFile(state.file, { entry: Number(event.target.value) });
    });
    document.addEventListener("dragover", (event) => {
      event.preventDefault();
      document.body.classList.add("dragging");
    });
    document.addEventListener("dragleave", () => document.body.classList.remove("dragging"));
    document.addEventListener("drop", (event) => {
      event.preventDefault();
      document.body.classList.remove("dragging");
      const files = event.dataTransfer.files;
      if (files.length > 0) chooseFile(files[0], { many: files.length > 1 });
    });
    takeWorker();
    render();
  }

  start();
}

if (typeof module === "object" && module.exports) {
  module.exports = { pageAdvice, makeMessenger };
}
