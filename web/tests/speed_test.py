#!/usr/bin/python3
"""The page's whole run on each image, from the file's choice to the
download being ready, against the floor of any page doing the job
(speed_floor.html: the file's bytes through a FileReader, one copy, a Blob
and its object URL), in Chromium, WebKit and Firefox. Each engine runs one
session; for each image, one round of each member that is not counted (the
file into the system's cache, the code compiled), then rounds of the floor,
the page and brovik's or tesmar's whole run on a copy of the image (a
process), in that order, so that the floor comes before every page. The
medians, each round's times and their ratios go to OUT/speed-ENGINE.json.

  speed_test.py --page PAGE --fixtures DIR --native DIR --out DIR [--images A,B,...]
                [--engines chromium,webkit,firefox] [--rounds N]

The figures are reported, not asserted: a shared machine's timings are too
noisy to fail a build on. What fails is the page itself: a run that never
offers its download, or a download whose name or bytes differ from the
command-line tool's on the same file with the tool and disk the page chose.

Both pages are timed inside the page itself, so that no WebDriver round
trip is counted: from the file input's change event to the download link
being shown with its object URL ("ready"), and to the frame after it
("painted"). The page's run button is pressed by a script the moment the
page offers it ("offered").
"""

import argparse
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from browser_test import TIMEOUT, start_browser

# A game's D88 image, the XDF image of a 1.2 MB disk, the 64-disk image.
IMAGES = "samples/wyr-newworld.d88,xdf-1232.xdf,d88-64disks.d88"

# After its load a page is left alone this long before the file comes, as a
# player takes a moment to choose it: what the page prepares meanwhile is not
# the run's time.
SETTLE_SECONDS = 1.0

# Set on the page after its load: the marks of one run in window.speedMarks.
# Nothing here reads layout, so that the watching costs both pages alike and
# little.
TIMING = """
const $ = (id) => document.getElementById(id);
const marks = { chosen: null, offered: null, ready: null, painted: null };
window.speedMarks = marks;
// Each object URL's Blob, for the download's bytes to be read afterwards.
const blobs = new Map();
window.speedBlobs = blobs;
const makeUrl = URL.createObjectURL;
URL.createObjectURL = (object) => {
  const url = makeUrl.call(URL, object);
  blobs.set(url, object);
  return url;
};
const now = () => performance.now();
const shown = (element) => element !== null && element.closest("[hidden]") === null;
$("file-input").addEventListener("change", () => { marks.chosen = now(); }, { capture: true });
const observer = new MutationObserver(() => {
  if (marks.chosen === null) return;
  const button = $("run-button");
  const busy = $("busy");
  if (marks.offered === null && shown(button) && !button.disabled &&
      (busy === null || busy.textContent === "")) {
    marks.offered = now();
    button.click();
  }
  const link = $("download-link");
  if (marks.ready === null && shown(link) && link.href.startsWith("blob:")) {
    marks.ready = now();
    observer.disconnect();
    requestAnimationFrame(() => setTimeout(() => { marks.painted = now(); }, 0));
  }
});
observer.observe(document.body, { subtree: true, attributes: true, childList: true,
                                  characterData: true });
"""

READ_MARKS = "const m = window.speedMarks; return m && m.painted !== null ? m : null;"

# After the marks: the download's name, size and SHA-256, and the tool and
# disk the page ran (as the player sees them chosen).
READ_DOWNLOAD = """
return (async () => {
const link = document.getElementById("download-link");
const disk = document.querySelector("input[name=disk]:checked");
const blob = window.speedBlobs.get(link.href);
if (blob === undefined) return { name: "(the link's URL was made before the timing began)" };
const data = await blob.arrayBuffer();
const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", data));
return { name: link.getAttribute("download"), size: data.byteLength,
         sha256: [...digest].map((b) => b.toString(16).padStart(2, "0")).join(""),
         tesmar: document.getElementById("tool-tesmar").checked,
         disk: disk ? Number(disk.value) : 0 };
})();
"""


def wait_for(condition, what):
    deadline = time.monotonic() + TIMEOUT
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise RuntimeError("timed out waiting for " + what)
        time.sleep(0.02)


def tool_command(native, tool, disk, name):
    command = [os.path.join(native, "tools", tool)]
    if tool == "brovik":
        command += ["-i", str(disk)]
    return command + ["--overwrite", name]


