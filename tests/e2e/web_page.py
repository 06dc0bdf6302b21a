"""The web folders as their users have them (build/web/tron and build/web/scancode, made
by kbisr_add_web): served by a plain `python3 -m http.server` on a port of its own, played
in headless Chromium with browser key events. Checked: the page loads nothing from another
origin; its title and the game's hint of its keys; scancode's screen drawn crisp at a whole
multiple of its frame, and its exit shown; the game's score file kept across a reload of the
page, downloadable, and on the program's drive again; the CTRL+ALT+DEL button ending the
game (exit status 2); the engine the one web/package-lock.json pins, its licence in the
folder."""

import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

from common import ROOT

sys.path.insert(0, str(ROOT / "tools"))
import cdp  # noqa: E402
import pc_web  # noqa: E402
import png  # noqa: E402

BUILD = Path(os.environ.get("KBISR_BUILD_DIR", ROOT / "build"))
WEB = BUILD / "web"
# Seconds for the page to start the engine and the program, and for a run,
# on a loaded 2-core machine (about 0.4 s and a few seconds here).
START_LIMIT = 60
RUN_LIMIT = 60
SHOTS = BUILD / "web-shots"     # the pictures the README shows come from here


def wait(cond, limit, what):
    """Poll cond() every 50 ms until it gives a true value (returned), for
    at most `limit` seconds; AssertionError naming `what` when it never did."""
    end = time.monotonic() + limit
    while True:
        v = cond()
        if v:
            return v
        if time.monotonic() > end:
            raise AssertionError(f"no {what} within {limit}s")
        time.sleep(0.05)


class Server:
    """python3 -m http.server on 127.0.0.1 at a free port, serving one folder."""

    def __init__(self, folder):
        self.proc = subprocess.Popen(
            [sys.executable, "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
             "--directory", str(folder)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            text=True)
        # "Serving HTTP on 127.0.0.1 port N (http://127.0.0.1:N/) ..."
        line = self.proc.stdout.readline()
        m = re.search(r"port (\d+)", line)
        if not m:
            self.stop()
            raise AssertionError(f"http.server said {line!r}")
        self.origin = f"http://127.0.0.1:{m.group(1)}"

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()


class Page:
    """One tab of a browser on a served folder."""

    def __init__(self, browser, url):
        self.tab = browser.page()
        for domain in ("Page", "Runtime", "Network"):
            self.tab.call(f"{domain}.enable")
        self.url = url
        self.keyboard = pc_web.Keyboard()
        self.held = set()
        self.load()

    def load(self):
        self.tab.call("Page.navigate", url=self.url)
        wait(lambda: self.state().get("state") == "running", START_LIMIT, "running program")

    def reload(self):
        self.tab.call("Page.reload", ignoreCache=True)
        # The old page's state may still answer until the new one has loaded.
        wait(lambda: self.tab.evaluate("document.readyState") == "complete"
             and self.state().get("state") == "running", START_LIMIT, "running program again")

    def state(self):
        v = self.tab.evaluate("JSON.stringify(window.kbisr || null)")
        return json.loads(v) if v and v != "null" else {}

    def ended(self):
        return wait(lambda: self.state().get("state") == "ended" and self.state(),
                    RUN_LIMIT, "end of the program")

    def text(self, element):
        return self.tab.evaluate(f"document.getElementById({json.dumps(element)}).textContent")

    def tap(self, *keys):
        for k in keys:
            self.tab.call_many([self.keyboard.event(True, k), self.keyboard.event(False, k)])
            time.sleep(0.05)    # a key at a time, as typed

    def send(self, down, key):
        (self.held.add if down else self.held.discard)(key)
        method, params = self.keyboard.event(down, key)
        self.tab.call(method, **params)

    def hold(self, keys, seconds):
        for k in keys:
            self.send(True, k)
        time.sleep(seconds)      # the hold itself: real time, as a player's
        for k in keys:
            self.send(False, k)

    def chord(self, *keys):
        for k in keys + tuple(reversed(keys)):
            self.send(k not in self.held, k)
            time.sleep(0.012)    # 12 ms apart, as fingers (the runner's chord)

    def click(self, element):
        x, y = self.tab.evaluate(
            f"(() => {{ const r = document.getElementById({json.dumps(element)})"
            ".getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()")
        for kind in ("mousePressed", "mouseReleased"):
            self.tab.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left",
                          clickCount=1)

    def read(self, path):
        return base64.b64decode(self.tab.evaluate(f"kbisrRead({json.dumps(path)})",
                                                  await_promise=True))

    def screenshot(self, path):
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.tab.call("Page.captureScreenshot",
                                                   format="png")["data"]))
        return png.read(path)

    def requests(self):
        return [e["params"]["request"]["url"] for e in self.tab.events("Network.requestWillBeSent")]


def needs_folder(name):
    if not (WEB / name / "kbisr.json").is_file():
        raise AssertionError(f"{WEB / name} is not built (cmake --build: target "
                             f"{name.upper()}-web; the engine: npm ci --prefix web)")


class WebPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.log = []
        cls.browser = cdp.Browser.start(cls.log.append, *pc_web.WINDOW)
        cls.tmp = Path(tempfile.mkdtemp(prefix="kbisr-webpage-"))

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def serve(self, name):
        needs_folder(name)
        # A copy: what the test does to it stays out of the build.
        folder = self.tmp / name
        if not folder.exists():
            shutil.copytree(WEB / name, folder)
        server = Server(folder)
        self.addCleanup(server.stop)
        return server

    def assert_one_origin(self, page, origin):
        urls = page.requests()
        self.assertTrue(urls)
        # The engine starts its worker from a blob of the page's own origin.
        others = [u for u in urls if not (u.startswith(origin + "/")
                                          or u.startswith(f"blob:{origin}/")
                                          or u.startswith("data:"))]
        self.assertEqual(others, [], "loaded from another origin")
        for needed in ("/index.html", "/engine/emulators.js", "/engine/wdosbox.wasm"):
            self.assertIn(origin + needed, urls)

    def test_the_engine_is_the_pinned_one_with_its_licence(self):
        lock = json.loads((ROOT / "web" / "package-lock.json").read_text())
        pinned = lock["packages"]["node_modules/emulators"]["version"]
        for name in ("scancode", "tron"):
            needs_folder(name)
            with self.subTest(name):
                made = json.loads((WEB / name / "kbisr.json").read_text())
                self.assertEqual(made["engine"], {"name": "emulators", "version": pinned,
                                                  "license": "GPL-2.0"})
                self.assertIn("GNU GENERAL PUBLIC LICENSE",
                              (WEB / name / "engine" / "LICENSE").read_text())
                self.assertIn(f"emulators {pinned}",
                              (WEB / name / "engine" / "README.txt").read_text())
                self.assertIn(f"emulators</code> {pinned}",
                              (WEB / name / "index.html").read_text())

    def test_scancode_lists_the_keys_and_shows_its_exit(self):
        server = self.serve("scancode")
        page = Page(self.browser, server.origin + "/index.html")
        self.assertEqual(page.tab.evaluate("document.title"), "SCANCODE: the keyboard's bytes")
        time.sleep(0.5)     # the program's handler in place (the runner's settle_ms)
        page.tap("a", "Up", "KP_Enter")
        page.chord("Control_L", "Alt_L", "Escape")
        st = page.ended()
        self.assertEqual(st["status"], 0)
        self.assertIn("SCANCODE.COM ended: exit status 0", page.text("status"))
        self.assert_one_origin(page, server.origin)
        # The page's screen: the listing the program left, in text mode,
        # drawn at a whole multiple without smoothing (two colours only).
        img = page.screenshot(self.tmp / "scancode-page.png")
        box = page.tab.evaluate("(() => { const c = document.getElementById('screen'); "
                                "const r = c.getBoundingClientRect(); return [r.x, r.y, r.width,"
                                " r.height, c.width, c.height]; })()")
        x, y, w, h, fw, fh = (round(v) for v in box)
        self.assertEqual((fw, fh), (640, 400))
        self.assertEqual(w % fw, 0)
        self.assertEqual(w // fw, h // fh)
        colours = {img.pixel(x + i, y + j) for i in range(2, w - 2, 3) for j in range(2, h - 2, 3)}
        self.assertLessEqual(len(colours), 2, colours)

    def test_the_game_keeps_its_score_file_across_a_reload(self):
        server = self.serve("tron")
        page = Page(self.browser, server.origin + "/index.html")
        self.addCleanup(lambda: page.tab.evaluate("indexedDB.deleteDatabase('kbisr-web'), 0"))
        self.assertEqual(page.tab.evaluate("document.title"), "TRON")
        self.assertIn("W A S D", page.text("hint"))
        self.assertEqual(page.state()["saved"], [])
        time.sleep(0.5)
        page.tap("space")
        time.sleep(0.3)
        page.hold(["s"], 1.5)      # player 1 runs into the bottom wall
        page.tap("a", "n", "n", "Return")     # the winner's name
        st = page.ended()
        self.assertEqual(st["status"], 0, st)
        self.assertEqual(st["saved"], ["TRON.HI"])
        first = page.read("c/TRON.HI")
        self.assertRegex(first, rb"^\d+ ann\r\n$")
        # Downloadable: the page's link holds the file.
        href = page.tab.evaluate("document.querySelector('#files a').href")
        got = page.tab.evaluate(f"fetch({json.dumps(href)}).then(r => r.arrayBuffer())"
                                ".then(b => btoa(String.fromCharCode(...new Uint8Array(b))))",
                                await_promise=True)
        self.assertEqual(base64.b64decode(got), first)
        self.assertEqual(page.tab.evaluate("document.querySelector('#files a').download"),
                         "TRON.HI")

        page.reload()
        self.assertEqual(page.state()["saved"], ["TRON.HI"])
        # The program finds it on its drive again.
        self.assertEqual(page.read("c/TRON.HI"), first)
        # The picture the README shows: the round under way.
        time.sleep(0.5)
        page.tap("space")
        time.sleep(0.4)
        page.hold(["w", "Down"], 0.4)
        page.tap("p")
        time.sleep(0.3)
        SHOTS.mkdir(parents=True, exist_ok=True)
        page.screenshot(SHOTS / "tron-page.png")
        page.tap("p")
        self.assert_one_origin(page, server.origin)

        # The button sends CTRL+ALT+DEL: the game stops with status 2, its
        # score file untouched.
        time.sleep(0.3)
        page.click("chord")
        st = page.ended()
        self.assertEqual(st["status"], 2, st)
        self.assertIn("TRON.COM ended: exit status 2", page.text("status"))
        self.assertEqual(page.read("c/TRON.HI"), first)


if __name__ == "__main__":
    unittest.main()
