#!/usr/bin/python3
"""The page in Chromium, WebKit and Firefox, used through its own controls
as a person would: in every engine each case's button, lines and download
against the command-line tool's, the disks counted from 1 with their states,
what the page says of corrected images, archives, empty, too large,
unreadable files and files that are no image, in Japanese and English, the
tool's verdict before a file's first bytes or size (an archive's signature,
a DIM header's text, an XDF image's size), no run where the corrected image
would pass the largest size of its format, the summary in a live region
with the focus, the same file chosen again after it changed, the layout at
375 px (the disk list's scroll bar true to its end), two images in one
visit. In Chromium and WebKit also the whole flow from the keyboard; in
Chromium the progress bar,
the language from the browser's preferences, the layout at phone width and
200 % zoom, both colour schemes, screenshots, and no network request at all.
The page's speed is speed_test.py's.

  browser_test.py --page PAGE --native DIR --fixtures DIR --cases FILE --out DIR
                  [--engines chromium,webkit,firefox]

WebKit runs under xvfb-run (started here when there is no display), Firefox
headless over WebDriver BiDi.
"""

import argparse
import asyncio
import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

from selenium import webdriver
from selenium.common.exceptions import InvalidArgumentException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

ARGS = None
TIMEOUT = 60

CHROMIUM_FLAGS = [
    "--headless",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-default-apps",
    "--disable-domain-reliability",
    "--disable-client-side-phishing-detection",
    "--disable-dev-shm-usage",  # containers often have a small /dev/shm
    "--window-size=1000,1000",
]
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"

# Firefox's profile: downloads saved without a question, and nothing that
# reaches out to the network by itself.
FIREFOX_PREFS = {
    "browser.download.folderList": 2,
    "browser.download.useDownloadDir": True,
    "browser.download.always_ask_before_handling_new_types": False,
    "browser.download.start_downloads_in_tmp_dir": False,
    "browser.download.alwaysOpenPanel": False,
    "browser.helperApps.neverAsk.saveToDisk": "application/octet-stream",
    "intl.accept_languages": "en",
    "app.update.disabledForTesting": True,
    "datareporting.policy.dataSubmissionEnabled": False,
    "toolkit.telemetry.enabled": False,
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
    "browser.safebrowsing.malware.enabled": False,
    "browser.safebrowsing.phishing.enabled": False,
    "extensions.update.enabled": False,
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage_override.mstone": "ignore",
}

# Texts that matter, written out here as a player reads them.
TEXTS = {
    "en": {
        "heading": "Correct the characters' status data in a disk image",
        "run": "Correct the image",
        "success": "The image is corrected. Save the new file below; your own file stays as it was.",
        "save": "Save three-disks.NEW.d88 (13,904 bytes)",
        "disks": [["Disk 1: ゲーム 1? (2D)", "no status data", "-i 0"],
                  ["Disk 2: ゲームディスク 2 (2D)", "can be corrected", "-i 1"],
                  ["Disk 3: DATA 3 (2DD)", "no status data", "-i 2"]],
        "chosen": "Disk 2 can be corrected, so it is chosen for you: press “Correct the image”.",
        "chosen by player": "Disk 2 can be corrected: press “Correct the image”.",
        "no status beside": "This disk holds no status data. Disk 2 can be corrected.",
        "choose other": "Choose disk 2",
        "read sector": "This disk of the image does not hold the status data: it is probably "
                       "another disk of the game.",
        "corrected": "This image is corrected already. There is nothing to do: use it as it is.",
        "corrected disk": "Disk 2 is corrected already: there is nothing to do for it.",
        "corrected beside": "Disk 1 is corrected already: there is nothing to do for it. "
                            "Disk 2 can be corrected.",
        "empty": "This file is empty (0 bytes), so it holds no disk image. Choose the image "
                 "file itself.",
        "archive": "This file is a ZIP archive, not a disk image. Extract the disk image from it "
                   "first, then choose the extracted disk image (D88, XDF, HDM or DIM).",
        "not image": "This file is not a disk image, or it is damaged: brovik cannot read it as a "
                     "D88 image, and its size matches none of the XDF image sizes. Check that you "
                     "chose the image file itself.",
        "no game file": "This XDF image has no game file newgame.x, so it is not the game's disk "
                        "with the status data. Try another disk of the game.",
        "too large": "big.d88 is larger than this page can take in a browser (512 MB at most). "
                     "A disk image of the game is far smaller: check that you chose the right "
                     "file. For a file this large, use the command-line tools.",
        "read failed": "game.d88 has changed, moved or gone since it was chosen, so the page "
                       "does not use it: choose it again.",
        "dim other disk": "This file is a DIM image of a 2HC disk: it holds another kind of disk "
                          "than the game's, which tesmar cannot read. Check that you chose the "
                          "image of the game's disk.",
        "dim damaged": "This file begins as a DIM image, but the rest of it does not match its "
                       "header: it is damaged. Make a fresh image of the disk and try that.",
        "too large output": "The corrected image would be too large: it would pass the largest "
                            "size a D88 file can have, so it cannot be made.",
        "lines": "What the tool printed",
    },
    "ja": {
        "heading": "ディスクイメージのステータスデータを修正する",
        "run": "イメージを修正する",
        "success": "イメージを修正しました。下のリンクから新しいファイルを保存してください。"
                   "元のファイルは変更されていません。",
        "save": "three-disks.NEW.d88 を保存（13,904 バイト）",
        "disks": [["ディスク1：ゲーム 1?（2D）", "ステータスデータなし", "-i 0"],
                  ["ディスク2：ゲームディスク 2（2D）", "修正可能", "-i 1"],
                  ["ディスク3：DATA 3（2DD）", "ステータスデータなし", "-i 2"]],
        "chosen": "修正できるディスク2を選択しました。「イメージを修正する」を押してください。",
        "chosen by player": "ディスク2は修正できます。「イメージを修正する」を押してください。",
        "no status beside": "このディスクにはステータスデータがありません。ディスク2は修正できます。",
        "choose other": "ディスク2を選択",
        "read sector": "イメージのこのディスクにはステータスデータがありません。ゲームの別のディスクと"
                       "思われます。",
        "corrected": "このイメージは修正済みです。このまま使えるので、何もする必要はありません。",
        "corrected disk": "ディスク2は修正済みです。このディスクには何もする必要はありません。",
        "corrected beside": "ディスク1は修正済みです。このディスクには何もする必要はありません。"
                            "ディスク2は修正できます。",
        "empty": "このファイルは空（0 バイト）で、ディスクイメージが入っていません。イメージの"
                 "ファイルそのものを選択してください。",
        "archive": "このファイルは ZIP 形式のアーカイブで、ディスクイメージではありません。"
                   "先に中のディスクイメージを展開してから、展開したディスクイメージ（D88、XDF、"
                   "HDM または DIM）を選択してください。",
        "not image": "このファイルはディスクイメージではないか、破損しています。brovik では D88 "
                     "イメージとして読み込めず、サイズもどの XDF イメージとも一致しません。"
                     "選択したファイルが正しいか確認してください。",
        "no game file": "この XDF イメージにはゲームファイル newgame.x がありません。ステータス"
                        "データの入ったゲームのディスクではないので、ゲームの別のディスクで"
                        "お試しください。",
        "too large": "big.d88 は大きすぎて、ブラウザーのこのページでは扱えません（512 MB まで）。"
                     "ゲームのディスクイメージはずっと小さいので、選択したファイルが正しいか確認"
                     "してください。これほど大きなファイルには、コマンドラインのツールを"
                     "お使いください。",
        "read failed": "game.d88 は選択した後で変更、移動または削除されたため、使いません。"
                       "もう一度選択してください。",
        "dim other disk": "このファイルは 2HC ディスクの DIM イメージです。ゲームのディスクとは"
                          "別の種類のディスクが入っているため、tesmar では読み込めません。"
                          "ゲームのディスクのイメージを選択したか確認してください。",
        "dim damaged": "このファイルは DIM イメージとして始まっていますが、残りの部分がヘッダーと"
                       "一致しないため、破損しているようです。ディスクからイメージを作り直して、"
                       "そちらでお試しください。",
        "too large output": "修正したイメージは大きすぎます。D88 ファイルの最大サイズを超えるため、"
                            "作ることができません。",
        "lines": "ツールの出力",
    },
}

