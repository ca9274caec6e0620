#!/usr/bin/env python3
"""The page and the player's file, in Chromium, WebKit and Firefox: a file
changed under the read (rewritten at its size, grown, deleted) or between
the choice and the press gets no record and no download, only the sentence
that it changed; ZIP and gzip files taken as they come, a ZIP of several
images listed to choose from, one of other methods and a damaged one told
so; the chosen disk in view in its list; the file's own name beside the
file button; the bar while a large file is read and a fresh worker after
it; two dropped files; and no Japanese line broken inside a word of
texts.js's `unbroken` at 375 px. The engines, the page's controls and the
native runs are browser_test.py's."""

import base64
import gzip
import hashlib
import json
import os
import re
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser_test as bt  # noqa: E402

# The sentences that matter here, written out as a player reads them.
WORDS = {
    "en": {
        "changed": "game.d88 has changed, moved or gone since it was chosen, so the page does "
                   "not use it: choose it again.",
        "damaged": "The disk image in game.zip does not come out whole: the archive is damaged. "
                   "Make it again, or choose the disk image itself.",
        "several": "This ZIP file holds several disk images: choose one below.",
        "extract": "Extract the disk image from it first, then choose the extracted disk image "
                   "(D88, XDF, HDM or DIM).",
        "one at a time": "The page takes one file at a time: it took first.d88 alone.",
    },
    "ja": {
        "changed": "game.d88 は選択した後で変更、移動または削除されたため、使いません。"
                   "もう一度選択してください。",
        "damaged": "game.zip の中のディスクイメージを正しく取り出せません。アーカイブが破損して"
                   "います。作り直すか、ディスクイメージそのものを選択してください。",
        "several": "この ZIP ファイルには複数のディスクイメージが入っています。下から1つ選択して"
                   "ください。",
        "extract": "展開したディスクイメージ（D88、XDF、HDM または DIM）を選択してください。",
        "one at a time": "ファイルは1つずつ選択します。first.d88 だけを選択しました。",
    },
}

# The page's next read of a file held after its first part until
# `window.release()`, `window.held` set meanwhile: the test then changes the
# file in the middle of the read. The reads after it go on unheld.
HOLD_READ = """
const stream = Blob.prototype.stream;
window.held = false;
let holding = true;
Blob.prototype.stream = function () {
  const reader = stream.call(this).getReader();
  let parts = 0;
  return new ReadableStream({
    async pull(controller) {
      if (parts++ === 1 && holding) {
        await new Promise((resolve) => {
          window.release = () => { holding = false; resolve(); };
          window.held = true;
        });
      }
      try {
        const { done, value } = await reader.read();
        if (done) controller.close();
        else controller.enqueue(value);
      } catch (error) {
        controller.error(error);
      }
    },
  });
};"""

# Counts the workers the page makes and ends.
COUNT_WORKERS = """
window.workers = { made: 0, ended: 0 };
const Made = window.Worker;
const terminate = Made.prototype.terminate;
Made.prototype.terminate = function () {
  window.workers.ended++;
  return terminate.call(this);
};
window.Worker = function (url) {
  window.workers.made++;
  return new Made(url);
};"""

# The page's frames from now on, each one's time in window.frames, until
# window.framesDone.
WATCH_FRAMES = """
window.frames = [];
window.framesDone = false;
const frame = () => {
  window.frames.push(performance.now());
  if (!window.framesDone) requestAnimationFrame(frame);
};
requestAnimationFrame(frame);"""

# The Blobs of the page's object URLs from now on, by their URLs.
KEEP_BLOBS = """
window.blobs = new Map();
const makeUrl = URL.createObjectURL;
URL.createObjectURL = (object) => {
  const url = makeUrl.call(URL, object);
  window.blobs.set(url, object);
  return url;
};"""

# The download link's name and the SHA-256 of its bytes (its Blob kept).
READ_DOWNLOAD = """
return (async () => {
const link = document.getElementById("download-link");
const data = await window.blobs.get(link.href).arrayBuffer();
const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", data));
return { name: link.getAttribute("download"),
         sha256: [...digest].map((b) => b.toString(16).padStart(2, "0")).join("") };
})();"""

