// Drives the real page in headless Chromium with a stand-in for the shell's global API object.
// The stand-in records every call and answers it the way the test says: at once from a
// prepared answer, or later when the test settles the pending call.
import { createServer } from "node:http";
import { createReadStream, statSync, readFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname, extname } from "node:path";
import { fileURLToPath } from "node:url";
import { execFileSync } from "node:child_process";
import { before, after } from "node:test";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
// PAGE_FILE in the environment serves another copy of the page (say, an older one, to see a new
// test fail against it).
export const PAGE_FILE = process.env.PAGE_FILE || join(here, "..", "..", "frontend", "index.html");
const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";

const TYPES = { ".html": "text/html; charset=utf-8", ".webm": "video/webm", ".mp4": "video/mp4" };

// Serves the page at / and any local file at /file/<encodeURIComponent(path)>, with byte
// ranges, the way the shell's local-file scheme does for the player.
function serveFile(req, res, path) {
  let size;
  try {
    const st = statSync(path);
    if (!st.isFile()) throw new Error("not a file");
    size = st.size;
  } catch {
    res.writeHead(404).end();
    return;
  }
  const type = TYPES[extname(path).toLowerCase()] || "application/octet-stream";
  const m = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range || "");
  if (m && size > 0) {
    const start = m[1] === "" ? Math.max(0, size - Number(m[2])) : Number(m[1]);
    const end = m[1] !== "" && m[2] !== "" ? Math.min(Number(m[2]), size - 1) : size - 1;
    if (start > end || start >= size) {
      res.writeHead(416, { "Content-Range": `bytes */${size}` }).end();
      return;
    }
    res.writeHead(206, {
      "Content-Type": type,
      "Accept-Ranges": "bytes",
      "Content-Range": `bytes ${start}-${end}/${size}`,
      "Content-Length": end - start + 1,
    });
    createReadStream(path, { start, end }).pipe(res);
    return;
  }
  res.writeHead(200, { "Content-Type": type, "Accept-Ranges": "bytes", "Content-Length": size });
  createReadStream(path).pipe(res);
}

export async function startServer() {
  const server = createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    if (url.pathname === "/" || url.pathname === "/index.html") {
      res.writeHead(200, { "Content-Type": TYPES[".html"] }).end(readFileSync(PAGE_FILE));
    } else if (url.pathname.startsWith("/file/")) {
      serveFile(req, res, decodeURIComponent(url.pathname.slice("/file/".length)));
    } else {
      res.writeHead(404).end();
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() };
}

// How long a wait on the machine's speed may take (the browser's start, a page's load, an action,
// the player): room for a machine under heavy load.
const MACHINE_WAIT_MS = 60_000;

export async function launchBrowser() {
  // Playwright gives every launch a fresh, temporary user-data-dir of its own.
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    timeout: MACHINE_WAIT_MS,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

// Runs in the page before its own script.
function installStandIn(cfg) {
  const calls = [];
  const alerts = [];
  const handlers = {};
  const answers = cfg.answers || {};
  const clone = (v) => (v === undefined ? null : JSON.parse(JSON.stringify(v)));

  function finish(call, answer) {
    call.settled = true;
    if ("err" in answer) call.reject(answer.err);
    else call.resolve(answer.ok);
  }
  function record(kind, name, args) {
    return new Promise((resolve, reject) => {
      const call = { kind, name, args: clone(args), settled: false, resolve, reject };
      calls.push(call);
      const a = answers[name];
      if (a !== undefined) finish(call, a);
    });
  }
  window.__stub = {
    calls: () => calls.map(({ kind, name, args, settled }) => ({ kind, name, args, settled })),
    alerts,
    handlers,
    answer(name, a) {
      if (a === null) delete answers[name];
      else answers[name] = a;
    },
    // The oldest pending call of that name, or the oldest whose arguments hold every member of
    // `args`, so that a test can settle calls out of order.
    settle(name, a, args) {
      const fits = (c) => !args || Object.entries(args).every(([k, v]) => c.args?.[k] === v);
      const call = calls.find((c) => c.name === name && !c.settled && fits(c));
      if (!call) throw new Error("no pending call of " + name + (args ? " with " + JSON.stringify(args) : ""));
      finish(call, a);
    },
    emit(name, payload) {
      for (const h of handlers[name] || []) h({ event: name, payload });
    },
  };
  window.__SHELL__ = {
    core: {
      invoke: (cmd, args) => record("invoke", cmd, args),
      convertFileSrc: (p) => location.origin + "/file/" + encodeURIComponent(p),
    },
    event: {
      listen(name, handler) {
        (handlers[name] ||= []).push(handler);
        return Promise.resolve(() => {});
      },
    },
    dialog: {
      open: (o) => record("dialog", "dialog.open", o),
      save: (o) => record("dialog", "dialog.save", o),
      message: (t) => {
        alerts.push(String(t));
        return Promise.resolve();
      },
    },
  };
  window.alert = (x) => {
    alerts.push(String(x));
  };
}

// A macrotask turn inside the page, so every promise continuation started before it has run.
// MessageChannel is not one of the timers that Playwright's clock takes over.
const TICK = () =>
  new Promise((r) => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => r();
    ch.port2.postMessage(0);
  });