# The largest file the page takes, in bytes.
LARGEST_FILE = 512 * 1024 * 1024

# Keeps what the page writes to its console, for a failed test to show.
KEEP_CONSOLE = """
window.consoleLines = [];
for (const kind of ["error", "warn"]) {
  const write = console[kind].bind(console);
  console[kind] = (...parts) => {
    window.consoleLines.push(kind + ": " + parts.map(String).join(" "));
    write(...parts);
  };
}"""

# What the page shows, read in one go.
READ_PAGE = """
const $ = (id) => document.getElementById(id);
const shown = (id) => { const e = $(id); return !!e && !e.hidden && e.getClientRects().length > 0; };
const lines = (list) => [...list.querySelectorAll("li")].map((li) => {
  const note = li.querySelector(".explanation");
  return [li.querySelector("code").textContent, note ? note.textContent : null];
});
const checked = document.querySelector("input[name=disk]:checked");
return {
  lang: document.documentElement.lang,
  heading: document.querySelector("h1").textContent,
  fileInfo: $("file-info").textContent,
  run: $("run-button").textContent,
  runShown: shown("run-button"),
  runDisabled: $("run-button").disabled,
  settings: shown("settings"),
  busy: $("busy").textContent,
  verdict: $("verdict-text").textContent,
  verdictTone: $("verdict").className,
  verdictRole: $("verdict").getAttribute("role"),
  otherDisk: shown("other-disk-button") ? $("other-disk-button").textContent : null,
  toolChoice: shown("tool-choice"),
  diskChoice: shown("disk-choice"),
  disks: [...document.querySelectorAll("#disk-list label")].map((label) =>
    [...label.children].map((part) => part.textContent)),
  disk: checked ? checked.value : null,
  tesmar: $("tool-tesmar").checked,
  reason: shown("tool-reason") ? $("tool-reason").textContent : null,
  checkShown: shown("check-details"),
  checkSummary: $("check-summary").textContent,
  checkLines: shown("check-details") ? lines($("check-lines")) : null,
  result: shown("result"),
  summary: $("summary").textContent,
  summaryTone: $("summary").className,
  summaryRole: $("summary").getAttribute("role"),
  focused: document.activeElement ? document.activeElement.id : "",
  lines: shown("run-details") ? lines($("lines")) : [],
  linesHeading: document.querySelector("#run-details summary").textContent,
  download: shown("download-row") ? $("download-link").textContent : null,
  downloadName: $("download-link").getAttribute("download"),
  progressShown: shown("progress-row"),
};
"""

# At the page's width now: each disk's state whole on one line inside the
# list, no sideways scroll, and no Japanese word broken across two lines
# (words as the engine's own Intl.Segmenter finds them).
READ_LAYOUT = """
const states = [...document.querySelectorAll("#disk-list .disk-state")].map((state) => {
  const box = state.closest("#disk-list").getBoundingClientRect();
  const rects = state.getClientRects();
  const rect = state.getBoundingClientRect();
  return [state.textContent, rects.length, rect.left >= box.left - 0.5 && rect.right <= box.right + 0.5
          && state.scrollWidth <= state.clientWidth + 1];
});
const broken = [];
const segmenter = new Intl.Segmenter("ja", { granularity: "word" });
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
  const parent = node.parentElement;
  if (parent.closest("script, code, [hidden]") || parent.getClientRects().length === 0) continue;
  for (const { segment, index, isWordLike } of segmenter.segment(node.data)) {
    if (!isWordLike || segment.length < 2 || !/^[\u3040-\u30ff\u4e00-\u9fff]+$/.test(segment)) continue;
    const range = document.createRange();
    range.setStart(node, index);
    range.setEnd(node, index + segment.length);
    const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0)
                         .map((r) => Math.round(r.top)));
    if (tops.size > 1) broken.push(segment);
  }
}
const body = document.body;
return { states, broken,
         sideways: document.documentElement.scrollWidth > window.innerWidth
                   || body.scrollWidth > body.clientWidth };
"""

# The disk list scrolled to its end in one jump, as the scroll bar dragged
# there: whether its last disk is in view a few frames later, that is,
# whether the scroll bar ends where the list does.
LAST_DISK_IN_VIEW = """
const list = document.getElementById("disk-list");
list.scrollTop = list.scrollHeight;
return new Promise((done) => setTimeout(() => {
  const box = list.getBoundingClientRect();
  const last = list.lastElementChild.getBoundingClientRect();
  done(last.top >= box.top - 0.5 && last.bottom <= box.bottom + 0.5);
}, 300));
"""


def path_argument(name):
    return "./" + name if name.startswith("-") else name


def dim_parts(source):
    """The parts the fixture maker writes beside a DIM image that holds the
    XDF image of its disk (as harness.js reads them): that image, which the
    tools are given for the DIM, and, when every track is stored, the DIM's
    bytes before and after it; None for another file."""
    def part(suffix):
        if not os.path.exists(source + suffix):
            return None
        with open(source + suffix, "rb") as f:
            return f.read()
    xdf = part(".xdf")
    return None if xdf is None else {"xdf": xdf, "head": part(".head"), "tail": part(".tail")}


def run_native(case, name, data, dim=None):
    """The command-line tool on `data` saved as `name`, naming its output
    itself: (stdout bytes, exit status, output name, output bytes). With
    `dim` (dim_parts), on the DIM's XDF image instead, its output put
    between the DIM's head and tail (none without them)."""
    if dim is not None:
        stdout, status, output_name, output = run_native(case, name, dim["xdf"])
        wraps = output is not None and dim["head"] is not None
        return stdout, status, output_name, dim["head"] + output + dim["tail"] if wraps else None
    folder = tempfile.mkdtemp(prefix="web-native-")
    try:
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        command = [os.path.join(ARGS.native, "tools", case["tool"])]
        if case["tool"] == "brovik":
            command += ["-i", str(case.get("disk", 0))]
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


def decode_lines(stdout):
    """The tool's lines as Python decodes them, UTF-8 else Shift JIS; None
    for a line that is neither (Python's codec and the browsers' differ
    there)."""
    parts = stdout.split(b"\n")
    if parts and parts[-1] == b"":
        parts.pop()
    lines = []
    for part in parts:
        for codec in ("utf-8", "shift_jis"):
            try:
                lines.append(part.decode(codec))
                break
            except UnicodeDecodeError:
                continue
        else:
            lines.append(None)
    return lines


