#!/usr/bin/python3
"""The page's whole run on one image, from the file's choice to the download
being ready, against the floor of any page doing the job (speed_floor.html:
the file's bytes through a FileReader, one copy, a Blob and its object URL),
in Chromium, WebKit and Firefox. Each engine runs the floor and the page in
one session, interleaved (floor, page, then page, floor, ...), after one
round of each that is not counted; with --native, brovik's whole run on a
copy of the image joins each round as a third member (floor, page, tool,
then tool, page, floor, ...). The medians and their ratios go to
OUT/speed-ENGINE.json. Measured, not asserted, unless --limit is given: a
shared machine's timings are too noisy to fail a build on.

  speed_test.py --page PAGE --fixtures DIR --out DIR [--native DIR] [--image NAME]
                [--engines chromium,webkit,firefox] [--rounds N] [--limit RATIO]

Both pages are timed inside the page itself, so that no WebDriver round
trip is counted: from the file input's change event to the download link
being shown with its object URL ("ready"), and to the frame after it
("painted"). The page's run button is pressed by a script the moment the
page offers it ("offered").
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from browser_test import TIMEOUT, start_browser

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


def wait_for(condition, what):
    deadline = time.monotonic() + TIMEOUT
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise RuntimeError("timed out waiting for " + what)
        time.sleep(0.02)


def one_run(browser, url, image):
    """One whole run on a freshly opened page: milliseconds from the choice
    to each mark."""
    browser.open(url)
    wait_for(lambda: browser.js("return document.readyState") == "complete", "the page's load")
    time.sleep(SETTLE_SECONDS)
    browser.js(TIMING)
    browser.set_file("file-input", image)
    marks = wait_for(lambda: browser.js(READ_MARKS), "the download in " + url)
    return {name: marks[name] - marks["chosen"] for name in ("offered", "ready", "painted")
            if marks[name] is not None}


def tool_run(brovik, folder, name):
    """brovik's whole run on the image in `folder`, as a process: {"ready":
    milliseconds}."""
    start = time.perf_counter()
    subprocess.run([brovik, "--overwrite", name], cwd=folder, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    return {"ready": (time.perf_counter() - start) * 1000}


def median_of(runs, name):
    return round(statistics.median(run[name] for run in runs), 1)


def measure(engine, urls, image, rounds, work, brovik):
    """The floor's and the page's runs in one session of the engine, and
    the tool's when `brovik` names it, and their figures."""
    folder = os.path.join(work, "tool")
    os.makedirs(folder)
    shutil.copy(image, folder)
    members = {kind: (lambda url=url: one_run(browser, url, image)) for kind, url in urls.items()}
    if brovik is not None:
        members["tool"] = lambda: tool_run(brovik, folder, os.path.basename(image))
    browser = start_browser(engine, work)
    try:
        version = browser.js("return navigator.userAgent")
        runs = {kind: [] for kind in members}
        order = list(members)
        for kind in order:  # the file in the system's cache, the code compiled
            members[kind]()
        for number in range(rounds):
            for kind in order if number % 2 == 0 else order[::-1]:
                runs[kind].append(members[kind]())
    finally:
        browser.quit()
    figures = {"engine": engine, "browser": version, "image bytes": os.path.getsize(image),
               "rounds": rounds}
    for kind in ("floor", "page"):
        figures[kind + " ms"] = [round(run["ready"], 1) for run in runs[kind]]
        figures[kind + " median ms"] = median_of(runs[kind], "ready")
        figures[kind + " painted median ms"] = median_of(runs[kind], "painted")
    figures["page offered median ms"] = median_of(runs["page"], "offered")
    figures["ratio of medians"] = round(figures["page median ms"] / figures["floor median ms"], 2)
    figures["painted ratio of medians"] = round(
        figures["page painted median ms"] / figures["floor painted median ms"], 2)
    # Each page run against the floor run next to it in the same round.
    figures["median of round ratios"] = round(statistics.median(
        page["ready"] / floor["ready"] for page, floor in zip(runs["page"], runs["floor"])), 2)
    if "tool" in runs:
        figures["tool ms"] = [round(run["ready"], 1) for run in runs["tool"]]
        figures["tool median ms"] = median_of(runs["tool"], "ready")
        figures["page to tool ratio of medians"] = round(
            figures["page median ms"] / figures["tool median ms"], 2)
    return figures


def main():
    parser = argparse.ArgumentParser()
    for name in ("--page", "--fixtures", "--out"):
        parser.add_argument(name, required=True)
    parser.add_argument("--native", default=None,
                        help="the native tools' build folder: brovik joins the rounds")
    parser.add_argument("--image", default="d88-64disks.d88")
    parser.add_argument("--engines", default="chromium,webkit,firefox")
    parser.add_argument("--rounds", type=int, default=11)
    parser.add_argument("--limit", type=float, default=None,
                        help="fail when an engine's ratio of medians exceeds this")
    args = parser.parse_args()
    engines = args.engines.split(",")
    # WebKit needs a display: the whole run goes under xvfb-run when none is there.
    if "webkit" in engines and not os.environ.get("DISPLAY") and not os.environ.get("IN_XVFB"):
        command = ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable] + sys.argv
        sys.exit(subprocess.call(command, env=dict(os.environ, IN_XVFB="1")))
    urls = {"page": "file://" + os.path.abspath(args.page),
            "floor": "file://" + os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                              "speed_floor.html")}
    image = os.path.abspath(os.path.join(args.fixtures, args.image))
    brovik = None if args.native is None else os.path.join(os.path.abspath(args.native), "tools",
                                                             "brovik")
    os.makedirs(args.out, exist_ok=True)
    failed = []
    for engine in engines:
        work = tempfile.mkdtemp(prefix="web-speed-%s-" % engine)
        try:
            figures = measure(engine, urls, image, args.rounds, work, brovik)
        except Exception as error:  # one engine's fault leaves the others measured
            print("%s: %s: %s" % (engine, type(error).__name__, error), file=sys.stderr)
            failed.append(engine)
            continue
        finally:
            shutil.rmtree(work, ignore_errors=True)
        with open(os.path.join(args.out, "speed-%s.json" % engine), "w") as f:
            json.dump(figures, f, indent=2)
        print("%-8s floor %6.1f ms  page %6.1f ms  ratio %.2f (rounds %.2f, painted %.2f)%s" % (
            engine, figures["floor median ms"], figures["page median ms"],
            figures["ratio of medians"], figures["median of round ratios"],
            figures["painted ratio of medians"],
            "  tool %.1f ms" % figures["tool median ms"] if "tool median ms" in figures else ""))
        if args.limit is not None and figures["ratio of medians"] > args.limit:
            print("%s: the page takes %.2f times the floor, above %.2f" % (
                engine, figures["ratio of medians"], args.limit), file=sys.stderr)
            failed.append(engine)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