# The longest wait from one frame of the page to the next.
LONGEST_FRAME = 100

# Whether the checked disk lies inside the list's box.
CHOSEN_DISK_IN_VIEW = """
const list = document.getElementById("disk-list");
const item = document.querySelector("input[name=disk]:checked").parentElement;
const box = list.getBoundingClientRect();
const rect = item.getBoundingClientRect();
return rect.top >= box.top - 0.5 && rect.bottom <= box.bottom + 0.5;
"""

# The file control and the name beside it: whether they share a line, the
# name right of the control, and how much narrower the page's control is
# than one of the engine's own, whose words say that no file is chosen.
FILE_ROW = """
const input = document.getElementById("file-input");
const info = document.getElementById("file-info");
const plain = document.createElement("input");
plain.type = "file";
plain.style.font = "inherit";
input.parentElement.append(plain);
const own = plain.getBoundingClientRect().width;
plain.remove();
const a = input.getBoundingClientRect();
const b = info.getBoundingClientRect();
return { sameLine: b.top < a.bottom && a.top < b.bottom, after: b.left >= a.right,
         narrower: own - a.width, text: info.textContent };
"""

# Every place in a shown Japanese text where a word of `arguments[0]` (a
# JSON list) is broken across two lines: [word, text].
BROKEN_WORDS = """
const words = JSON.parse(arguments[0]);
const broken = [];
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
const texts = [];
for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
  const parent = node.parentElement;
  if (parent.closest("script, code, [hidden]") || parent.getClientRects().length === 0) continue;
  texts.push(node);
}
// A word may run over several text nodes (the page marks its breaks with
// <wbr>): each element's text is searched, and each character's line read.
const elements = new Set(texts.map((node) => node.parentElement));
for (const element of elements) {
  const nodes = texts.filter((node) => node.parentElement === element);
  const chars = [];
  for (const node of nodes) {
    for (let i = 0; i < node.data.length; i++) chars.push([node, i]);
  }
  const whole = nodes.map((node) => node.data).join("");
  for (const word of words) {
    for (let at = whole.indexOf(word); at >= 0; at = whole.indexOf(word, at + 1)) {
      const tops = new Set();
      for (let k = at; k < at + word.length; k++) {
        const range = document.createRange();
        range.setStart(chars[k][0], chars[k][1]);
        range.setEnd(chars[k][0], chars[k][1] + 1);
        for (const r of range.getClientRects()) if (r.width > 0) tops.add(Math.round(r.top));
      }
      if (tops.size > 1) broken.push([word, whole]);
    }
  }
}
return broken;
"""


def later(path):
    """The file's time moved on past its choice, as by a save a moment later:
    WebKit keeps a chosen file's time in whole seconds, and so sees no change
    within the second of the choice."""
    then = os.stat(path).st_mtime + 2
    os.utime(path, (then, then))