def case_title(case):
    parts = [case["tool"], case.get("name", case["file"])]
    if case["tool"] == "brovik":
        parts.append("disk %d" % case["disk"])
    if case.get("corrected"):
        parts.append("corrected already")
    return " ".join(parts)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# ---- the engines -----------------------------------------------------------


class SeleniumBrowser:
    """Chromium or WebKit through selenium."""

    def __init__(self, name, work):
        self.name = name
        self.work = work
        if name == "chromium":
            self.downloads = os.path.join(work, "downloads")
            os.makedirs(self.downloads)
            options = webdriver.ChromeOptions()
            options.binary_location = "/usr/bin/chromium"
            for flag in CHROMIUM_FLAGS:
                options.add_argument(flag)
            options.add_argument("--user-data-dir=" + os.path.join(work, "profile"))
            if os.geteuid() == 0:
                options.add_argument("--no-sandbox")
            options.add_experimental_option("prefs", {"intl.accept_languages": "en"})
            options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
            self.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"),
                                           options=options)
            self.driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                                        {"behavior": "allow", "downloadPath": self.downloads})
        else:
            # WebKit saves downloads into the home folder.
            self.downloads = os.path.join(work, "home")
            os.makedirs(self.downloads)
            home = os.environ.get("HOME")
            os.environ["HOME"] = self.downloads
            try:
                options = webdriver.WebKitGTKOptions()
                options.binary_location = MINIBROWSER
                options.add_argument("--automation")
                self.driver = webdriver.WebKitGTK(executable_path="/usr/bin/WebKitWebDriver",
                                                  options=options)
            finally:
                if home is None:
                    del os.environ["HOME"]
                else:
                    os.environ["HOME"] = home

    def open(self, url):
        self.driver.get(url)

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def set_file(self, element_id, path):
        # WebKit's driver now and then refuses, with no message, a file that
        # it takes on the next try (once in about 400 here).
        for attempt in (1, 2):
            try:
                self.driver.find_element(By.ID, element_id).send_keys(path)
                return
            except InvalidArgumentException:
                if self.name != "webkit" or attempt == 2:
                    raise
                time.sleep(0.1)

    def click(self, element_id):
        """A click of the person's own, which a download needs."""
        self.driver.find_element(By.ID, element_id).click()

    def come_to(self, element_id):
        """The person comes to the element: here by its taking the focus, as
        from the keyboard (a pointer moved by this driver hangs now and
        then in WebKit)."""
        self.js("document.getElementById(arguments[0]).focus()", element_id)

    def press(self, key):
        ActionChains(self.driver).send_keys(key).perform()

    def set_width(self, width):
        """The width of the page's viewport; None for the usual one."""
        if self.name == "chromium":
            if width is None:
                self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
            else:
                self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                    "width": width, "height": 800, "deviceScaleFactor": 1, "mobile": True})
        elif width is None:
            self.driver.set_window_size(1000, 1000)
        else:
            frame = self.js("return window.outerWidth - window.innerWidth")
            self.driver.set_window_size(width + frame, 800)

    def quit(self):
        self.driver.quit()


