// The page that plays a kbisr program: kbisr.json (beside this file) names
// the program, its drive's files (c/) and the batch that runs it (d/RUN.BAT);
// the engine (engine/, the npm package "emulators") runs DOSBox in a worker.
//
// The batch writes D:\STARTED.TXT before the program, its exit status into
// D:\STATUS.TXT and D:\DONE.TXT at its end; the page watches the engine's
// file tree for them. What the program wrote or changed on its drive is then
// kept in the browser (IndexedDB) and offered for download; the next load of
// the page puts it back on the drive.
//
// window.kbisr is the page's state, for a test driver: {state: "loading" |
// "running" | "ended" | "failed", programEnded (its status written; the
// batch may still run), status, error, saved: [names]}; kbisrTree() lists
// the drives' files ({c: [names], d: [names]}), kbisrRead(path) reads one
// of the engine's files (base64), kbisrChord() presses the hard-abort chord.
"use strict";

// The engine's key codes (GLFW's numbering) by the browser's KeyboardEvent.code.
const KEY_CODES = (() => {
  const k = {
    Space: 32, Quote: 39, Comma: 44, Minus: 45, Period: 46, Slash: 47,
    Semicolon: 59, Equal: 61, BracketLeft: 91, Backslash: 92, BracketRight: 93,
    Backquote: 96, IntlBackslash: 348,
    Escape: 256, Enter: 257, Tab: 258, Backspace: 259, Insert: 260, Delete: 261,
    ArrowRight: 262, ArrowLeft: 263, ArrowDown: 264, ArrowUp: 265,
    PageUp: 266, PageDown: 267, Home: 268, End: 269,
    CapsLock: 280, ScrollLock: 281, NumLock: 282, PrintScreen: 283, Pause: 284,
    NumpadDecimal: 330, NumpadDivide: 331, NumpadMultiply: 332, NumpadSubtract: 333,
    NumpadAdd: 334, NumpadEnter: 335,
    ShiftLeft: 340, ControlLeft: 341, AltLeft: 342, MetaLeft: 343,
    ShiftRight: 344, ControlRight: 345, AltRight: 346, MetaRight: 347,
  };
  for (let i = 0; i < 10; i++) {
    k["Digit" + i] = 48 + i;
    k["Numpad" + i] = 320 + i;
  }
  for (let i = 0; i < 26; i++) k["Key" + String.fromCharCode(65 + i)] = 65 + i;
  for (let i = 1; i <= 12; i++) k["F" + i] = 289 + i;
  return k;
})();
// The hard-abort chord the button presses: CTRL, ALT, DEL.
const CHORD = [KEY_CODES.ControlLeft, KEY_CODES.AltLeft, KEY_CODES.Delete];
const CHORD_GAP_MS = 12;     // between its presses and releases, as fingers do
const POLL_MS = 50;          // between looks at the batch's marker files

window.kbisr = { state: "loading", programEnded: false, status: null, error: null, saved: [] };
let ci = null;
const $ = (id) => document.getElementById(id);

function say(text) {
  $("status").textContent = text;
}

function fail(err) {
  window.kbisr.state = "failed";
  window.kbisr.error = String(err && err.message || err);
  say("Could not start: " + window.kbisr.error);
}

// ------------------------------------------------------------ kept files

