// What the page tests share: the site on a plain static server, headless Chromium, the native
// program's headless run.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const site = process.env.ZENOLITH_SITE || path.join(root, 'build-web/site');
export const dist = process.env.ZENOLITH_DIST || path.join(root, 'build/dist');

const types = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.wasm': 'application/wasm',
  '.png': 'image/png', '.json': 'application/json',
};

// The folder on 127.0.0.1 at a free port, as any static host serves it: files only, no special headers.
export function serve(folder) {
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const file = path.join(folder, name.endsWith('/') ? name + 'index.html' : name);
    if (!file.startsWith(folder + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(response);
  });
  return new Promise((ready) => server.listen(0, '127.0.0.1', () => ready(server)));
}

export function chromiumPath() {
  if (process.env.ZENOLITH_CHROMIUM) return process.env.ZENOLITH_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    const found = spawnSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).stdout.trim();
    if (found) return found;
  }
  throw new Error('No Chromium on the PATH (set ZENOLITH_CHROMIUM to one)');
}

// Headless Chromium with a profile of its own, which close() removes. With autoplay, the page may
// play sound without a click.
export async function launch({ autoplay = true } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zenolith-chromium-'));
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--window-size=1024,800',
  ];
  if (autoplay) args.push('--autoplay-policy=no-user-gesture-required');
  if (process.getuid?.() === 0) args.push('--no-sandbox');  // Chromium's sandbox refuses root
  const browser = await puppeteer.launch({
    executablePath: chromiumPath(), headless: true, userDataDir: profile, args, defaultViewport: { width: 1024, height: 800 },
  });
  return {
    browser,
    async close() {
      await browser.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// The native program's headless run with these settings in a folder of its own: exit code and trace
// lines; with frames (a ZENOLITH_FRAMES selection), the text screens of those displayed frames, as
// the page's zenolith.screenText() gives them.
export function nativeRun(settings, { frames } = {}) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zenolith-native-'));
  try {
    for (const name of ['ZENOLITH.EXE', 'ZENOLITH.DAT', 'COMMAND.COM']) fs.copyFileSync(path.join(dist, name), path.join(folder, name));
    fs.chmodSync(path.join(folder, 'ZENOLITH.EXE'), 0o755);
    fs.chmodSync(path.join(folder, 'COMMAND.COM'), 0o755);
    const env = { PATH: process.env.PATH, HOME: process.env.HOME || '/tmp', ...settings, ZENOLITH_TRACE: path.join(folder, 'trace.jsonl') };
    const capture = path.join(folder, 'capture');
    if (frames) {
      fs.mkdirSync(capture);
      Object.assign(env, { ZENOLITH_CAPTURE: capture, ZENOLITH_FRAMES: frames });
    }
    const run = spawnSync('./ZENOLITH.EXE', [], { cwd: folder, env, encoding: 'utf8', timeout: 60000 });
    const screens = frames
      ? fs.readdirSync(capture).filter((name) => /^frame-\d+\.json$/.test(name)).sort()
        .map((name) => screenText(JSON.parse(fs.readFileSync(path.join(capture, name), 'utf8')).cells))
      : [];
    return { code: run.status, trace: fs.readFileSync(path.join(folder, 'trace.jsonl'), 'utf8'), screens };
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

// A captured frame's 25 rows of [char, attr] cells as lines, as the page shows its text screen:
// printable ASCII, other codes as blanks, no blanks at the end.
function screenText(cells) {
  return cells.map((row) => row.map(([c]) => (c >= 32 && c < 127 ? String.fromCharCode(c) : ' ')).join('').trimEnd());
}

// Trace events as objects, without what names a host's paths or times: the host's clock in frame
// events, the command interpreter's path, and the executable proper's size (the offset of the
// module in ZENOLITH.EXE, which on the web is the WebAssembly module's size).
export function comparableTrace(text) {
  return text.split('\n').filter((line) => line.trim()).map((line) => {
    const e = JSON.parse(line);
    delete e.host_ms;
    if (e.ev === 'run') delete e.program;
    if (e.ev === 'file' && e.op === 'seek' && e.name === 'ZENOLITH.EXE') delete e.bytes;
    return e;
  });
}

// The machine's events with their program-level fields, which every host plays the same whatever
// its scheduling: no frame events (their numbers are checked on their own, frameNumbers), none of
// the host's own (window, audio_output), no t and frame. A demo-loop pass waits for each displayed
// frame: where a real-time host woke too late for one, two passes fold into one, so a repeat of
// the same event counts once.
export function programEvents(text) {
  const events = [];
  for (const e of comparableTrace(text)) {
    if (['frame', 'window', 'audio_output'].includes(e.ev)) continue;
    delete e.t;
    delete e.frame;
    const line = JSON.stringify(e);
    if (events.at(-1) !== line) events.push(line);
  }
  return events;
}

// The numbers of the trace's frame events: every displayed frame, 1..N.
export function frameNumbers(text) {
  return comparableTrace(text).filter((e) => e.ev === 'frame').map((e) => e.frame);
}

export function sleep(ms) { return new Promise((done) => setTimeout(done, ms)); }
