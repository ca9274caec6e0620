#!/usr/bin/python3
"""The page in headless Chromium, used through its own controls as a person
would: each case's lines and download against the command-line tool's, the
disk choice, failures without a download, two images in one visit, the whole
flow from the keyboard, the layout at phone width and 200 % zoom, both colour
schemes, and no network request at all. Also measures a 64-disk image.

  browser_test.py --page PAGE --native DIR --fixtures DIR --cases FILE --out DIR
"""

import argparse
import base64
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

ARGS = None
TIMEOUT = 60
RUNS = 5  # of each, for the speed figures

CHROMIUM_FLAGS = [
    "--headless",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-dev-shm-usage",  # containers often have a small /dev/shm
    "--window-size=1000,1000",
]

# The page's rule for lines, run in the page: UTF-8, else Shift JIS.
DECODE_LINES = """
const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
const lines = [];
let start = 0;
for (let i = 0; i <= bytes.length; i++) {
  if (i === bytes.length || bytes[i] === 10) {
    if (i > start || i < bytes.length) {
      const part = bytes.subarray(start, i);
      try { lines.push(new TextDecoder("utf-8", { fatal: true }).decode(part)); }
      catch (e) { lines.push(new TextDecoder("shift_jis").decode(part)); }
    }
    start = i + 1;
  }
}
return lines;
"""


def path_argument(name):
    return "./" + name if name.startswith("-") else name


def run_native(case, name, data):
    """The command-line tool on `data` saved as `name`, naming its output
    itself: (stdout bytes, exit status, output name, output bytes)."""
    folder = tempfile.mkdtemp(prefix="web-native-")
    try:
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        command = [os.path.join(ARGS.native, "tools", case["tool"])]
        if case["tool"] == "brovik":
            command += ["-i", str(case["disk"])]
        command += ["--overwrite", path_argument(name)]
        run = subprocess.run(command, cwd=folder, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, check=False)
        made = [entry for entry in os.listdir(folder) if entry != name]
        assert len(made) <= 1, made
        output = None
        if made:
            with open(os.path.join(folder, made[0]), "rb") as f:
                output = f.read()
        return run.stdout, run.returncode, made[0] if made else None, output
    finally:
        shutil.rmtree(folder)


def case_title(case):
    parts = [case["tool"], case.get("name", case["file"])]
    if case["tool"] == "brovik":
        parts.append("disk %d" % case["disk"])
    if case.get("corrected"):
        parts.append("corrected already")
    return " ".join(parts)