def unbroken_words():
    """The words texts.js keeps whole, as it lists them."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "texts.js"),
              encoding="utf-8") as f:
        listed = re.search(r"const unbroken = \[(.*?)\];", f.read(), re.S).group(1)
    return json.loads("[" + listed.strip().rstrip(",") + "]")


class FileCases(bt.EngineCases):
    """Tests of the player's file, run in each engine."""

    def fixture(self, name):
        with open(os.path.join(bt.ARGS.fixtures, name), "rb") as f:
            return f.read()

    def write(self, name, data):
        folder = tempfile.mkdtemp(dir=self.work)
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def check_words(self, key, tone="problem"):
        for language in ("en", "ja"):
            self.set_language(language)
            page = self.read_page()
            self.assertIn(WORDS[language][key], page["verdict"])
            self.assertEqual(page["verdictTone"], tone)
        self.set_language("en")

    def test_file_changed_under_the_read(self):
        """A file rewritten at its size, grown or deleted in the middle of
        the page's read: no record, no button, the sentence that it changed.
        (Firefox reads a changed file's new bytes with no sign: the page
        finds the change by reading the file again.)"""
        original = self.fixture("d88-64disks.d88")
        # Its first byte (in the first part read) another: the rest of the
        # read, of the new file, is the old file's bytes too.
        rewritten = bytes([original[0] ^ 1]) + original[1:]
        changes = (("rewritten at its size", lambda f: f.write(rewritten), "wb"),
                   ("grown by 4 KB", lambda f: f.write(bytes(4096)), "ab"),
                   ("deleted", None, None))
        for what, change, mode in changes:
            with self.subTest(what):
                self.open_page()
                self.browser.js(HOLD_READ)
                path = self.write("game.d88", original)
                self.browser.set_file("file-input", path)
                self.wait_for(lambda: self.browser.js("return window.held"))
                if change is None:
                    os.remove(path)
                else:
                    with open(path, mode) as f:
                        change(f)
                    later(path)
                self.browser.js("window.release()")
                self.wait_for(lambda: self.read_page()["settings"] and self.idle())
                self.assertFalse(self.read_page()["runShown"])
                self.check_words("changed")

    def test_file_changed_before_the_press(self):
        """A file changed or deleted after the page offered to correct it:
        the press gives no download and says that it changed."""
        original = self.fixture("samples/wyr-newworld.d88")
        _, _, _, corrected = bt.run_native({"tool": "brovik", "disk": 0}, "game.d88", original)
        for what in ("rewritten at its size", "grown", "deleted"):
            with self.subTest(what):
                self.open_page()
                path = self.write("game.d88", original)
                self.choose_file(path)
                self.assertTrue(self.read_page()["runShown"])
                if what == "deleted":
                    os.remove(path)
                else:
                    with open(path, "wb" if what != "grown" else "ab") as f:
                        f.write(corrected if what != "grown" else bytes(4096))
                    later(path)
                self.press_on_changed_file()

    def press_on_changed_file(self):
        """The run pressed on a file changed since its choice: no download,
        no result, the sentence that it changed."""
        self.browser.js("document.getElementById('run-button').click()")
        self.wait_for(lambda: self.idle() and not self.read_page()["runShown"])
        page = self.read_page()
        self.assertIsNone(page["download"])
        self.assertFalse(page["result"])
        self.check_words("changed")

    def test_compressed_files(self):
        """A ZIP (stored or deflated) or gzip file of one image: the image
        taken and corrected, its download under the image's own name. A ZIP
        of two: listed, the one chosen taken. A ZIP of another method and a
        damaged one: told so, no button."""
        image = self.fixture("samples/wyr-newworld.d88")
        folder = tempfile.mkdtemp(dir=self.work)

        def zipped(name, entries, method=zipfile.ZIP_DEFLATED):
            path = os.path.join(folder, name)
            with zipfile.ZipFile(path, "w", method) as z:
                for entry, data in entries:
                    z.writestr(entry, data)
            return path

        stored = zipped("stored.zip", [("disks/game.d88", image)], zipfile.ZIP_STORED)
        deflated = zipped("deflated.zip", [("read me.txt", b"notes"), ("game.d88", image)])
        gzipped = os.path.join(folder, "game.d88.gz")
        with open(gzipped, "wb") as f:
            f.write(gzip.compress(image))
        for path in (stored, deflated, gzipped):
            with self.subTest(os.path.basename(path)):
                self.open_page()
                self.choose_file(path)
                self.assertTrue(self.read_page()["runShown"], self.read_page()["verdict"])
                self.run_tool()
                name, downloaded = self.download()
                _, _, output_name, output = bt.run_native({"tool": "brovik", "disk": 0},
                                                          "game.d88", image)
                self.assertEqual((name, output_name), ("game.NEW.d88", "game.NEW.d88"))
                self.assertTrue(downloaded == output, "downloaded bytes differ from the tool's")
        with self.subTest("two images"):
            other = self.fixture("three-disks.d88")
            path = zipped("two.zip", [("game.d88", image), ("three-disks.d88", other)])
            self.open_page()
            self.choose_file(path)
            self.check_words("several")
            self.assertFalse(self.read_page()["runShown"])
            self.browser.js("document.getElementById('entry-1').click()")
            self.wait_for(lambda: self.read_page()["diskChoice"] and self.idle())
            self.assertEqual(self.read_page()["disk"], "1")
            self.run_tool()
            self.check_download("brovik", 1, os.path.join(folder, "three-disks.d88"), other)
        with self.subTest("another method"):
            self.open_page()
            self.choose_file(zipped("bzip2.zip", [("game.d88", image)], zipfile.ZIP_BZIP2))
            self.check_words("extract")
            self.assertFalse(self.read_page()["runShown"])
        with self.subTest("damaged"):
            path = zipped("game.zip", [("game.d88", image)])
            with open(path, "rb") as f:
                data = bytearray(f.read())
            data[len(data) // 2] ^= 0x55
            with open(path, "wb") as f:
                f.write(data)
            self.open_page()
            self.choose_file(path)
            self.check_words("damaged")
            self.assertFalse(self.read_page()["runShown"])

    def test_chosen_disk_in_view(self):
        """The disk the page chooses, the 41st of 64, is in view in the
        list, at both widths; so is the one "Choose disk N" chooses."""
        path = os.path.join(bt.ARGS.fixtures, "disk-41.d88")
        for width in (None, 375):
            with self.subTest(width or "desktop"):
                self.open_page()
                self.set_width(width)
                try:
                    self.choose_file(path)
                    self.assertEqual(self.read_page()["disk"], "40")
                    self.assertTrue(self.browser.js(CHOSEN_DISK_IN_VIEW), "disk 41 is out of sight")
                    self.set_disk(0)
                    self.browser.js("document.getElementById('disk-list').scrollTop = 0")
                    self.browser.js("document.getElementById('other-disk-button').click()")
                    self.wait_for(lambda: self.read_page()["disk"] == "40")
                    self.assertTrue(self.browser.js(CHOSEN_DISK_IN_VIEW), "disk 41 is out of sight")
                finally:
                    self.set_width(None)

    def test_file_name_beside_the_button(self):
        """The chosen file's name stands beside the button, on its line, and
        the engine's own words there ("No file chosen") stay out of sight,
        while the same file chosen again is read again."""
        path = os.path.join(bt.ARGS.fixtures, "three-disks.d88")
        self.open_page()
        for _ in range(2):
            self.choose_file(path)
            row = self.browser.js(FILE_ROW)
            self.assertTrue(row["sameLine"] and row["after"], row)
            self.assertIn("three-disks.d88", row["text"])
            self.assertGreater(row["narrower"], 20, "the engine's own words still show")
            self.set_disk(2)
        self.assertEqual(self.read_page()["disk"], "2")
        self.choose_file(path)
        self.assertEqual(self.read_page()["disk"], "1", "the same file was not read again")

    def test_large_file(self):
        """A file of more than a few MB is read with the bar shown from its
        start, and the worker that held it is ended for the next file."""
        self.open_page()
        self.browser.js(COUNT_WORKERS)
        self.browser.js(HOLD_READ)
        large = self.write("large.bin", bytes(9 * 1024 * 1024))
        self.browser.set_file("file-input", large)
        self.wait_for(lambda: self.browser.js("return window.held"))
        self.assertTrue(self.read_page()["progressShown"], "no bar while the file is read")
        self.browser.js("window.release()")
        self.wait_for(lambda: self.read_page()["settings"] and self.idle())
        self.assertFalse(self.read_page()["progressShown"])
        self.choose_file(os.path.join(bt.ARGS.fixtures, "three-disks.d88"))
        self.assertEqual(self.browser.js("return window.workers"), {"made": 1, "ended": 1})
        self.assertTrue(self.read_page()["runShown"])

    def test_end_of_large_run(self):
        """The run on an image of 384 MB, from the press to the download
        shown and two frames more: no frame of the page waits longer than
        LONGEST_FRAME ms, and the download is the tool's (read in the page:
        the browser's own download of so large a file takes too long)."""
        game = self.fixture("samples/wyr-newworld.d88")
        image = game * ((384 << 20) // len(game))
        path = self.write("large.d88", image)
        self.open_page()
        self.choose_file(path)
        self.assertTrue(self.read_page()["runShown"])
        self.browser.js(KEEP_BLOBS)
        self.browser.js(WATCH_FRAMES)
        self.run_tool()
        seen = self.browser.js("return window.frames.length")
        self.wait_for(lambda: self.browser.js("return window.frames.length") >= seen + 2)
        times = self.browser.js("window.framesDone = true; return window.frames")
        gaps = [later - earlier for earlier, later in zip(times, times[1:])]
        self.assertLess(max(gaps), LONGEST_FRAME,
                        "a frame of %.0f ms in %d frames" % (max(gaps), len(gaps)))
        _, _, output_name, output = bt.run_native({"tool": "brovik", "disk": 0}, "large.d88", image)
        self.assertEqual(self.browser.js(READ_DOWNLOAD),
                         {"name": output_name, "sha256": hashlib.sha256(output).hexdigest()})

    def test_two_dropped_files(self):
        """Two files dropped at once: the first is taken, and the page says
        that it takes one file at a time."""
        self.open_page()
        data = self.fixture("three-disks.d88")
        self.browser.js("""
            const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
            const transfer = new DataTransfer();
            transfer.items.add(new File([bytes], "first.d88"));
            transfer.items.add(new File([bytes], "second.d88"));
            for (const type of ["dragover", "drop"]) {
              document.body.dispatchEvent(new DragEvent(type, {
                bubbles: true, cancelable: true, dataTransfer: transfer }));
            }""", base64.b64encode(data).decode())
        self.wait_for(lambda: self.read_page()["settings"] and self.idle())
        for language in ("en", "ja"):
            self.set_language(language)
            self.assertIn(WORDS[language]["one at a time"], self.read_page()["fileInfo"])
        self.assertTrue(self.read_page()["runShown"])

    def test_japanese_lines_at_375_px(self):
        """At 375 px, over the page's Japanese sentences for images, disks,
        archives and files that are none, no line ends inside a word that
        texts.js keeps whole."""
        words = json.dumps(unbroken_words())
        folder = tempfile.mkdtemp(dir=self.work)
        archive = os.path.join(folder, "game.lzh")
        with open(archive, "wb") as f:
            f.write(b"\x00\x00-lh5-" + bytes(100))
        files = [os.path.join(bt.ARGS.fixtures, name) for name in (
            "three-disks.d88", "disk-41.d88", "empty.d88", "garbage.bin", "no-newgame.xdf",
            "dim-2hc.dim", "dim-short.dim", "samples/wyr-fenmoor.xdf")] + [archive]
        self.open_page()
        self.set_width(375)
        try:
            self.set_language("ja")
            for path in files:
                with self.subTest(os.path.basename(path)):
                    self.choose_file(path)
                    self.browser.js("for (const d of document.querySelectorAll('details')) "
                                    "d.open = true")
                    self.assertEqual(self.browser.js(BROKEN_WORDS, words), [])
                    if self.read_page()["runShown"]:
                        self.run_tool()
                        self.assertEqual(self.browser.js(BROKEN_WORDS, words), [])
        finally:
            self.set_width(None)


# The cases of browser_test's own are its own to run.
for name in dir(bt.EngineCases):
    if name.startswith("test"):
        setattr(FileCases, name, None)


class Chromium(FileCases, unittest.TestCase):
    engine = "chromium"


class WebKit(FileCases, unittest.TestCase):
    engine = "webkit"


class Firefox(FileCases, unittest.TestCase):
    engine = "firefox"


def main():
    # browser_test's own main parses the arguments and runs under xvfb-run
    # where WebKit needs it; it runs these classes in place of its own.
    sys.argv[0] = os.path.abspath(sys.argv[0])
    bt.Chromium, bt.WebKit, bt.Firefox = Chromium, WebKit, Firefox
    bt.main()


if __name__ == "__main__":
    main()