class FirefoxBrowser:
    """Firefox over WebDriver BiDi, the protocol it speaks itself."""

    name = "firefox"

    def __init__(self, work):
        import websockets  # Debian's python3-websockets

        self.work = work
        self.downloads = os.path.join(work, "downloads")
        profile = os.path.join(work, "profile")
        os.makedirs(self.downloads)
        os.makedirs(profile)
        prefs = dict(FIREFOX_PREFS, **{"browser.download.dir": self.downloads})
        with open(os.path.join(profile, "user.js"), "w", encoding="utf-8") as f:
            for key, value in prefs.items():
                f.write("user_pref(%s, %s);\n" % (json.dumps(key), json.dumps(value)))
        port = free_port()
        env = dict(os.environ, HOME=profile, MOZ_CRASHREPORTER_DISABLE="1")
        self.process = subprocess.Popen(
            ["firefox-esr", "--headless", "--remote-debugging-port", str(port), "--profile",
             profile, "--no-remote", "about:blank"],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        self.loop = asyncio.new_event_loop()
        self.number = 0
        deadline = time.monotonic() + TIMEOUT

        async def connect():
            return await websockets.connect("ws://127.0.0.1:%d/session" % port, max_size=None)

        while True:
            try:
                self.socket = self.loop.run_until_complete(connect())
                break
            except (OSError, asyncio.TimeoutError, websockets.exceptions.WebSocketException):
                if time.monotonic() > deadline or self.process.poll() is not None:
                    raise
                time.sleep(0.2)
        self.command("session.new", {"capabilities": {}})
        tree = self.command("browsingContext.getTree", {})
        self.context = tree["contexts"][0]["context"]

    def command(self, method, params):
        self.number += 1
        number = self.number

        async def exchange():
            await self.socket.send(json.dumps({"id": number, "method": method, "params": params}))
            while True:
                message = json.loads(await self.socket.recv())
                if message.get("id") == number:
                    return message

        message = self.loop.run_until_complete(asyncio.wait_for(exchange(), TIMEOUT))
        if message.get("type") == "error":
            raise RuntimeError("%s: %s" % (method, message.get("message", message)))
        return message["result"]

    def open(self, url):
        self.command("browsingContext.navigate",
                     {"context": self.context, "url": url, "wait": "complete"})

    @classmethod
    def plain(cls, remote):
        kind = remote["type"]
        if kind in ("string", "number", "boolean"):
            return remote["value"]
        if kind in ("null", "undefined"):
            return None
        if kind == "array":
            return [cls.plain(item) for item in remote["value"]]
        if kind == "object":
            return {key: cls.plain(value) for key, value in remote["value"]}
        return remote

    def js(self, script, *args):
        values = [{"type": "string", "value": a} if isinstance(a, str) else
                  {"type": "number", "value": a} for a in args]
        result = self.command("script.callFunction", {
            "functionDeclaration": "function () {\n%s\n}" % script,
            "arguments": values, "target": {"context": self.context},
            "awaitPromise": True, "serializationOptions": {"maxObjectDepth": 5}})
        if result.get("type") == "exception":
            raise RuntimeError(result["exceptionDetails"]["text"])
        return self.plain(result["result"])

    def set_file(self, element_id, path):
        element = self.command("script.evaluate", {
            "expression": "document.getElementById(%s)" % json.dumps(element_id),
            "target": {"context": self.context}, "awaitPromise": False})["result"]
        self.command("input.setFiles", {"context": self.context,
                                        "element": {"sharedId": element["sharedId"]},
                                        "files": [path]})

    def click(self, element_id):
        self.js("document.getElementById(arguments[0]).click()", element_id)

    def come_to(self, element_id):
        """The person comes to the element: the mouse moved over its middle,
        the page scrolled to it first (headless, Firefox's window takes no
        focus from a script)."""
        element = self.command("script.evaluate", {
            "expression": "(() => { const e = document.getElementById(%s);"
                          " e.scrollIntoView({ block: 'center' }); return e; })()"
                          % json.dumps(element_id),
            "target": {"context": self.context}, "awaitPromise": False})["result"]
        move = {"type": "pointerMove", "x": 0, "y": 0,
                "origin": {"type": "element", "element": {"sharedId": element["sharedId"]}}}
        self.command("input.performActions", {"context": self.context, "actions": [
            {"type": "pointer", "id": "mouse", "actions": [move]}]})

    def set_width(self, width):
        viewport = None if width is None else {"width": width, "height": 800}
        self.command("browsingContext.setViewport", {"context": self.context, "viewport": viewport})

    def quit(self):
        try:
            self.command("session.end", {})
        finally:
            self.loop.run_until_complete(self.socket.close())
            self.process.terminate()
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def start_browser(name, work):
    return FirefoxBrowser(work) if name == "firefox" else SeleniumBrowser(name, work)


# ---- what every engine runs ------------------------------------------------


class EngineCases:
    """Tests run in each engine; `engine` names it in the subclass."""

    engine = None
    browser = None

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="web-%s-" % cls.engine)
        cls.browser = start_browser(cls.engine, cls.work)
        cls.page_url = "file://" + os.path.abspath(ARGS.page)
        os.makedirs(ARGS.out, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        shutil.rmtree(cls.work, ignore_errors=True)

    def run(self, result=None):
        """A failed test shows what the page last wrote to its console."""
        failed = len(result.failures) + len(result.errors) if result else 0
        super().run(result)
        if result is None or len(result.failures) + len(result.errors) == failed:
            return
        try:
            lines = self.browser.js("return window.consoleLines || []")
        except Exception as error:  # the browser may be what failed
            lines = ["(none read: %s)" % error]
        print("\n%s, %s: the page's console: %s" % (self.engine, self.id(), lines), file=sys.stderr)

    # ---- the page's controls -------------------------------------------

    def open_page(self):
        self.browser.open(self.page_url)
        self.wait_for(lambda: self.browser.js("return document.readyState") == "complete")
        self.browser.js(KEEP_CONSOLE)

    def wait_for(self, condition, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            value = condition()
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting in %s" % self.engine)
            time.sleep(0.02)

    def read_page(self):
        return self.browser.js(READ_PAGE)

    def idle(self):
        return self.browser.js("return document.getElementById('busy').textContent === ''")

    def staged(self, case):
        """The case's input as a file named as the page should see it: its
        path, bytes and DIM parts (dim_parts)."""
        source = os.path.join(ARGS.fixtures, case["file"])
        name = case.get("name", os.path.basename(source))
        with open(source, "rb") as f:
            data = f.read()
        dim = dim_parts(source)
        if case.get("corrected") and dim is not None:
            stdout, status, name, image = run_native(case, name, dim["xdf"])
            self.assertEqual(status, 0, stdout)
            dim = dict(dim, xdf=image)
            data = dim["head"] + image + dim["tail"]
        elif case.get("corrected"):
            stdout, status, name, data = run_native(case, name, data)
            self.assertEqual(status, 0, stdout)
        folder = tempfile.mkdtemp(dir=self.work)
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        return path, data, dim

    def choose_file(self, path):
        self.browser.set_file("file-input", path)
        self.wait_for(lambda: self.read_page()["settings"] and self.idle())

    def set_tool(self, tool):
        """Chooses the tool, as the player does with a click on its label."""
        self.browser.js("document.querySelector('label[for=tool-' + arguments[0] + ']').click()",
                        tool)
        self.wait_for(self.idle)

    def set_disk(self, disk):
        self.browser.js("document.getElementById('disk-' + arguments[0]).click()", str(disk))

    def set_language(self, language):
        self.browser.js("document.getElementById('language-' + arguments[0]).click()", language)

    def set_width(self, width):
        """The page's width: its viewport's where the engine takes it, else
        its root element's (the style sizes nothing by the viewport)."""
        self.browser.set_width(width)
        if width is None:
            self.browser.js("document.documentElement.style.width = ''")
            return
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            if self.browser.js("return window.innerWidth") == width:
                return
            time.sleep(0.1)
        self.browser.set_width(None)
        self.browser.js("document.documentElement.style.width = arguments[0]", "%dpx" % width)

    def run_tool(self):
        self.browser.js("document.getElementById('run-button').click()")
        self.wait_for(lambda: self.read_page()["result"] and self.idle())
        # The summary takes the focus in the frame after the run.
        self.wait_for(lambda: self.read_page()["focused"] == "summary")

    def download(self):
        """Follows the download link: name and bytes."""
        folder = self.browser.downloads
        before = set(os.listdir(folder))
        for name in before:
            if os.path.isfile(os.path.join(folder, name)):
                os.remove(os.path.join(folder, name))  # a download of the same name may replace it
        before = set(os.listdir(folder))
        self.browser.click("download-link")

        partial = (".crdownload", ".part", ".download")

        def finished():
            # Firefox puts an empty file of the final name in place first
            # and writes the bytes beside it, under ".part": the download is
            # done when no partial file is left and the file has its bytes.
            names = set(os.listdir(folder)) - before
            if any(n.endswith(partial) for n in names):
                return False
            # No image the tools write is empty.
            new = [n for n in names if os.path.isfile(os.path.join(folder, n))
                   and os.path.getsize(os.path.join(folder, n)) > 0]
            return new[0] if new else False

        name = self.wait_for(finished)
        path = os.path.join(folder, name)
        # The file is complete when its size stops changing.
        size = -1
        while size != os.path.getsize(path):
            size = os.path.getsize(path)
            time.sleep(0.1)
        with open(path, "rb") as f:
            data = f.read()
        os.remove(path)
        return name, data

    def check_lines(self, shown, stdout, case=None):
        """The lines shown against the tool's, decoded here, and against
        the case's own when it writes them out."""
        expected = decode_lines(stdout)
        self.assertEqual(len(shown), len(expected), shown)
        for line, native in zip(shown, expected):
            if native is not None:
                self.assertEqual(line, native)
        if case and "lines" in case:
            self.assertEqual(shown, case["lines"])

    def check_download(self, tool, disk, path, data):
        """The link's name and bytes are the tool's own."""
        name, downloaded = self.download()
        _, _, output_name, output = run_native({"tool": tool, "disk": disk},
                                               os.path.basename(path), data)
        self.assertEqual(name, output_name)
        self.assertTrue(downloaded == output, "downloaded bytes differ from the tool's")

    def check_case(self, case, path, data, dim):
        """Runs one case through the page, the file already chosen: the
        button is there exactly where the tool reaches its write, and the
        lines shown, before the run or after it, are the tool's."""
        self.set_tool(case["tool"])
        if case["tool"] == "brovik" and self.read_page()["disks"]:
            self.set_disk(case["disk"])
        stdout, status, output_name, output = run_native(case, os.path.basename(path), data, dim)
        page = self.read_page()
        self.assertTrue(page["verdict"], "the page says nothing of the file")
        if status == 0:
            self.assertTrue(page["runShown"], "no button for a run that corrects: %s" % page)
        if case.get("fails"):
            self.assertNotEqual(status, 0)
        if "refused_lines" in case:
            # The tool's run fails at the write; the page offers none.
            self.assertNotEqual(status, 0)
            self.assertEqual(decode_lines(stdout), case["lines"])
            self.assertFalse(page["runShown"] or page["result"])
            self.assertEqual([line for line, _ in page["checkLines"] or []],
                             case["refused_lines"])
            return
        if not page["runShown"]:
            self.assertNotEqual(status, 0, "no button for a run that corrects")
            self.assertFalse(page["result"])
            self.assertIsNone(page["download"])
            shown = [line for line, _ in page["checkLines"] or []]
            self.check_lines(shown, stdout, case)
            if "expect" in case:
                self.assertIn(case["expect"], shown)
            for line, note in page["checkLines"] or []:
                self.assertTrue(note, "no explanation beside '%s'" % line)
            return
        self.run_tool()
        page = self.read_page()
        shown = [line for line, _ in page["lines"]]
        self.check_lines(shown, stdout, case)
        if "expect" in case:
            self.assertIn(case["expect"], shown)
        if status == 0:
            self.assertEqual(page["lines"][-1], ["completed!", None])
            self.assertEqual(page["summaryTone"], "good")
            name, downloaded = self.download()
            self.assertEqual(name, output_name)
            self.assertTrue(downloaded == output, "downloaded bytes differ from the tool's")
        else:
            for line, note in page["lines"]:
                self.assertTrue(note, "no explanation beside '%s'" % line)
            self.assertIsNone(page["download"])
            self.assertIsNone(page["downloadName"])
            self.assertNotIn("exit status", page["summary"])

    # ---- the tests -----------------------------------------------------

    def test_cases(self):
        """Every case: the button where the run corrects, the lines and
        bytes of the tool."""
        with open(ARGS.cases, encoding="utf-8") as f:
            cases = json.load(f)["cases"]
        for case in cases:
            with self.subTest(case_title(case)):
                self.open_page()
                path, data, dim = self.staged(case)
                self.choose_file(path)
                listed = self.read_page()["disks"]
                if case["tool"] == "brovik" and listed and case["disk"] >= len(listed):
                    continue  # a disk the image does not list cannot be chosen
                self.check_case(case, path, data, dim)

    def test_three_disks_in_both_languages(self):
        """The disks counted from 1 with the tool's option beside, the one
        the run corrects chosen; another disk named with one click to
        choose it; the run's summary in a live region, with the focus; the
        texts in Japanese and in English, the switch keeping the file and
        the result."""
        self.open_page()
        path = os.path.join(ARGS.fixtures, "three-disks.d88")
        with open(path, "rb") as f:
            data = f.read()
        self.set_language("ja")
        self.choose_file(path)
        page = self.read_page()
        self.assertEqual((page["lang"], page["disk"], page["runShown"]), ("ja", "1", True))
        for language in ("en", "ja"):
            self.set_language(language)
            page = self.read_page()
            texts = TEXTS[language]
            self.assertEqual(page["lang"], language)
            self.assertEqual(page["heading"], texts["heading"])
            self.assertEqual(page["run"], texts["run"])
            self.assertEqual(page["disks"], texts["disks"])
            self.assertEqual((page["verdict"], page["verdictTone"]), (texts["chosen"], "ready"))
            self.assertEqual(page["verdictRole"], "status")
        self.set_disk(0)
        for language in ("ja", "en"):
            self.set_language(language)
            page = self.read_page()
            texts = TEXTS[language]
            self.assertEqual(page["verdict"], texts["no status beside"])
            self.assertEqual(page["otherDisk"], texts["choose other"])
            self.assertFalse(page["runShown"])
            self.assertIn("brovik -i 0", page["checkSummary"])
            self.assertEqual(page["checkLines"],
                             [["ERROR: read sector 02/00/04", texts["read sector"]],
                              ["ERROR: modify status data", page["checkLines"][1][1]]])
        self.browser.click("other-disk-button")
        page = self.read_page()
        self.assertEqual((page["disk"], page["runShown"], page["otherDisk"]), ("1", True, None))
        self.assertEqual(page["verdict"], TEXTS["en"]["chosen by player"])
        self.run_tool()
        for language in ("en", "ja"):
            self.set_language(language)
            page = self.read_page()
            texts = TEXTS[language]
            self.assertEqual((page["summary"], page["summaryTone"]), (texts["success"], "good"))
            self.assertEqual(page["summaryRole"], "status")
            self.assertEqual(page["focused"], "summary")
            self.assertEqual(page["download"], texts["save"])
            self.assertEqual(page["linesHeading"], texts["lines"])
            self.assertEqual(page["lines"], [["completed!", None]])
        self.check_download("brovik", 1, path, data)
        self.set_disk(2)
        self.assertFalse(self.read_page()["result"], "an old result stays shown")

    def test_corrected_before_the_run(self):
        """An image corrected already is good news before any run, in calm
        colours and with no button, in both languages, for each tool; a
        corrected disk beside one the run corrects names that one."""
        for case, verdict, disk in (
                ({"file": "samples/wyr-newworld.d88", "tool": "brovik", "disk": 0,
                  "corrected": True}, "corrected", "0"),
                ({"file": "samples/wyr-fenmoor.xdf", "tool": "tesmar", "corrected": True},
                 "corrected", None),
                ({"file": "three-disks.d88", "tool": "brovik", "disk": 1, "corrected": True},
                 "corrected disk", "1")):
            with self.subTest(case["file"]):
                self.open_page()
                path, _, _ = self.staged(case)
                self.choose_file(path)
                for language in ("ja", "en"):
                    self.set_language(language)
                    page = self.read_page()
                    self.assertEqual((page["verdict"], page["verdictTone"], page["disk"]),
                                     (TEXTS[language][verdict], "good", disk))
                    self.assertFalse(page["runShown"] or page["result"] or page["otherDisk"])
                weight = self.browser.js(
                    "return getComputedStyle(document.getElementById('verdict-text')).fontWeight")
                self.assertLess(int(weight), 600, "good news in bold")
        with self.subTest("a corrected disk beside one that can be corrected"):
            self.open_page()
            both = os.path.join(ARGS.fixtures, "corrected-beside.d88")
            with open(both, "rb") as f:
                data = f.read()
            self.choose_file(both)
            self.assertEqual((self.read_page()["disk"], self.read_page()["runShown"]), ("1", True))
            self.set_disk(0)
            for language in ("ja", "en"):
                self.set_language(language)
                page = self.read_page()
                self.assertEqual((page["verdict"], page["verdictTone"], page["otherDisk"]),
                                 (TEXTS[language]["corrected beside"], "good",
                                  TEXTS[language]["choose other"]))
                self.assertFalse(page["runShown"])
            self.browser.click("other-disk-button")
            self.run_tool()
            page = self.read_page()
            # The summary speaks of the run alone.
            self.assertEqual(page["summary"], TEXTS["en"]["success"])
            self.check_download("brovik", 1, both, data)

    def test_files_that_are_no_image(self):
        """An empty file, an archive, a file that is no disk image, an XDF
        image without the game file, a DIM image of another disk and a
        damaged one, a file too large and one the browser cannot read: a
        sentence or two in the page's language, no button, the tool's lines
        one click away where the tool has any."""
        folder = tempfile.mkdtemp(dir=self.work)
        archive = os.path.join(folder, "game.zip")
        # Of a method the browser cannot undo: the page takes a stored or
        # deflated one as it is.
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_BZIP2) as z:
            z.write(os.path.join(ARGS.fixtures, "samples", "wyr-newworld.d88"), "game.d88")
        big = os.path.join(folder, "big.d88")
        with open(big, "wb") as f:
            f.truncate(LARGEST_FILE + 1)
        for path, verdict, tool in ((os.path.join(ARGS.fixtures, "empty.d88"), "empty", "brovik"),
                                    (archive, "archive", "brovik"),
                                    (os.path.join(ARGS.fixtures, "garbage.bin"), "not image",
                                     "brovik"),
                                    (os.path.join(ARGS.fixtures, "no-newgame.xdf"), "no game file",
                                     "tesmar"),
                                    (os.path.join(ARGS.fixtures, "dim-2hc.dim"), "dim other disk",
                                     "tesmar"),
                                    (os.path.join(ARGS.fixtures, "dim-short.dim"), "dim damaged",
                                     "tesmar"),
                                    (big, "too large", None)):
            with self.subTest(os.path.basename(path)):
                self.open_page()
                self.choose_file(path)
                for language in ("en", "ja"):
                    self.set_language(language)
                    page = self.read_page()
                    self.assertEqual((page["verdict"], page["verdictTone"]),
                                     (TEXTS[language][verdict], "problem"))
                    self.assertFalse(page["runShown"] or page["result"])
                if tool is None:
                    self.assertFalse(page["checkShown"] or page["toolChoice"])
                    continue
                with open(path, "rb") as f:
                    stdout = run_native({"tool": tool}, os.path.basename(path), f.read())[0]
                self.check_lines([line for line, _ in page["checkLines"]], stdout)
        with self.subTest("a file the browser cannot read"):
            self.open_page()
            # The browser hands over the file's first bytes, then fails, as
            # when the file is moved or changed while it is read.
            self.browser.js("""
                const stream = Blob.prototype.stream;
                Blob.prototype.stream = function () {
                  const reader = stream.call(this).getReader();
                  let parts = 0;
                  return new ReadableStream({
                    async pull(controller) {
                      if (parts++ > 0) {
                        controller.error(new DOMException("not readable", "NotReadableError"));
                        return;
                      }
                      const { value } = await reader.read();
                      controller.enqueue(value);
                    },
                  });
                };""")
            path = os.path.join(folder, "game.d88")
            shutil.copy(os.path.join(ARGS.fixtures, "samples", "wyr-newworld.d88"), path)
            self.choose_file(path)
            for language in ("en", "ja"):
                self.set_language(language)
                page = self.read_page()
                self.assertEqual(page["verdict"], TEXTS[language]["read failed"])
                self.assertFalse(page["runShown"] or page["checkShown"])

    def test_the_tools_verdict_first(self):
        """A file that a tool corrects is that tool's image, whatever its
        first bytes or its size say: an archive's signature at its start, a
        DIM header's text, the size of an XDF image. The page suggests that
        tool and offers the run without a choice of the player's, and its
        download is the tool's."""
        for name, tool in (("zip-named.d88", "brovik"), ("zip-boot.xdf", "tesmar"),
                           ("dim-text.xdf", "tesmar"), ("xdf-sized.d88", "brovik")):
            with self.subTest(name):
                self.open_page()
                path = os.path.join(ARGS.fixtures, name)
                with open(path, "rb") as f:
                    data = f.read()
                self.choose_file(path)
                page = self.read_page()
                self.assertEqual(page["tesmar"], tool == "tesmar")
                self.assertEqual((page["verdictTone"], page["runShown"]), ("ready", True),
                                 page["verdict"])
                self.assertEqual(page["disk"], None if tool == "tesmar" else "0")
                self.run_tool()
                page = self.read_page()
                self.assertEqual((page["summary"], page["lines"]),
                                 (TEXTS["en"]["success"], [["completed!", None]]))
                self.check_download(tool, 0, path, data)
        with self.subTest("records that pass 2 GB once corrected"):
            self.open_page()
            self.choose_file(os.path.join(ARGS.fixtures, "shared-slots-2g.d88"))
            for language in ("en", "ja"):
                self.set_language(language)
                page = self.read_page()
                self.assertEqual((page["verdict"], page["verdictTone"], page["disk"]),
                                 (TEXTS[language]["too large output"], "problem", "0"))
                self.assertFalse(page["runShown"] or page["result"])

    def test_tool_follows_the_size(self):
        sizes = (1261568, 737280, 655360)
        for name in ("xdf-1232.xdf", "xdf-720k.xdf", "xdf-640k.xdf", "three-disks.d88",
                     "garbage.bin"):
            with self.subTest(name):
                self.open_page()
                path = os.path.join(ARGS.fixtures, name)
                self.choose_file(path)
                xdf = os.path.getsize(path) in sizes
                page = self.read_page()
                self.assertEqual(page["tesmar"], xdf)
                self.assertEqual(page["diskChoice"], not xdf and name != "garbage.bin")
                if name != "garbage.bin":
                    self.assertIn("tesmar" if xdf else "brovik", page["reason"])
                if name == "three-disks.d88":
                    # tesmar chosen for a D88 image: its own lines on the file.
                    self.set_tool("tesmar")
                    page = self.read_page()
                    self.assertTrue(page["tesmar"])
                    self.assertFalse(page["runShown"] or page["diskChoice"])
                    with open(path, "rb") as f:
                        stdout = run_native({"tool": "tesmar"}, name, f.read())[0]
                    self.check_lines([line for line, _ in page["checkLines"]], stdout)

    def test_same_file_chosen_again(self):
        """The same file, chosen again after it changed, is read anew: its
        verdict and its download are those of its new bytes."""
        with open(os.path.join(ARGS.fixtures, "samples", "wyr-newworld.d88"), "rb") as f:
            original = f.read()
        _, _, _, corrected = run_native({"tool": "brovik", "disk": 0}, "game.d88", original)
        folder = tempfile.mkdtemp(dir=self.work)
        path = os.path.join(folder, "game.d88")
        self.open_page()
        for data, verdict in ((original, "verdict_corrects"), (corrected, "corrected"),
                              (original, "verdict_corrects")):
            with open(path, "wb") as f:
                f.write(data)
            self.choose_file(path)
            page = self.read_page()
            if verdict == "corrected":
                self.assertEqual(page["verdict"], TEXTS["en"]["corrected"])
                self.assertFalse(page["runShown"])
            else:
                self.assertTrue(page["runShown"], page["verdict"])
        self.run_tool()
        self.check_download("brovik", 0, path, original)

    def test_narrow_screen(self):
        """At 375 px every disk's state shows whole, nothing scrolls
        sideways and no Japanese word breaks across lines."""
        self.open_page()
        self.set_width(375)
        try:
            for language in ("ja", "en"):
                self.set_language(language)
                for name, disk in (("three-disks.d88", 0), ("d88-64disks.d88", 5),
                                   ("empty.d88", None)):
                    with self.subTest(language + " " + name):
                        self.choose_file(os.path.join(ARGS.fixtures, name))
                        if disk is not None:
                            self.set_disk(disk)
                        layout = self.browser.js(READ_LAYOUT)
                        self.assertFalse(layout["sideways"], "the page scrolls sideways")
                        for state, parts, whole in layout["states"]:
                            self.assertEqual((parts, whole), (1, True), state)
                        self.assertEqual(layout["broken"], [])
                        if disk is not None:
                            # The player comes to the list first.
                            self.browser.come_to("disk-%d" % disk)
                            self.assertTrue(self.browser.js(LAST_DISK_IN_VIEW),
                                            "the list's end is not where its scroll bar ends")
                self.choose_file(os.path.join(ARGS.fixtures, "three-disks.d88"))
                self.run_tool()
                layout = self.browser.js(READ_LAYOUT)
                self.assertEqual((layout["broken"], layout["sideways"]), ([], False))
        finally:
            self.set_width(None)

    def test_two_images_in_one_visit(self):
        self.open_page()
        first = os.path.join(ARGS.fixtures, "samples", "wyr-newworld.d88")
        second = os.path.join(ARGS.fixtures, "samples", "wyr-fenmoor.xdf")
        for path, tool in ((first, "brovik"), (second, "tesmar"), (first, "brovik")):
            with open(path, "rb") as f:
                data = f.read()
            self.choose_file(path)
            self.assertFalse(self.read_page()["result"], "an old result stays shown")
            self.run_tool()
            self.assertEqual(self.read_page()["lines"], [["completed!", None]])
            self.check_download(tool, 0, path, data)
        # A file after a success offers nothing of the earlier run.
        self.choose_file(os.path.join(ARGS.fixtures, "empty.d88"))
        page = self.read_page()
        self.assertFalse(page["runShown"] or page["result"])
        self.assertIsNone(page["download"])

    def test_drop_a_file(self):
        """A file dropped on the page is taken as if chosen."""
        self.open_page()
        path = os.path.join(ARGS.fixtures, "samples", "wyr-fenmoor.xdf")
        with open(path, "rb") as f:
            data = f.read()
        self.browser.js("""
            const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
            const transfer = new DataTransfer();
            transfer.items.add(new File([bytes], arguments[1]));
            for (const type of ["dragover", "drop"]) {
              document.body.dispatchEvent(new DragEvent(type, {
                bubbles: true, cancelable: true, dataTransfer: transfer }));
            }""", base64.b64encode(data).decode(), os.path.basename(path))
        self.wait_for(lambda: self.read_page()["settings"] and self.idle())
        self.assertTrue(self.read_page()["tesmar"])
        self.run_tool()
        self.check_download("tesmar", 0, path, data)


# ---- Chromium alone: its DevTools protocol and real keys -------------------


class Keyboard:
    """The player's whole flow from the keyboard, in the engines selenium
    drives."""

    def focused_id(self):
        return self.browser.js("return document.activeElement ? document.activeElement.id : ''")

    def check_focus_visible(self):
        style = self.browser.js(
            "const s = getComputedStyle(document.activeElement);"
            "return [s.outlineStyle, parseFloat(s.outlineWidth)];")
        self.assertNotEqual(style[0], "none", self.focused_id())
        self.assertGreaterEqual(style[1], 2)

    def press(self, key):
        self.browser.press(key)

    def tab_to(self, element_id, most=6):
        for _ in range(most):
            self.press(Keys.TAB)
            if self.focused_id() == element_id:
                self.check_focus_visible()
                return
        self.fail("no Tab reaches %s" % element_id)

    def test_keyboard_only(self):
        """Switch the language, choose, switch the tool, choose a disk,
        correct and download, all with keys."""
        self.open_page()
        path = os.path.join(ARGS.fixtures, "three-disks.d88")
        with open(path, "rb") as f:
            data = f.read()
        self.tab_to("language-ja")
        self.press(Keys.ENTER)
        self.assertEqual(self.read_page()["lang"], "ja")
        self.tab_to("file-input")
        # The file chooser is the system's; the chosen path goes to the focused control.
        self.browser.set_file("file-input", path)
        self.wait_for(lambda: self.read_page()["settings"] and self.idle())
        self.tab_to("tool-brovik")
        self.press(Keys.ARROW_DOWN)
        self.wait_for(self.idle)
        self.assertTrue(self.read_page()["tesmar"])
        self.assertFalse(self.read_page()["diskChoice"])
        self.press(Keys.ARROW_UP)
        self.assertFalse(self.read_page()["tesmar"])
        # The disk chosen for the player takes the focus of the list.
        self.tab_to("disk-1")
        self.assertEqual(self.read_page()["disk"], "1")
        self.press(Keys.ARROW_UP)
        self.assertEqual(self.read_page()["disk"], "0")
        self.assertFalse(self.read_page()["runShown"])
        # The disk that can be corrected, named beside, is one key away.
        self.tab_to("other-disk-button")
        self.press(Keys.ENTER)
        self.assertEqual((self.read_page()["disk"], self.focused_id()), ("1", "run-button"))
        self.press(Keys.ENTER)
        self.wait_for(lambda: self.read_page()["result"] and self.idle())
        self.wait_for(lambda: self.focused_id() == "summary")
        self.assertEqual(self.read_page()["summary"], TEXTS["ja"]["success"])
        self.tab_to("download-link", most=2)
        for old_file in os.listdir(self.browser.downloads):
            if os.path.isfile(os.path.join(self.browser.downloads, old_file)):
                os.remove(os.path.join(self.browser.downloads, old_file))
        before = set(os.listdir(self.browser.downloads))
        self.press(Keys.ENTER)
        name = self.wait_for(lambda: [n for n in set(os.listdir(self.browser.downloads)) - before
                                      if not n.endswith((".crdownload", ".part"))
                                      and os.path.isfile(os.path.join(self.browser.downloads,
                                                                      n))])[0]
        time.sleep(0.2)
        with open(os.path.join(self.browser.downloads, name), "rb") as f:
            downloaded = f.read()
        os.remove(os.path.join(self.browser.downloads, name))
        _, _, output_name, output = run_native({"tool": "brovik", "disk": 1},
                                               "three-disks.d88", data)
        self.assertEqual(name, output_name)
        self.assertTrue(downloaded == output)



class ChromiumOnly:
    """Uses what only the Chromium session offers."""

    @property
    def driver(self):
        return self.browser.driver

    def test_language_follows_the_browser(self):
        """Japanese when the browser puts it before English, English when
        not; the switch then changes it."""
        for languages, expected in ((["ja", "en"], "ja"), (["en-US", "ja"], "en"),
                                    (["fr", "ja-JP"], "ja"), (["de"], "en")):
            with self.subTest(",".join(languages)):
                script = self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {
                    "source": "Object.defineProperty(Navigator.prototype, 'languages', "
                              "{ get: () => %s, configurable: true });" % json.dumps(languages)})
                try:
                    self.open_page()
                finally:
                    self.driver.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument",
                                                {"identifier": script["identifier"]})
                page = self.read_page()
                self.assertEqual((page["lang"], page["heading"]),
                                 (expected, TEXTS[expected]["heading"]))
                other = "en" if expected == "ja" else "ja"
                self.set_language(other)
                page = self.read_page()
                self.assertEqual((page["lang"], page["heading"]), (other, TEXTS[other]["heading"]))

    def check_fits(self, what):
        widths = self.driver.execute_script(
            "return [document.documentElement.scrollWidth, window.innerWidth];")
        self.assertLessEqual(widths[0], widths[1], what + ": the page scrolls sideways")

    def test_layout_and_labels(self):
        """Labels on every control; phone width and 200 % zoom need no
        sideways scroll, in both languages."""
        for width, scale, what in ((360, 1, "phone width"), (500, 2, "200 % zoom")):
            for language in ("ja", "en"):
                with self.subTest(what + " " + language):
                    self.open_page()
                    self.set_language(language)
                    self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                        "width": width, "height": 800, "deviceScaleFactor": scale,
                        "mobile": width < 400})
                    self.choose_file(os.path.join(ARGS.fixtures, "garbage.bin"))
                    self.check_fits(what)
                    self.choose_file(os.path.join(ARGS.fixtures, "three-disks.d88"))
                    self.set_disk(0)
                    self.check_fits(what)
                    self.set_disk(1)
                    self.run_tool()
                    self.check_fits(what)
                    self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
        unlabelled = self.driver.execute_script("""
            return [...document.querySelectorAll('input, select, button, a[href], progress')]
              .filter((e) => e.getClientRects().length > 0)
              .filter((e) => !(e.labels && e.labels.length) && !e.textContent.trim()
                             && !e.getAttribute('aria-label'))
              .map((e) => e.id);""")
        self.assertEqual(unlabelled, [])
        self.assertIn("stays on this computer", self.driver.find_element(By.ID, "privacy").text)
        self.assertRegex(self.driver.find_element(By.ID, "version").text, r"^\d+\.\d+\.\d+$")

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
        self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})
        self.assertGreater(colours["light"][0], 200)
        self.assertLess(colours["light"][1], 80)
        self.assertLess(colours["dark"][0], 60)
        self.assertGreater(colours["dark"][1], 180)

    def test_screenshots_after_success(self):
        """The page after a correction, in each language."""
        for language in ("en", "ja"):
            self.open_page()
            self.driver.set_window_size(900, 1000)
            self.set_language(language)
            self.choose_file(os.path.join(ARGS.fixtures, "samples", "wyr-newworld.d88"))
            self.run_tool()
            self.assertIsNotNone(self.read_page()["download"])
            self.driver.execute_script("document.activeElement.blur();")
            size = self.driver.execute_script(
                "return [document.documentElement.scrollWidth, "
                "document.documentElement.scrollHeight];")
            shot = self.driver.execute_cdp_cmd("Page.captureScreenshot", {
                "format": "png", "captureBeyondViewport": True,
                "clip": {"x": 0, "y": 0, "width": size[0], "height": size[1], "scale": 1}})
            with open(os.path.join(ARGS.out, "screenshot-%s.png" % language), "wb") as f:
                f.write(base64.b64decode(shot["data"]))
            self.driver.set_window_size(1000, 1000)

    def test_progress_of_a_long_run(self):
        """A run that lasts shows the bar after half a second, its value
        rising with the worker's reports, the button out of use until the
        end. The worker's messages reach the page one every 60 ms here, so
        that the run lasts whatever the machine."""
        slow = self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": """
            const RealWorker = Worker;
            window.Worker = class extends RealWorker {
              set onmessage(handler) {
                const queue = [];
                let timer = null;
                super.onmessage = (event) => {
                  queue.push(event);
                  if (timer === null) timer = setInterval(() => {
                    handler(queue.shift());
                    if (queue.length === 0) { clearInterval(timer); timer = null; }
                  }, 60);
                };
              }
            };"""})
        try:
            self.open_page()
        finally:
            self.driver.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument",
                                        {"identifier": slow["identifier"]})
        self.choose_file(os.path.join(ARGS.fixtures, "d88-64disks.d88"))
        samples = self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const $ = (id) => document.getElementById(id);
            const samples = [];
            const started = performance.now();
            const timer = setInterval(() => {
              const bar = $('progress');
              samples.push([performance.now() - started, !$('progress-row').hidden,
                            bar.hasAttribute('value') ? bar.value : null,
                            $('run-button').disabled,
                            $('busy').closest('[aria-busy="true"]') !== null]);
              if ($('busy').textContent === '') {
                clearInterval(timer);
                done(samples);
              }
            }, 20);
            $('run-button').click();""")
        shown = [s for s in samples if s[1]]
        self.assertGreater(samples[-1][0], 900, "the run did not last")
        self.assertTrue(shown, samples)
        self.assertGreaterEqual(shown[0][0], 450)
        self.assertFalse(any(s[1] for s in samples if s[0] < 400))
        values = [s[2] for s in shown]
        self.assertNotIn(None, values)
        self.assertEqual(values, sorted(values))
        self.assertGreater(values[-1], 0.9)
        steps = [b - a for a, b in zip(values, values[1:])]
        self.assertLessEqual(max(steps), 0.05, values)
        self.assertTrue(all(s[3] for s in samples[:-1]), "the button was usable during the run")
        # A screen reader holds back what changes inside a busy region: the busy line is in none.
        self.assertFalse(any(s[4] for s in samples), "the busy line sat in a busy region")
        self.assertFalse(samples[-1][1], "the bar stays after the run")
        self.assertIsNotNone(self.read_page()["download"])

    def test_zz_no_network_and_no_policy_violation(self):
        """Runs last: every request of the whole visit was the page itself,
        data: or blob:."""
        requests = []
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] in ("Network.requestWillBeSent", "Network.webSocketCreated"):
                params = message["params"]
                url = params.get("request", {}).get("url", params.get("url", ""))
                # The browser's own pages (its new tab page) are not the page's.
                if not params.get("documentURL", "").startswith(("chrome:", "chrome-untrusted:")):
                    requests.append(url)
        self.assertTrue(requests, "no requests logged at all")
        for url in requests:
            self.assertTrue(url == self.page_url or url.startswith(("data:", "blob:")), url)
        problems = [e["message"] for e in self.driver.get_log("browser")
                    if "Content Security Policy" in e["message"] or e["level"] == "SEVERE"]
        self.assertEqual(problems, [])


