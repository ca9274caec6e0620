#!/usr/bin/env python3
"""The memory an engine keeps after a large file, run by hand: a file of
MEGABYTES zeros and a small image chosen in turn, twice, in one visit of
the page, and the resident memory of the engine's processes (the driver's
process tree; Firefox: the processes started with it) printed in MB after
each. It asserts nothing; bench/README.md gives its figures.
  memory_after_large_file.py ENGINE MEGABYTES PAGE SMALL-IMAGE
(WebKit needs a display: run it under xvfb-run.)"""

import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser_test as bt  # noqa: E402

# After each file, this long for the engine to settle.
SETTLE_SECONDS = 5


def pids():
    return {int(p) for p in os.listdir("/proc") if p.isdigit()}


def resident_mb(processes):
    total = 0
    for pid in processes:
        try:
            with open("/proc/%d/status" % pid) as f:
                total += sum(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
        except OSError:
            pass
    return total // 1024


def tree(root):
    children = {}
    for pid in pids():
        try:
            with open("/proc/%d/stat" % pid) as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError):
            continue
        children.setdefault(parent, []).append(pid)
    found, todo = set(), [root]
    while todo:
        pid = todo.pop()
        found.add(pid)
        todo.extend(children.get(pid, []))
    return found


def main():
    engine, megabytes, page, small = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    before = pids()
    work = tempfile.mkdtemp()
    browser = bt.start_browser(engine, work)

    def measure():
        time.sleep(SETTLE_SECONDS)
        if hasattr(browser, "driver"):
            return resident_mb(tree(browser.driver.service.process.pid))
        return resident_mb(pids() - before - {os.getpid()})

    def taken():
        for _ in range(600):
            if browser.js("return document.getElementById('busy').textContent === '' && "
                          "!document.getElementById('settings').hidden"):
                return
            time.sleep(0.1)

    browser.open("file://" + os.path.abspath(page))
    figures = [measure()]
    large = os.path.join(work, "large.d88")
    with open(large, "wb") as f:
        f.truncate(megabytes * 1024 * 1024)
    for path in (large, small, large, small):
        browser.set_file("file-input", os.path.abspath(path))
        taken()
        figures.append(measure())
    print("%s, %d MB: at start, large, small, large, small: %s MB" % (engine, megabytes, figures))
    browser.quit()


if __name__ == "__main__":
    main()
