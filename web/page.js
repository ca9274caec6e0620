// The page: takes the chosen file, gives it to a worker of its own that
// checks it with the tools' own steps and runs the tool on it, says what the
// file is and what to do next, shows the tool's lines with their
// explanations and offers the corrected image. Every text comes from the
// language's table in texts.js; no rule of a disk format or of a tool lives
// here: what the page says follows the worker's verdict and the tool's lines.
"use strict";

// What the page says of a file, from the worker's facts; it needs no
// document, so that node can try it on facts of its own.
const pageAdvice = (() => {
  // Names of the archive formats, as their makers write them.
  const archiveNames = { zip: "ZIP", lzh: "LZH", "7z": "7z", rar: "RAR" };

  // The verdict and lines of the chosen tool on the chosen disk; a D88
  // image that lists no disk has the image's.
  function checkOf(facts, tool, diskIndex) {
    const image = (verdicts) => ({ verdict: verdicts.verdict, lines: verdicts.lines, disk: null });
    if (tool === "tesmar") return image(facts.tesmar);
    const disk = facts.brovik.disks.find((each) => each.index === diskIndex) || null;
    if (disk === null) return image(facts.brovik);
    return { verdict: disk.verdict, lines: disk.lines, disk };
  }

  // The disk the page chooses first: the first that the run corrects, else
  // the first corrected already, else the first; null for none.
  function firstDisk(facts) {
    const disks = facts.brovik.disks;
    const pick =
      disks.find((disk) => disk.verdict === "corrects") ||
      disks.find((disk) => disk.verdict === "corrected") ||
      disks[0];
    return pick ? pick.index : null;
  }

  // The command whose lines the page shows for a choice: "brovik -i 0".
  function commandOf(tool, check) {
    return check.disk === null ? tool : `${tool} -i ${check.disk.index}`;
  }

  // What the page says for a choice of tool and disk: its sentences as
  // [key, values] pairs, their tone ("ready", "good" or "problem"), whether
  // the run is offered, the disk that the run corrects when another is
  // chosen, and the lines of the check. chosenByPage: the disk is the one
  // the page chose. adviceFor: the key of the advice on a tool's lines.
  function adviseOnChoice(facts, tool, diskIndex, chosenByPage, adviceFor) {
    const check = checkOf(facts, tool, diskIndex);
    const disks = tool === "brovik" ? facts.brovik.disks : [];
    const numbered = disks.length > 1 && check.disk !== null;
    const number = check.disk === null ? null : check.disk.index + 1;
    const advice = {
      sentences: [],
      tone: "problem",
      runs: false,
      otherDisk: null,
      lines: check.lines,
      command: commandOf(tool, check),
    };
    const say = (key, values) => advice.sentences.push([key, values || {}]);
    const other = disks.find((disk) => disk.verdict === "corrects" && disk !== check.disk);
    const offerOther = () => {
      if (!other) return false;
      say("verdict_other_disk", { number: other.index + 1 });
      advice.otherDisk = other.index;
      return true;
    };
    if (facts.kind === "empty") {
      say("verdict_empty");
    } else if (facts.kind === "archive") {
      say("verdict_archive", { archive: archiveNames[facts.archive] || facts.archive });
    } else if (facts.kind === "dim" && !facts.dim.xdfDisk) {
      say("verdict_dim_other_disk", { media: facts.dim.media });
    } else if (facts.kind === "dim" && !facts.dim.converted) {
      say("verdict_dim_damaged");
    } else if (facts.kind === "other" && facts.suggestedTool !== "tesmar") {
      // Of an XDF image's size, the tool's lines say what is wrong.
      say("verdict_not_image");
    } else if (check.verdict === "corrects") {
      advice.tone = "ready";
      advice.runs = true;
      if (!numbered) say("verdict_corrects");
      else say(chosenByPage ? "verdict_corrects_chosen" : "verdict_corrects_disk", { number });
    } else if (check.verdict === "corrected") {
      advice.tone = "good";
      say(numbered ? "verdict_corrected_disk" : "verdict_corrected", { number });
      offerOther();
    } else {
      const otherTool = tool === "brovik" ? "tesmar" : "brovik";
      if (check.verdict === "unreadable" && facts[otherTool].verdict !== "unreadable") {
        say("verdict_other_tool", { tool, other: otherTool });
      } else {
        say(adviceFor(check.lines));
      }
      if (!offerOther() && disks.length > 1) {
        const corrected = disks.find((disk) => disk.verdict === "corrected");
        if (corrected) say("verdict_corrected_elsewhere", { number: corrected.index + 1 });
        else say("verdict_no_status");
      }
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

  return { adviseOnChoice, adviseOnRun, firstDisk, checkOf };
})();

// The page's one way to talk to a worker: every request gets an id of its
// own and exactly one answer; progress notes and pieces of a run's output
// may come on the way. The chosen file's bytes, in parts, and the pieces
// of the output's space go as messages that get no answer.
function makeMessenger() {
  const books = new WeakMap();

  function fail(worker, reason) {
    const book = books.get(worker);
    for (const call of book.calls.values()) call.reject(new Error(reason));
    book.calls.clear();
  }

  function attach(worker) {
    const book = { next: 1, calls: new Map() };
    books.set(worker, book);
    worker.onmessage = (event) => {
      const message = event.data;
      const call = book.calls.get(message.id);
      if (call === undefined) return;
      if ("progress" in message) {
        if (call.onProgress) call.onProgress(message.progress);
        return;
      }
      if ("piece" in message) {
        if (call.onPiece) call.onPiece(message.piece);
        return;
      }
      book.calls.delete(message.id);
      if (message.ok) call.resolve(message.value);
      else call.reject(new Error(message.failure));
    };
    worker.onerror = (event) => {
      event.preventDefault();
      fail(worker, event.message || "the worker stopped");
    };
  }

  function request(worker, action, args, transfer, onProgress, onPiece) {
    const book = books.get(worker);
    return new Promise((resolve, reject) => {
      const id = book.next++;
      book.calls.set(id, { resolve, reject, onProgress, onPiece });
      worker.postMessage({ id, action, ...args }, transfer || []);
    });
  }

  // A message that gets no answer: a part of the file, a piece of space.
  function send(worker, message, transfer) {
    worker.postMessage(message, transfer || []);
  }

  // Ends the worker; what it still owed fails.
  function end(worker) {
    worker.terminate();
    fail(worker, "the worker was ended");
  }

  return { attach, request, send, end };
}

// The page itself, given its texts and the explanations of the tools' lines.
function startPage({ texts, fillText, joinSentences, preferredLanguage, explanations }) {
  const $ = (id) => document.getElementById(id);
  const elements = {
    languageButtons: [...document.querySelectorAll("button[data-language]")],
    staticTexts: [...document.querySelectorAll("[data-text]")],
    fileInput: $("file-input"),
    fileInfo: $("file-info"),
    settings: $("settings"),
    toolChoice: $("tool-choice"),
    toolReason: $("tool-reason"),
    toolBrovik: $("tool-brovik"),
    toolTesmar: $("tool-tesmar"),
    diskChoice: $("disk-choice"),
    diskList: $("disk-list"),
    verdict: $("verdict"),
    verdictText: $("verdict-text"),
    otherDiskButton: $("other-disk-button"),
    runButton: $("run-button"),
    progressRow: $("progress-row"),
    progress: $("progress"),
    busy: $("busy"),
    checkDetails: $("check-details"),
    checkSummary: $("check-summary"),
    checkLines: $("check-lines"),
    result: $("result"),
    summary: $("summary"),
    lines: $("lines"),
    downloadRow: $("download-row"),
    downloadLink: $("download-link"),
  };
  // A run shorter than this shows no progress bar.
  const progressDelay = 500;
  // The next file's worker is started once the page has been idle this
  // long: made while a file is read or a tool runs, its instance and
  // warm-up would compete with them for the system's memory and time.
  const spareDelay = 250;
  // The largest file the page takes: its bytes, the tool's records of them
  // and the corrected image all live in one WebAssembly memory of 4 GB at
  // most. The command-line tools take larger ones.
  const largestFileMegabytes = 512;
  const largestFile = largestFileMegabytes * 1024 * 1024;

  // Everything the page shows follows from this; `render` puts it on the page.
  const state = {
    language: preferredLanguage(navigator.languages || [navigator.language]),
    file: null,
    facts: null,  // the worker's verdict on the file
    problem: null,  // "too_large", "read_failed" or "browser", before any facts
    tool: "brovik",
    askedTool: null,  // the tool the player chose last, its verdict perhaps asked for
    disk: null,  // the chosen disk's index
    diskByPage: false,  // the page chose the disk, not the player
    busy: null,  // "reading" or "running"
    progress: null,  // the share of the run done, once the bar shows
    result: null,  // { answer } or { failure: true }
    downloadUrl: null,
    worker: null,
    ahead: null,  // { settings, report } of the run the worker does ahead
    spare: null,
    spareTimer: null,
    spaceMaker: null,  // the worker that makes the output's space (see sendSpace)
    spaceRequests: 0,
  };

  const messenger = makeMessenger();

  function text(key, values) {
    return fillText(texts[state.language][key], values);
  }

  // Japanese has no spaces between its words: the page marks the places
  // between words where a line may break (<wbr>), and the style breaks only
  // there. Words in hiragana (particles, endings: は, ます) stay with the
  // word before them, as a phrase does. The engines' own phrases
  // (word-break: auto-phrase) can break inside a word (Chromium: 切り|替え),
  // so they serve only an engine that cannot find the words.
  const segmenter =
    typeof Intl.Segmenter === "function" ? new Intl.Segmenter("ja", { granularity: "word" }) : null;
  if (segmenter === null) document.documentElement.classList.add("phrases");
  const wordsOf = new Map();

  function words(string) {
    let pieces = wordsOf.get(string);
    if (pieces === undefined) {
      pieces = [];
      let wordBefore = false;
      for (const { segment, isWordLike } of segmenter.segment(string)) {
        if (isWordLike && wordBefore && !/^[\u3040-\u309f]/.test(segment)) pieces.push(null);
        pieces.push(segment);
        wordBefore = isWordLike;
      }
      wordsOf.set(string, pieces);
    }
    return pieces;
  }

  // An element's text is written only when it changes: any write, even of
  // the text already there, has the browser lay the page out anew in its
  // next frame, which a run's answer would then wait for.
  function setText(element, string) {
    if (element.textContent !== string) element.textContent = string;
  }

  // Puts a text into an element, unless it shows that text already.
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

  // A worker of its own for one chosen file, its instance of the module made
  // as soon as the module is compiled. `posted` settles once the request to
  // make it is sent, `made` once the instance is there.
  function makeWorker() {
    const worker = new Worker(workerUrl);
    messenger.attach(worker);
    worker.posted = compiled.then((module) => {
      worker.made = messenger.request(worker, "prepare", module ? { module } : { wasm: wasmBytes });
      worker.made.catch(() => {});  // taken up when a file comes
    });
    return worker;
  }

  // A worker made before its file is chosen: its memory is made ready for a
  // file of a size not known yet while the player chooses it.
  function makeSpare() {
    const worker = makeWorker();
    worker.posted.then(() => messenger.request(worker, "expect", {}).catch(() => {}));
    return worker;
  }

  // The worker for a newly chosen file: the one started ahead of time, or a
  // new one when there is none.
  function takeWorker() {
    if (state.worker) messenger.end(state.worker);
    const worker = state.spare || makeWorker();
    state.spare = null;
    state.worker = worker;
    return worker;
  }

  // Work begins: no spare worker is started meanwhile.
  function holdSpare() {
    clearTimeout(state.spareTimer);
    state.spareTimer = null;
  }

  // Work has ended: the spare for the next file is started once the page
  // has stayed idle for `spareDelay`.
  function startSpareLater() {
    holdSpare();
    state.spareTimer = setTimeout(() => {
      state.spareTimer = null;
      if (state.spare === null && state.busy === null) state.spare = makeSpare();
    }, spareDelay);
  }

  function describeSize(bytes) {
    const count = bytes.toLocaleString(state.language);
    return bytes === 1 ? text("size_byte") : text("size_bytes", { count });
  }

  function adviceKey(lines) {
    return explanations.adviceFor(lines);
  }

  // What the page says of the file and the choice: { sentences, tone, runs,
  // otherDisk, lines, command }, or null while there is nothing to say.
  function currentAdvice() {
    if (state.problem !== null) {
      const file = state.file;
      const limit = text("size_megabytes", { count: largestFileMegabytes });
      const key = state.problem === "browser" ? "summary_browser_failure" : "verdict_" + state.problem;
      const sentences = [[key, { name: file.name, limit }]];
      return { sentences, tone: "problem", runs: false, otherDisk: null, lines: [] };
    }
    if (state.facts === null) return null;
    const { facts, tool, disk, diskByPage } = state;
    return pageAdvice.adviseOnChoice(facts, tool, disk, diskByPage, adviceKey);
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
    if (file === null) {
      setText(elements.fileInfo, "");
      return;
    }
    const values = { name: file.name, size: describeSize(file.size) };
    const key = state.busy === "reading" ? "file_reading" : "file_info";
    setText(elements.fileInfo, text(key, values));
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
      const item = document.createElement("div");
      item.className = "choice disk";
      const input = document.createElement("input");
      input.type = "radio";
      input.name = "disk";
      input.id = "disk-" + disk.index;
      input.value = String(disk.index);
      const label = document.createElement("label");
      label.htmlFor = input.id;
      const title = document.createElement("span");
      title.className = "disk-title";
      const diskState = document.createElement("span");
      diskState.className = "disk-state " + disk.verdict;
      const option = document.createElement("code");
      option.className = "disk-option";
      option.textContent = "-i " + disk.index;
      label.append(title, " ", diskState, " ", option);
      item.append(input, label);
      return item;
    });
    elements.diskList.replaceChildren(...items);
    elements.diskList.classList.toggle("approached", false);
    elements.diskList.shownLanguage = null;
  }

  // The player comes to the disk list: from now on every disk of it is laid
  // out (see the style of .disk), before the list scrolls. A toggle with its
  // force touches the class only when that changes it.
  function approachDisks() {
    elements.diskList.classList.toggle("approached", true);
  }

  function renderDisks() {
    const disks = state.facts.brovik.disks;
    const items = elements.diskList.children;
    for (let i = 0; i < items.length; i++) {
      const input = items[i].firstChild;
      input.checked = disks[i].index === state.disk;
    }
    if (elements.diskList.shownLanguage === state.language) return;
    elements.diskList.shownLanguage = state.language;
    for (let i = 0; i < items.length; i++) {
      const disk = disks[i];
      const [title, diskState] = items[i].lastChild.children;
      const name = disk.name.trimEnd() === "" ? text("no_name") : disk.name.trimEnd();
      title.textContent = text("disk_label", { number: disk.index + 1, name, media: disk.media });
      diskState.textContent = text("state_" + disk.verdict);
    }
  }

  function renderSettings() {
    const facts = state.facts;
    elements.settings.hidden = state.file === null;
    const fileLevel = facts === null || facts.kind === "empty" || facts.kind === "archive";
    elements.toolChoice.hidden = fileLevel;
    if (!fileLevel) {
      elements.toolReason.hidden = facts.kind === "other";
      const tesmarReason = facts.kind === "dim" ? "reason_dim" : "reason_xdf";
      const reason = facts.suggestedTool === "tesmar" ? tesmarReason : "reason_d88";
      put(elements.toolReason, text(reason));
      elements.toolBrovik.checked = state.tool === "brovik";
      elements.toolTesmar.checked = state.tool === "tesmar";
    }
    const listsDisks = !fileLevel && state.tool === "brovik" && facts.brovik.disks.length > 0;
    elements.diskChoice.hidden = !listsDisks;
    if (listsDisks) renderDisks();
    const advice = currentAdvice();
    put(elements.verdictText, advice === null ? "" : say(advice.sentences));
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
    if (state.progress === null) elements.progress.removeAttribute("value");
    else elements.progress.value = state.progress;
  }

  function renderResult() {
    const result = state.result;
    // Shown as the run starts, so that its summary comes into a live
    // region already on the page.
    elements.result.hidden = result === null && state.busy !== "running";
    if (result === null) {
      put(elements.summary, "");
      elements.summary.className = "";
      elements.downloadRow.hidden = true;
      elements.lines.parentElement.hidden = true;
      return;
    }
    if (result.failure) {
      elements.summary.className = "problem";
      put(elements.summary, text("summary_browser_failure"));
      elements.lines.parentElement.hidden = true;
      elements.downloadRow.hidden = true;
      return;
    }
    const answer = result.answer;
    const advice = pageAdvice.adviseOnRun(answer, adviceKey);
    elements.summary.className = advice.tone;
    put(elements.summary, say(advice.sentences));
    elements.lines.parentElement.hidden = false;
    renderLines(elements.lines, answer.lines);
    const success = state.downloadUrl !== null;
    elements.downloadRow.hidden = !success;
    if (success) {
      setText(elements.downloadLink, text("download", {
        name: answer.outputName,
        size: describeSize(answer.sentBytes + answer.output.byteLength),
      }));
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

  // Shows the bar once the run has lasted `progressDelay`, then follows the
  // worker's notes.
  function startProgress() {
    const started = performance.now();
    let reported = 0;
    const timer = setInterval(() => {
      if (state.progress !== null || performance.now() - started < progressDelay) return;
      state.progress = reported;
      renderBusy();
    }, 50);
    return {
      report(share) {
        reported = Math.max(reported, share);
        if (state.progress !== null) {
          state.progress = reported;
          renderBusy();
        }
      },
      stop() {
        clearInterval(timer);
        state.progress = null;
      },
    };
  }

  // A chunk of the file as a buffer of its own, to be moved to the worker.
  function ownBuffer(chunk) {
    const whole = chunk.byteOffset === 0 && chunk.byteLength === chunk.buffer.byteLength;
    return whole ? chunk.buffer : chunk.slice().buffer;
  }

  // Sends the file's bytes to the worker in parts as the browser hands them
  // over, so that the worker reads them as they come: true once all of them
  // went, false when the browser could not read them (or read another
  // size) or another file was chosen meanwhile.
  async function sendFile(worker, file) {
    let start = 0;
    try {
      const reader = file.stream().getReader();
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        if (state.file !== file) {
          reader.cancel().catch(() => {});
          return false;
        }
        // Its length is taken first: once sent, the chunk is the worker's.
        const length = value.byteLength;
        const bytes = ownBuffer(value);
        messenger.send(worker, { part: { start, bytes } }, [bytes]);
        start += length;
      }
    } catch (error) {
      console.warn("reading the file failed:", error);
      messenger.send(worker, { part: { failed: true } });
      return false;
    }
    messenger.send(worker, { part: { end: true } });
    return start === file.size;
  }

  // The output's space for the file, made while the browser hands it over
  // by a worker of the same code that does nothing else (`makeSpace`), so
  // that neither the worker reading the file nor the page handing it over
  // waits for the memory. Its pieces go on to `worker`, after the file's
  // parts in the same order of messages; a piece made for a file chosen
  // before is dropped.
  function sendSpace(worker, file) {
    const serial = ++state.spaceRequests;
    state.spaceMaker.onmessage = (event) => {
      if (event.data.serial !== serial || state.worker !== worker) return;
      messenger.send(worker, { space: event.data.buffer }, [event.data.buffer]);
    };
    messenger.send(state.spaceMaker, { makeSpace: { size: file.size, serial } });
  }

  async function chooseFile(file) {
    holdSpare();
    clearResult();
    state.file = file;
    state.facts = null;
    state.ahead = null;
    state.problem = null;
    state.disk = null;
    if (file.size > largestFile) {
      // Known before reading: the browser is not asked for bytes it may
      // not hold.
      if (state.worker) messenger.end(state.worker);
      state.worker = null;
      state.problem = "too_large";
      state.busy = null;
      render();
      startSpareLater();
      return;
    }
    state.busy = "reading";
    render();
    const worker = takeWorker();
    const sending = sendFile(worker, file);
    await worker.posted;
    // The worker makes its memory ready and reads the file while the
    // browser hands over the bytes.
    messenger.request(worker, "expect", { size: file.size }).catch(() => {});
    const opening = messenger.request(worker, "open", { fileName: file.name, size: file.size });
    opening.catch(() => {});  // taken up below once the bytes went
    sendSpace(worker, file);
    const sent = await sending;
    if (state.file !== file) return;
    if (!sent) {
      state.problem = "read_failed";
    } else {
      try {
        const [, facts] = await Promise.all([worker.made, opening]);
        if (state.file !== file) return;
        state.facts = facts;
        state.tool = facts.suggestedTool;
        state.disk = pageAdvice.firstDisk(facts);
        state.diskByPage = true;
        // The run goes to the worker first; the list is built while it runs.
        runAhead();
        fillDisks(facts.brovik.disks);
      } catch (error) {
        if (state.file !== file) return;
        console.error("the worker failed on the file:", error.message);
        state.problem = "browser";
      }
    }
    state.busy = null;
    render();
    startSpareLater();
  }

  // The tool and disk of the run the page offers.
  function runSettings() {
    const tool = state.tool;
    return { tool, diskIndex: tool === "brovik" && state.disk !== null ? state.disk : 0 };
  }

  // The run the page offers is done in the worker while the player looks,
  // and its answer held there for the button; once the button is pressed,
  // its progress is the run's.
  function runAhead() {
    state.ahead = null;
    const advice = currentAdvice();
    if (state.worker === null || advice === null || !advice.runs) return;
    const ahead = { settings: runSettings(), report: () => {}, pieces: [] };
    state.ahead = ahead;
    const report = (share) => ahead.report(share);
    const keep = (piece) => ahead.pieces.push(pieceOfDownload(piece));
    messenger.request(state.worker, "runAhead", ahead.settings, [], report, keep).catch(() => {});
  }

  // A piece of a run's output, sent while the run wrote the rest. Its Blob,
  // a copy, is made when the page has nothing else to do (at once where
  // the browser cannot say when that is); the download takes the bytes
  // themselves if it comes first.
  function pieceOfDownload(piece) {
    const end = piece.start + piece.bytes.byteLength;
    const kept = { run: piece.run, start: piece.start, end, part: piece.bytes };
    const makeBlob = () => {
      if (kept.part instanceof ArrayBuffer) kept.part = new Blob([kept.part]);
    };
    if (typeof requestIdleCallback === "function") requestIdleCallback(makeBlob);
    else makeBlob();
    return kept;
  }

  // The download: the pieces of the answer's run, its first `sentBytes`
  // bytes, then the rest, which the answer holds.
  function downloadOf(answer, pieces) {
    const parts = [];
    let end = 0;
    for (const piece of pieces) {
      if (piece.run !== answer.run || end === answer.sentBytes) continue;
      if (piece.start !== end) break;
      parts.push(piece.part);
      piece.part = null;  // the download holds it now: no Blob made of it later
      end = piece.end;
    }
    if (end !== answer.sentBytes) throw new Error("a piece of the output did not come");
    parts.push(answer.output);
    return new Blob(parts, { type: "application/octet-stream" });
  }

  // The run's progress reaches `report`, also while the worker still does
  // the same run ahead.
  function followAhead(settings, report) {
    const ahead = state.ahead;
    state.ahead = null;
    if (ahead === null) return [];
    const { tool, diskIndex } = ahead.settings;
    if (tool !== settings.tool || diskIndex !== settings.diskIndex) return [];
    ahead.report = report;
    return ahead.pieces;
  }

  async function run() {
    const file = state.file;
    const advice = currentAdvice();
    if (state.busy !== null || advice === null || !advice.runs) return;
    holdSpare();
    clearResult();
    state.busy = "running";
    render();
    const progress = startProgress();
    try {
      const settings = runSettings();
      const pieces = followAhead(settings, progress.report);
      const keep = (piece) => pieces.push(pieceOfDownload(piece));
      const answer = await messenger.request(
        state.worker, "run", settings, [], progress.report, keep);
      if (state.file !== file) return;
      if (answer.status === 0 && answer.output) {
        const blob = downloadOf(answer, pieces);
        state.downloadUrl = URL.createObjectURL(blob);
        elements.downloadLink.href = state.downloadUrl;
        elements.downloadLink.download = answer.outputName;
      }
      state.result = { answer };
    } catch (error) {
      if (state.file !== file) return;
      console.error("the run failed in the worker:", error.message);
      state.result = { failure: true };
    } finally {
      progress.stop();
    }
    state.busy = null;
    render();
    focusSummary();
    startSpareLater();
  }

  // The summary takes the focus in the next frame, whose layout the focus
  // then shares, rather than in a layout of its own now; a page out of
  // sight has no frames, so a timer stands in.
  function focusSummary() {
    let done = false;
    const focus = () => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      if (state.result !== null) elements.summary.focus();
    };
    const timer = setTimeout(focus, 100);
    requestAnimationFrame(focus);
  }

  // tesmar's verdict, when the open left it to be asked for, is asked
  // before the page speaks of tesmar; the page is busy reading meanwhile.
  async function chooseTool(tool) {
    const file = state.file;
    const facts = state.facts;
    state.askedTool = tool;
    if (facts !== null && facts[tool] === null) {
      const reading = state.busy === null;
      if (reading) {
        state.busy = "reading";
        renderBusy();
      }
      try {
        facts[tool] = await messenger.request(state.worker, "check", { tool });
      } catch (error) {
        if (state.file !== file) return;
        console.error("the worker failed on the file:", error.message);
        state.facts = null;
        state.problem = "browser";
      }
      if (state.file !== file) return;
      if (reading && state.busy === "reading") state.busy = null;
      if (state.askedTool !== tool) {
        render();
        return;
      }
    }
    state.tool = tool;
    clearResult();
    render();
    runAhead();
  }

  function chooseDisk(index) {
    state.disk = index;
    state.diskByPage = false;
    clearResult();
    render();
    runAhead();
  }

  function setLanguage(language) {
    state.language = language;
    render();
  }

  function takeChosenFile() {
    const file = elements.fileInput.files[0];
    // Emptied, so that choosing the same file again is a change too, and
    // reads it anew.
    elements.fileInput.value = "";
    if (file) chooseFile(file);
  }

  function start() {
    elements.fileInput.addEventListener("change", takeChosenFile);
    for (const button of elements.languageButtons) {
      button.addEventListener("click", () => setLanguage(button.dataset.language));
    }
    elements.toolBrovik.addEventListener("change", () => chooseTool("brovik"));
    elements.toolTesmar.addEventListener("change", () => chooseTool("tesmar"));
    elements.diskList.addEventListener("change", (event) => chooseDisk(Number(event.target.value)));
    for (const type of ["pointerover", "touchstart", "wheel", "focusin"]) {
      elements.diskList.addEventListener(type, approachDisks, { passive: true });
    }
    elements.otherDiskButton.addEventListener("click", () => {
      const advice = currentAdvice();
      if (advice === null || advice.otherDisk === null) return;
      chooseDisk(advice.otherDisk);
      elements.runButton.focus();
    });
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
    state.spare = makeSpare();
    state.spaceMaker = new Worker(workerUrl);
    render();
  }

  start();
}

if (typeof module === "object" && module.exports) {
  module.exports = { pageAdvice, makeMessenger };
}