class Page(unittest.TestCase):
    driver = None
    requests = []
    console = []

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="web-browser-")
        cls.downloads = os.path.join(cls.work, "downloads")
        os.makedirs(cls.downloads)
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in CHROMIUM_FLAGS:
            options.add_argument(flag)
        options.add_argument("--user-data-dir=" + os.path.join(cls.work, "profile"))
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
        cls.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        cls.driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                                   {"behavior": "allow", "downloadPath": cls.downloads})
        cls.page_url = "file://" + os.path.abspath(ARGS.page)
        os.makedirs(ARGS.out, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        cls.collect_logs()
        cls.driver.quit()
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def collect_logs(cls):
        for entry in cls.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] in ("Network.requestWillBeSent", "Network.webSocketCreated"):
                params = message["params"]
                url = params.get("request", {}).get("url", params.get("url", ""))
                # The browser's own pages (its new tab page) are not the page's.
                if not params.get("documentURL", "").startswith(("chrome:", "chrome-untrusted:")):
                    cls.requests.append(url)
        cls.console.extend(cls.driver.get_log("browser"))

    # ---- the page's controls ---------------------------------------------

    def open_page(self):
        self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
        self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})
        self.driver.get(self.page_url)
        self.wait_for(lambda d: d.execute_script("return document.readyState") == "complete")

    def wait_for(self, condition, timeout=TIMEOUT):
        return WebDriverWait(self.driver, timeout, poll_frequency=0.02).until(condition)

    def element(self, id_):
        return self.driver.find_element(By.ID, id_)

    def idle(self):
        return self.element("busy").get_property("textContent") == ""

    def staged(self, case):
        """The case's input as a file named as the page should see it: its
        path and bytes."""
        source = os.path.join(ARGS.fixtures, case["file"])
        name = case.get("name", os.path.basename(source))
        with open(source, "rb") as f:
            data = f.read()
        if case.get("corrected"):
            stdout, status, name, data = run_native(case, name, data)
            self.assertEqual(status, 0, stdout)
        folder = tempfile.mkdtemp(dir=self.work)
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        return path, data

    def choose_file(self, path, control=None):
        (control or self.element("file-input")).send_keys(path)
        self.wait_for(lambda d: self.element("settings").is_displayed() and self.idle())

    def set_tool(self, tool):
        self.driver.find_element(By.CSS_SELECTOR, "label[for=tool-%s]" % tool).click()

    def run_tool(self):
        self.element("run-button").click()
        self.wait_for_result()

    def wait_for_result(self):
        self.wait_for(lambda d: self.element("result").is_displayed() and self.idle())

    def shown_lines(self):
        items = self.driver.find_elements(By.CSS_SELECTOR, "#lines li")
        shown = []
        for item in items:
            line = item.find_element(By.TAG_NAME, "code").get_property("textContent")
            notes = item.find_elements(By.CLASS_NAME, "explanation")
            shown.append((line, notes[0].get_property("textContent") if notes else None))
        return shown

    def download(self, control=None):
        """Follows the download link (or presses Enter on it): name and bytes."""
        before = set(os.listdir(self.downloads))
        if control is None:
            self.element("download-link").click()
        else:
            control.send_keys(Keys.ENTER)

        def finished(_):
            new = [n for n in set(os.listdir(self.downloads)) - before
                   if not n.endswith(".crdownload")]
            return new[0] if new else False

        name = self.wait_for(finished)
        path = os.path.join(self.downloads, name)
        with open(path, "rb") as f:
            data = f.read()
        os.remove(path)
        return name, data

    def expected_lines(self, stdout):
        return self.driver.execute_script(DECODE_LINES, base64.b64encode(stdout).decode())

    def check_no_download(self):
        self.assertFalse(self.element("download-row").is_displayed())
        self.assertIsNone(self.element("download-link").get_dom_attribute("download"))

    def check_case(self, case, path, data):
        """Runs one case through the page, the file already chosen."""
        self.set_tool(case["tool"])
        if case["tool"] == "brovik":
            options = Select(self.element("disk-select")).options
            if options:
                Select(self.element("disk-select")).select_by_value(str(case["disk"]))
        self.run_tool()
        stdout, status, output_name, output = run_native(case, os.path.basename(path), data)
        shown = self.shown_lines()
        self.assertEqual([line for line, _ in shown], self.expected_lines(stdout))
        if case.get("fails"):
            self.assertNotEqual(status, 0)
        else:
            self.assertIn(case["expect"], [line for line, _ in shown])
        if status == 0:
            self.assertEqual(shown[-1], ("completed!", None))
            name, downloaded = self.download()
            self.assertEqual(name, output_name)
            self.assertTrue(downloaded == output, "downloaded bytes differ from the tool's")
        else:
            for line, note in shown:
                self.assertTrue(note, "no explanation beside '%s'" % line)
            self.check_no_download()

    # ---- the tests -------------------------------------------------------

    def test_cases(self):
        """Every case the page can offer: the lines and bytes of the tool."""
        with open(ARGS.cases, encoding="utf-8") as f:
            cases = json.load(f)["cases"]
        for case in cases:
            with self.subTest(case_title(case)):
                self.open_page()
                path, data = self.staged(case)
                self.choose_file(path)
                offered = [o.get_attribute("value")
                           for o in Select(self.element("disk-select")).options]
                if case["tool"] == "brovik" and offered and str(case["disk"]) not in offered:
                    continue  # a disk the image does not list cannot be chosen
                self.check_case(case, path, data)

    def test_tool_follows_the_size(self):
        sizes = (1261568, 737280, 655360)
        for name in ("xdf-1232.xdf", "xdf-720k.xdf", "xdf-640k.xdf", "three-disks.d88",
                     "garbage.bin", "empty.d88"):
            with self.subTest(name):
                self.open_page()
                path = os.path.join(ARGS.fixtures, name)
                self.choose_file(path)
                xdf = os.path.getsize(path) in sizes
                self.assertEqual(self.element("tool-tesmar").is_selected(), xdf)
                self.assertEqual(self.element("tool-brovik").is_selected(), not xdf)
                reason = self.element("tool-reason").text
                self.assertIn("tesmar" if xdf else "brovik", reason)
                self.assertEqual(self.element("disk-choice").is_displayed(),
                                 not xdf and os.path.getsize(path) > 0 and name != "garbage.bin")

    def test_three_disks(self):
        """The list of disks, the first chosen; disk 1 corrects, disk 0 fails."""
        self.open_page()
        path = os.path.join(ARGS.fixtures, "three-disks.d88")
        with open(path, "rb") as f:
            data = f.read()
        self.choose_file(path)
        select = Select(self.element("disk-select"))
        self.assertEqual([o.text for o in select.options],
                         ["Disk 0: ゲーム 1? (2D)", "Disk 1: ゲームディスク 2 (2D)",
                          "Disk 2: DATA 3 (2DD)"])
        self.assertEqual(select.first_selected_option.get_attribute("value"), "0")
        self.run_tool()
        shown = self.shown_lines()
        self.assertEqual(shown[0][0], "ERROR: read sector 02/00/04")
        self.assertIn("another disk", shown[0][1])
        self.check_no_download()
        select.select_by_value("1")
        self.assertFalse(self.element("result").is_displayed(), "an old result stays shown")
        self.run_tool()
        self.assertEqual(self.shown_lines(), [("completed!", None)])
        name, downloaded = self.download()
        _, _, output_name, output = run_native({"tool": "brovik", "disk": 1},
                                               "three-disks.d88", data)
        self.assertEqual((name, downloaded == output), (output_name, True))

    def test_two_images_in_one_visit(self):
        self.open_page()
        first = os.path.join(ARGS.fixtures, "samples", "wyr-newworld.d88")
        second = os.path.join(ARGS.fixtures, "samples", "wyr-fenmoor.xdf")
        for path, tool in ((first, "brovik"), (second, "tesmar"), (first, "brovik")):
            with open(path, "rb") as f:
                data = f.read()
            self.choose_file(path)
            self.assertFalse(self.element("result").is_displayed(), "an old result stays shown")
            self.run_tool()
            self.assertEqual(self.shown_lines(), [("completed!", None)])
            name, downloaded = self.download()
            _, _, output_name, output = run_native({"tool": tool, "disk": 0},
                                                   os.path.basename(path), data)
            self.assertEqual(name, output_name)
            self.assertTrue(downloaded == output)
        # A failure after a success offers nothing of the earlier run.
        self.choose_file(os.path.join(ARGS.fixtures, "empty.d88"))
        self.run_tool()
        self.check_no_download()

    def test_drop_a_file(self):
        """A file dropped on the page is taken as if chosen."""
        self.open_page()
        path = os.path.join(ARGS.fixtures, "samples", "wyr-fenmoor.xdf")
        with open(path, "rb") as f:
            data = f.read()
        self.driver.execute_script("""
            const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
            const transfer = new DataTransfer();
            transfer.items.add(new File([bytes], arguments[1]));
            for (const type of ["dragover", "drop"]) {
              document.body.dispatchEvent(new DragEvent(type, {
                bubbles: true, cancelable: true, dataTransfer: transfer }));
            }""", base64.b64encode(data).decode(), os.path.basename(path))
        self.wait_for(lambda d: self.element("settings").is_displayed() and self.idle())
        self.assertTrue(self.element("tool-tesmar").is_selected())
        self.run_tool()
        name, downloaded = self.download()
        _, _, output_name, output = run_native({"tool": "tesmar"}, os.path.basename(path), data)
        self.assertEqual(name, output_name)
        self.assertTrue(downloaded == output)

    def focused(self):
        return self.driver.switch_to.active_element

    def check_focus_visible(self):
        style = self.driver.execute_script(
            "const s = getComputedStyle(document.activeElement);"
            "return [s.outlineStyle, parseFloat(s.outlineWidth)];")
        self.assertNotEqual(style[0], "none", self.focused().get_attribute("id"))
        self.assertGreaterEqual(style[1], 2)

    def press(self, *keys):
        ActionChains(self.driver).send_keys(*keys).perform()

    def test_keyboard_only(self):
        """Choose, switch the tool, choose disk 1, correct and download with keys."""
        self.open_page()
        path = os.path.join(ARGS.fixtures, "three-disks.d88")
        with open(path, "rb") as f:
            data = f.read()
        self.press(Keys.TAB)
        self.assertEqual(self.focused().get_attribute("id"), "file-input")
        self.check_focus_visible()
        # The file chooser is the system's; the chosen path goes to the focused control.
        self.choose_file(path, control=self.focused())
        self.press(Keys.TAB)
        self.assertEqual(self.focused().get_attribute("id"), "tool-brovik")
        self.check_focus_visible()
        self.press(Keys.ARROW_DOWN)
        self.assertTrue(self.element("tool-tesmar").is_selected())
        self.assertFalse(self.element("disk-choice").is_displayed())
        self.press(Keys.ARROW_UP)
        self.assertTrue(self.element("tool-brovik").is_selected())
        self.press(Keys.TAB)
        self.assertEqual(self.focused().get_attribute("id"), "disk-select")
        self.check_focus_visible()
        self.press(Keys.ARROW_DOWN)
        self.assertEqual(Select(self.element("disk-select")).first_selected_option
                         .get_attribute("value"), "1")
        self.press(Keys.TAB)
        self.assertEqual(self.focused().get_attribute("id"), "run-button")
        self.check_focus_visible()
        self.press(Keys.ENTER)
        self.wait_for_result()
        self.assertEqual(self.focused().get_attribute("id"), "result-heading")
        self.press(Keys.TAB)
        link = self.focused()
        self.assertEqual(link.get_attribute("id"), "download-link")
        self.check_focus_visible()
        name, downloaded = self.download(control=link)
        _, _, output_name, output = run_native({"tool": "brovik", "disk": 1},
                                               "three-disks.d88", data)
        self.assertEqual(name, output_name)
        self.assertTrue(downloaded == output)

    def check_fits(self, what):
        widths = self.driver.execute_script(
            "return [document.documentElement.scrollWidth, window.innerWidth];")
        self.assertLessEqual(widths[0], widths[1], what + ": the page scrolls sideways")

    def test_layout_and_labels(self):
        """Labels on every control; phone width and 200 % zoom need no sideways scroll."""
        for width, scale, what in ((360, 1, "phone width"), (500, 2, "200 % zoom")):
            with self.subTest(what):
                self.open_page()
                self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                    "width": width, "height": 800, "deviceScaleFactor": scale,
                    "mobile": width < 400})
                self.choose_file(os.path.join(ARGS.fixtures, "garbage.bin"))
                self.run_tool()
                self.check_fits(what)
                self.choose_file(os.path.join(ARGS.fixtures, "three-disks.d88"))
                self.check_fits(what)
        unlabelled = self.driver.execute_script("""
            return [...document.querySelectorAll('input, select, button, a[href]')]
              .filter((e) => !(e.labels && e.labels.length) && !e.textContent.trim()
                             && !e.getAttribute('aria-label'))
              .map((e) => e.id);""")
        self.assertEqual(unlabelled, [])
        self.assertIn("stays on this computer", self.element("privacy").text)
        self.assertRegex(self.element("version").text, r"^\d+\.\d+\.\d+$")

    def test_colour_schemes(self):
        colours = {}
        for scheme in ("light", "dark"):
            self.open_page()
            self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
                "features": [{"name": "prefers-color-scheme", "value": scheme}]})
            colours[scheme] = self.driver.execute_script("""
                const s = getComputedStyle(document.body);
                const level = (c) => c.match(/\\d+/g).slice(0, 3).map(Number)
                                      .reduce((a, b) => a + b, 0) / 3;
                return [level(s.backgroundColor), level(s.color)];""")
        self.assertGreater(colours["light"][0], 200)
        self.assertLess(colours["light"][1], 80)
        self.assertLess(colours["dark"][0], 60)
        self.assertGreater(colours["dark"][1], 180)

    def test_screenshot_after_success(self):
        self.open_page()
        self.driver.set_window_size(900, 1000)
        self.choose_file(os.path.join(ARGS.fixtures, "samples", "wyr-newworld.d88"))
        self.run_tool()
        self.assertTrue(self.element("download-row").is_displayed())
        size = self.driver.execute_script(
            "return [document.documentElement.scrollWidth, document.documentElement.scrollHeight];")
        shot = self.driver.execute_cdp_cmd("Page.captureScreenshot", {
            "format": "png", "captureBeyondViewport": True,
            "clip": {"x": 0, "y": 0, "width": size[0], "height": size[1], "scale": 1}})
        with open(os.path.join(ARGS.out, "screenshot.png"), "wb") as f:
            f.write(base64.b64decode(shot["data"]))
        self.driver.set_window_size(1000, 1000)

    def test_speed_of_64_disks(self):
        """Measured, not asserted: choosing the file to the download being
        offered, against the command-line tool's whole run."""
        path = os.path.join(ARGS.fixtures, "d88-64disks.d88")
        page_times = []
        gaps = []
        for _ in range(RUNS):
            self.open_page()
            # The longest pause of the page's own event loop during the run.
            self.driver.execute_script("""
                window.longestGap = 0;
                let last = performance.now();
                (function tick() {
                  const now = performance.now();
                  window.longestGap = Math.max(window.longestGap, now - last);
                  last = now;
                  setTimeout(tick, 10);
                })();""")
            start = time.perf_counter()
            self.choose_file(path)
            self.element("run-button").click()
            # Busy until the worker answers, the button out of use meanwhile.
            self.assertIn("Correcting", self.element("busy").text)
            self.assertFalse(self.element("run-button").is_enabled())
            self.wait_for(lambda d: self.element("download-row").is_displayed())
            page_times.append(time.perf_counter() - start)
            gaps.append(self.driver.execute_script("return window.longestGap;") / 1000)
        native_times = []
        folder = tempfile.mkdtemp(dir=self.work)
        shutil.copy(path, folder)
        for _ in range(RUNS):
            start = time.perf_counter()
            subprocess.run([os.path.join(ARGS.native, "tools", "brovik"), "--overwrite",
                            "d88-64disks.d88"], cwd=folder, check=True, stdout=subprocess.DEVNULL)
            native_times.append(time.perf_counter() - start)
        figures = {"image bytes": os.path.getsize(path),
                   "page seconds (median of %d)" % RUNS: round(statistics.median(page_times), 3),
                   "tool seconds (median of %d)" % RUNS: round(statistics.median(native_times), 3),
                   "longest pause of the page's event loop, seconds (median)":
                       round(statistics.median(gaps), 3)}
        with open(os.path.join(ARGS.out, "speed.json"), "w") as f:
            json.dump(figures, f, indent=2)
        print("64-disk image:", json.dumps(figures), file=sys.stderr)

    def test_zz_no_network_and_no_policy_violation(self):
        """Runs last: every request of the whole visit was the page itself, data: or blob:."""
        self.collect_logs()
        self.assertTrue(self.requests, "no requests logged at all")
        for url in self.requests:
            self.assertTrue(url == self.page_url or url.startswith(("data:", "blob:")), url)
        problems = [e["message"] for e in self.console
                    if "Content Security Policy" in e["message"] or e["level"] == "SEVERE"]
        self.assertEqual(problems, [])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("--page", "--native", "--fixtures", "--cases", "--out"):
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    for name in ("page", "native", "fixtures", "cases", "out"):
        setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