def tool_output(native, image, tool, disk):
    """The tool's own output for the image: (name, SHA-256, size), or None
    when the tool writes none."""
    folder = tempfile.mkdtemp(prefix="web-speed-tool-")
    try:
        name = os.path.basename(image)
        shutil.copy(image, folder)
        subprocess.run(tool_command(native, tool, disk, name), cwd=folder, check=False,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        made = [entry for entry in os.listdir(folder) if entry != name]
        if len(made) != 1:
            return None
        with open(os.path.join(folder, made[0]), "rb") as f:
            data = f.read()
        return made[0], hashlib.sha256(data).hexdigest(), len(data)
    finally:
        shutil.rmtree(folder)


class Session:
    """One engine's session: its browser, the pages' addresses, the native
    tools and the tools' outputs found so far."""

    def __init__(self, browser, urls, native):
        self.browser = browser
        self.urls = urls
        self.native = native
        self.outputs = {}

    def page_run(self, kind, image):
        """One whole run of the floor or the page, opened afresh:
        milliseconds from the choice to each mark. The page's download is
        checked against the tool's output."""
        browser = self.browser
        browser.open(self.urls[kind])
        wait_for(lambda: browser.js("return document.readyState") == "complete",
                 "the load of the " + kind)
        time.sleep(SETTLE_SECONDS)
        browser.js(TIMING)
        browser.set_file("file-input", image)
        marks = wait_for(lambda: browser.js(READ_MARKS), "the download of the " + kind)
        if kind == "page":
            self.check_download(image)
        return {name: marks[name] - marks["chosen"] for name in ("offered", "ready", "painted")
                if marks[name] is not None}

    def check_download(self, image):
        shown = self.browser.js(READ_DOWNLOAD)
        tool = "tesmar" if shown["tesmar"] else "brovik"
        key = (tool, shown["disk"])
        if key not in self.outputs:
            self.outputs[key] = tool_output(self.native, image, tool, shown["disk"])
        expected = self.outputs[key]
        got = (shown["name"], shown["sha256"], shown["size"])
        if got != expected:
            raise AssertionError("the page's download %s (%s, disk %d) is not the tool's %s" % (
                got, tool, shown["disk"], expected))
        return tool, shown["disk"]

    def tool_run(self, folder, name, tool, disk):
        """The tool's whole run on the image in `folder`, as a process."""
        start = time.perf_counter()
        subprocess.run(tool_command(self.native, tool, disk, name), cwd=folder, check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        return {"ready": (time.perf_counter() - start) * 1000}


def median_of(runs, name):
    return round(statistics.median(run[name] for run in runs), 1)


def measure_image(session, image, rounds, work):
    """The floor's, the page's and the tool's runs on one image, and their
    figures."""
    folder = tempfile.mkdtemp(dir=work)
    shutil.copy(image, folder)
    name = os.path.basename(image)
    session.outputs = {}
    # The uncounted round; the page's chosen tool and disk are the tool's.
    session.page_run("floor", image)
    session.page_run("page", image)
    tool, disk = session.check_download(image)
    members = {"floor": lambda: session.page_run("floor", image),
               "page": lambda: session.page_run("page", image),
               "tool": lambda: session.tool_run(folder, name, tool, disk)}
    members["tool"]()
    runs = {kind: [] for kind in members}
    for _ in range(rounds):
        for kind, member in members.items():
            runs[kind].append(member())
    figures = {"image": name, "image bytes": os.path.getsize(image), "tool": tool,
               "disk": disk}
    for kind in members:
        figures[kind + " ms"] = [round(run["ready"], 1) for run in runs[kind]]
        figures[kind + " median ms"] = median_of(runs[kind], "ready")
    for kind in ("floor", "page"):
        figures[kind + " painted median ms"] = median_of(runs[kind], "painted")
    figures["page offered median ms"] = median_of(runs["page"], "offered")
    figures["page minus floor ms"] = round(figures["page median ms"] -
                                           figures["floor median ms"], 1)
    figures["ratio of medians"] = round(figures["page median ms"] / figures["floor median ms"], 2)
    figures["painted ratio of medians"] = round(
        figures["page painted median ms"] / figures["floor painted median ms"], 2)
    # Each page run against the floor run just before it.
    figures["median of round ratios"] = round(statistics.median(
        page["ready"] / floor["ready"] for page, floor in zip(runs["page"], runs["floor"])), 2)
    figures["page to tool ratio of medians"] = round(
        figures["page median ms"] / figures["tool median ms"], 2)
    return figures


def measure(engine, urls, native, images, rounds, work):
    """One engine's session over the images: its figures, and the images
    whose run broke, each with its fault."""
    browser = start_browser(engine, work)
    session = Session(browser, urls, native)
    figures = {"engine": engine, "rounds": rounds, "images": []}
    faults = []
    try:
        figures["browser"] = browser.js("return navigator.userAgent")
        for image in images:
            try:
                figures["images"].append(measure_image(session, image, rounds, work))
            except Exception as error:  # one image's fault leaves the others measured
                faults.append("%s: %s: %s" % (os.path.basename(image), type(error).__name__,
                                              error))
    finally:
        browser.quit()
    return figures, faults


def main():
    parser = argparse.ArgumentParser()
    for name in ("--page", "--fixtures", "--native", "--out"):
        parser.add_argument(name, required=True)
    parser.add_argument("--images", default=IMAGES,
                        help="the images, in the fixtures folder, comma-separated")
    parser.add_argument("--engines", default="chromium,webkit,firefox")
    parser.add_argument("--rounds", type=int, default=11)
    args = parser.parse_args()
    engines = args.engines.split(",")
    # WebKit needs a display: the whole run goes under xvfb-run when none is there.
    if "webkit" in engines and not os.environ.get("DISPLAY") and not os.environ.get("IN_XVFB"):
        command = ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable] + sys.argv
        sys.exit(subprocess.call(command, env=dict(os.environ, IN_XVFB="1")))
    urls = {"page": "file://" + os.path.abspath(args.page),
            "floor": "file://" + os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                              "speed_floor.html")}
    images = [os.path.abspath(os.path.join(args.fixtures, name))
              for name in args.images.split(",")]
    native = os.path.abspath(args.native)
    os.makedirs(args.out, exist_ok=True)
    failed = []
    for engine in engines:
        work = tempfile.mkdtemp(prefix="web-speed-%s-" % engine)
        try:
            figures, faults = measure(engine, urls, native, images, args.rounds, work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        with open(os.path.join(args.out, "speed-%s.json" % engine), "w") as f:
            json.dump(figures, f, indent=2)
        for each in figures["images"]:
            print("%-8s %-18s floor %6.1f ms  page %6.1f ms  (%+.1f)  ratio %.2f "
                  "(rounds %.2f, painted %.2f)  %s %.1f ms" % (
                      engine, each["image"], each["floor median ms"], each["page median ms"],
                      each["page minus floor ms"], each["ratio of medians"],
                      each["median of round ratios"], each["painted ratio of medians"],
                      each["tool"], each["tool median ms"]))
        for fault in faults:
            print("%s: %s" % (engine, fault), file=sys.stderr)
            failed.append(engine)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