function openStore() {
  return new Promise((resolve, reject) => {
    const req = indexedDB.open("kbisr-web", 1);
    req.onupgradeneeded = () => req.result.createObjectStore("files");
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

// The files kept for this page: {name: Uint8Array}. The key is the page's
// folder, so two programs on one server keep theirs apart.
async function keptFiles() {
  const db = await openStore();
  return new Promise((resolve, reject) => {
    const req = db.transaction("files").objectStore("files").get(location.pathname);
    req.onsuccess = () => resolve(req.result || {});
    req.onerror = () => reject(req.error);
  });
}

async function keepFiles(files) {
  const db = await openStore();
  return new Promise((resolve, reject) => {
    const tx = db.transaction("files", "readwrite");
    if (files === null) tx.objectStore("files").delete(location.pathname);
    else tx.objectStore("files").put(files, location.pathname);
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error);
  });
}

function showKept(files) {
  const list = $("files");
  list.textContent = "";
  const names = Object.keys(files).sort();
  window.kbisr.saved = names;
  $("kept").hidden = names.length === 0;
  for (const name of names) {
    const a = document.createElement("a");
    a.href = URL.createObjectURL(new Blob([files[name]]));
    a.download = name;
    a.textContent = name;
    const li = document.createElement("li");
    li.append(a, ` (${files[name].length} bytes)`);
    list.append(li);
  }
}

// ------------------------------------------------------------ the screen

function fitScreen() {
  const canvas = $("screen");
  const box = $("screenbox");
  // Whole multiples only: every DOS pixel the same number of screen pixels.
  const scale = Math.max(1, Math.floor(Math.min(box.clientWidth / canvas.width,
                                                box.clientHeight / canvas.height)));
  canvas.style.width = canvas.width * scale + "px";
  canvas.style.height = canvas.height * scale + "px";
}

function drawFrames(events) {
  const canvas = $("screen");
  const ctx = canvas.getContext("2d");
  let image = null;
  const size = (w, h) => {
    if (!(w > 0 && h > 0)) return;
    canvas.width = w;
    canvas.height = h;
    image = ctx.createImageData(w, h);
    fitScreen();
  };
  events.onFrameSize(size);
  // The first frame's size may have come before this listener.
  size(ci.width(), ci.height());
  events.onFrame((rgb, rgba) => {
    if (image === null) size(ci.width(), ci.height());
    if (image === null) return;
    const out = image.data;
    if (rgba) {
      out.set(rgba.subarray(0, out.length));
      for (let i = 3; i < out.length; i += 4) out[i] = 255;
    } else if (rgb) {
      for (let i = 0, j = 0; j < out.length; i += 3, j += 4) {
        out[j] = rgb[i]; out[j + 1] = rgb[i + 1]; out[j + 2] = rgb[i + 2]; out[j + 3] = 255;
      }
    }
    ctx.putImageData(image, 0, 0);
  });
  addEventListener("resize", fitScreen);
}

// ------------------------------------------------------------ keys

function keyEvent(e, down) {
  const code = KEY_CODES[e.code];
  if (code === undefined || ci === null) return;
  e.preventDefault();    // TAB, F-keys, BACKSPACE ... are the program's
  ci.sendKeyEvent(code, down);
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function chord() {
  if (ci === null) return;
  for (const code of CHORD) {
    ci.sendKeyEvent(code, true);
    await sleep(CHORD_GAP_MS);
  }
  for (const code of [...CHORD].reverse()) {
    ci.sendKeyEvent(code, false);
    await sleep(CHORD_GAP_MS);
  }
}
window.kbisrChord = chord;

// ------------------------------------------------------------ the run

function toBase64(bytes) {
  let s = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(s);
}

// Reads go one at a time: the engine takes one request per file at once.
let reading = Promise.resolve();
function readFile(path) {
  const r = reading.then(() => ci.fsReadFile(path));
  reading = r.catch(() => null);
  return r;
}
window.kbisrRead = async (path) => toBase64(await readFile(path));

function dirOf(tree, name) {
  const node = (tree.nodes || []).find((n) => n.name.toUpperCase() === name.toUpperCase());
  return node && node.nodes ? node.nodes : [];
}

async function fileNames(dir) {
  const tree = await ci.fsTree();
  return dirOf(tree, dir).filter((n) => n.nodes === null).map((n) => n.name);
}
window.kbisrTree = async () => ({ c: await fileNames("c"), d: await fileNames("d") });

function same(a, b) {
  if (!a || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

async function ended(original) {
  const status = new TextDecoder().decode(await readFile("d/STATUS.TXT")).trim();
  // What the program wrote or changed on its drive: kept and downloadable.
  const kept = await keptFiles();
  for (const name of await fileNames("c")) {
    const data = await readFile("c/" + name);
    if (!same(original[name.toUpperCase()], data)) kept[name.toUpperCase()] = data;
  }
  await keepFiles(kept);
  showKept(kept);
  window.kbisr.status = /^\d+$/.test(status) ? Number(status) : null;
  window.kbisr.state = "ended";
  say(`${window.kbisr.program} ended: exit status ${status || "unknown"}. ` +
      "Reload the page to run it again.");
}

async function watch(original) {
  let started = false;
  for (;;) {
    const names = (await fileNames("d")).map((n) => n.toUpperCase());
    if (!started && names.includes("STARTED.TXT")) {
      started = true;
      window.kbisr.state = "running";
      say(`${window.kbisr.program} is running.`);
      $("screen").focus();
    }
    if (names.includes("STATUS.TXT")) window.kbisr.programEnded = true;
    if (names.includes("DONE.TXT")) return ended(original);
    await sleep(POLL_MS);
  }
}

async function fetchBytes(url) {
  const r = await fetch(url);
  if (!r.ok) throw new Error(`${url}: ${r.status} ${r.statusText}`);
  return new Uint8Array(await r.arrayBuffer());
}

async function main() {
  const manifest = await (await fetch("kbisr.json")).json();
  window.kbisr.program = manifest.program;
  $("chord").addEventListener("click", chord);
  $("forget").addEventListener("click", async () => {
    await keepFiles(null);
    showKept({});
  });
  addEventListener("keydown", (e) => keyEvent(e, true));
  addEventListener("keyup", (e) => keyEvent(e, false));

  // The program's drive as it shipped, then what earlier runs kept over it.
  const original = {};
  for (const name of manifest.c) original[name.toUpperCase()] = await fetchBytes("c/" + name);
  const kept = await keptFiles();
  showKept(kept);
  const drive = { ...original, ...kept };
  const init = [{ dosboxConf: await (await fetch("dosbox.conf")).text(),
                  jsdosConf: { version: manifest.engine.version } }];
  // Copies: the engine takes the buffers it is given over to its worker.
  for (const [name, data] of Object.entries(drive)) {
    init.push({ path: "c/" + name, contents: data.slice() });
  }
  for (const name of manifest.d) init.push({ path: "d/" + name, contents: await fetchBytes("d/" + name) });

  emulators.pathPrefix = "engine/";
  ci = await emulators.dosboxWorker(init);
  drawFrames(ci.events());
  ci.events().onExit(() => {
    if (window.kbisr.state !== "ended") fail("the engine stopped");
  });
  say("Starting ...");
  await watch(original);
}

if (location.protocol === "file:") {
  // The browser refuses fetch() from a file:// page: the engine's WebAssembly
  // and the program's files could not be loaded.
  fail("this page must come from a web server (python3 -m http.server -d FOLDER), " +
       "not from a file:// URL");
} else {
  main().catch(fail);
}