export class PageUnderTest {
  constructor(page, context) {
    this.page = page;
    this.context = context;
  }

  // answers: command or dialog name ("dialog.open", "dialog.save") -> { ok } or { err }.
  // Names without an answer stay pending until the test settles them.
  static async open(browser, url, { answers = {}, viewport = { width: 900, height: 640 }, clock = false } = {}) {
    const context = await browser.newContext({ viewport });
    context.setDefaultTimeout(MACHINE_WAIT_MS);
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(e));
    if (clock) await page.clock.install();
    await page.addInitScript(installStandIn, { answers });
    await page.goto(url);
    const put = new PageUnderTest(page, context);
    put.errors = errors;
    await put.tick();
    return put;
  }

  // Closes the page; a script error that the page raised on the way fails the test.
  async close() {
    await this.context.close();
    if (this.errors.length) throw new Error("page script error: " + this.errors.map(String).join("; "));
  }

  tick() {
    return this.page.evaluate(TICK);
  }

  async calls(name) {
    const all = await this.page.evaluate(() => window.__stub.calls());
    return name ? all.filter((c) => c.name === name) : all;
  }

  alerts() {
    return this.page.evaluate(() => [...window.__stub.alerts]);
  }

  async answer(name, a) {
    await this.page.evaluate(([n, v]) => window.__stub.answer(n, v), [name, a]);
  }

  async settle(name, a, args) {
    await this.page.evaluate(([n, v, w]) => window.__stub.settle(n, v, w), [name, a, args]);
    await this.tick();
  }

  async emit(name, payload) {
    await this.page.evaluate(([n, p]) => window.__stub.emit(n, p), [name, payload]);
    await this.tick();
  }

  text(id) {
    return this.page.evaluate((i) => document.getElementById(i).textContent, id);
  }

  has(id, cls) {
    return this.page.evaluate(([i, c]) => document.getElementById(i).classList.contains(c), [id, cls]);
  }

  async click(selector) {
    await this.page.click(selector);
    await this.tick();
  }

  // Polls a condition evaluated in the page (for the player, which answers on its own time).
  async waitFor(fn, arg, timeout = MACHINE_WAIT_MS) {
    const until = Date.now() + timeout;
    for (;;) {
      if (await this.page.evaluate(fn, arg)) return;
      if (Date.now() > until) throw new Error("timed out waiting for " + fn.toString());
      await new Promise((r) => setTimeout(r, 50));
    }
  }
}

// Small real videos made with ffmpeg, in a folder removed by the caller.
export function makeVideos() {
  const dir = mkdtempSync(join(tmpdir(), "quillow-page-"));
  const ff = (args) => execFileSync("ffmpeg", ["-v", "error", "-y", ...args], { stdio: "pipe" });
  const short = join(dir, "short clip.webm");
  ff(["-f", "lavfi", "-i", "testsrc=size=160x90:rate=10:duration=3", "-c:v", "libvpx", "-b:v", "200k", short]);
  // An hour-long video at one frame per second stays tiny and shows minutes beyond 60.
  const long = join(dir, "long.webm");
  ff(["-f", "lavfi", "-i", "color=c=gray:size=16x16:rate=1:duration=3725", "-c:v", "libvpx", "-g", "60", long]);
  const junk = join(dir, "not a video.mp4");
  execFileSync("sh", ["-c", 'head -c 4096 /dev/urandom > "$1"', "sh", junk]);
  return { dir, short, long, junk, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// Answers that let the page start with both lists filled.
export const MODELS = [
  { name: "realesrgan-x4plus", title: "通用增强", scale: 4, total_size: 1048575, cached: false },
  { name: "realesr-animevideov3", title: "动画快速", scale: 4, total_size: 1048576, cached: false },
  { name: "realesrnet-x4plus", title: "写实降噪", scale: 4, total_size: 0, cached: false },
  { name: "realesr-animevideov3-x2", title: "动画快速 2x", scale: 2, total_size: 5, cached: true },
];
export const GPUS = {
  gpus: [
    { id: 0, name: "Intel UHD 770", discrete: false },
    { id: 1, name: "NVIDIA RTX 3060", discrete: true },
  ],
  preferred: 1,
  missing: [],
  repaired: [],
  no_driver: [],
  fallback: false,
};
export const READY = { cmd_list_models: { ok: MODELS }, cmd_list_gpus: { ok: GPUS } };

export const INFO_1080 = {
  width: 1920,
  height: 1080,
  fps: "30",
  duration: "12.5",
  // a 1 x 1 PNG
  thumbnail:
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
};

// Registers one browser and one page server for the test file; open() gives a fresh page.
export function useBrowser() {
  const env = {};
  before(async () => {
    env.server = await startServer();
    env.browser = await launchBrowser();
  });
  after(async () => {
    await env.browser?.close();
    env.server?.close();
  });
  env.open = (opts) => PageUnderTest.open(env.browser, env.server.url, opts);
  return env;
}