class Chromium(ChromiumOnly, Keyboard, EngineCases, unittest.TestCase):
    engine = "chromium"


class WebKit(Keyboard, EngineCases, unittest.TestCase):
    engine = "webkit"


# Headless Firefox never gives its window the focus (document.hasFocus() is
# false whatever is clicked), so keys there neither show focus nor press
# buttons; the keyboard flow runs in Chromium and WebKit.
class Firefox(EngineCases, unittest.TestCase):
    engine = "firefox"


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("--page", "--native", "--fixtures", "--cases", "--out"):
        parser.add_argument(name, required=True)
    parser.add_argument("--engines", default="chromium,webkit,firefox")
    ARGS, rest = parser.parse_known_args()
    for name in ("page", "native", "fixtures", "cases", "out"):
        setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    engines = ARGS.engines.split(",")
    # WebKit needs a display: the whole run goes under xvfb-run when none is there.
    if "webkit" in engines and not os.environ.get("DISPLAY") and not os.environ.get("IN_XVFB"):
        command = ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable] + sys.argv
        sys.exit(subprocess.call(command, env=dict(os.environ, IN_XVFB="1")))
    classes = {"chromium": Chromium, "webkit": WebKit, "firefox": Firefox}
    loader = unittest.TestLoader()
    suite = unittest.TestSuite(loader.loadTestsFromTestCase(classes[e]) for e in engines)
    result = unittest.TextTestRunner(verbosity=2).run(suite) if not rest else None
    if rest:
        unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
