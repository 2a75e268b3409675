// What the page tests share: the site on a plain static server (also as over a slow line),
// headless Chromium and Firefox ESR, a sound server of the tests' own, the native program's
// headless run.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const site = process.env.ZENOLITH_SITE || path.join(root, 'build-web/site');
export const dist = process.env.ZENOLITH_DIST || path.join(root, 'build/dist');

const types = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.wasm': 'application/wasm',
  '.png': 'image/png', '.json': 'application/json', '.mp4': 'video/mp4',
};

// The folder on 127.0.0.1 at a free port, as any static host serves it: files only (and a byte
// range of one, as a media element asks for to seek), no special headers but their type, length
// and ranges. With a line, as over a slow one: each answer after line.latency ms, its body at
// line.rate bytes a second.
export function serve(folder, line = null) {
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const file = path.join(folder, name.endsWith('/') ? name + 'index.html' : name);
    if (!file.startsWith(folder + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404);
      response.end();
      return;
    }
    const size = fs.statSync(file).size;
    const headers = { 'Content-Type': types[path.extname(file)] || 'application/octet-stream', 'Content-Length': size, 'Accept-Ranges': 'bytes' };
    if (!line) {
      const range = /^bytes=(\d*)-(\d*)$/.exec(request.headers.range || '');
      if (range && (range[1] || range[2])) {
        const start = range[1] ? Number(range[1]) : Math.max(0, size - Number(range[2]));
        const end = range[1] && range[2] ? Math.min(Number(range[2]), size - 1) : size - 1;
        if (start >= size || start > end) {
          response.writeHead(416, { 'Content-Range': `bytes */${size}` });
          response.end();
          return;
        }
        response.writeHead(206, { ...headers, 'Content-Length': end - start + 1, 'Content-Range': `bytes ${start}-${end}/${size}` });
        fs.createReadStream(file, { start, end }).pipe(response);
        return;
      }
      response.writeHead(200, headers);
      fs.createReadStream(file).pipe(response);
      return;
    }
    const body = fs.readFileSync(file);
    const step = Math.ceil(line.rate / 10);  // a tenth of a second's bytes at a time
    let sent = 0, timer = null;
    const more = () => {
      response.write(body.subarray(sent, sent + step));
      sent += step;
      if (sent < body.length) timer = setTimeout(more, 100);
      else response.end();
    };
    response.on('close', () => clearTimeout(timer));
    timer = setTimeout(() => { response.writeHead(200, headers); more(); }, line.latency);
  });
  return new Promise((ready) => server.listen(0, '127.0.0.1', () => ready(server)));
}

function onPath(...names) {
  for (const name of names) {
    const found = (spawnSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).stdout || '').trim();
    if (found) return found;
  }
  return null;
}

export function chromiumPath() {
  const found = process.env.ZENOLITH_CHROMIUM || onPath('chromium', 'chromium-browser', 'google-chrome');
  if (!found) throw new Error('No Chromium on the PATH (set ZENOLITH_CHROMIUM to one)');
  return found;
}

// Firefox ESR (Debian's firefox-esr), or null where there is none.
export function firefoxPath() { return process.env.ZENOLITH_FIREFOX || onPath('firefox-esr', 'firefox'); }
export function pulseaudioPath() { return onPath('pulseaudio'); }

// A PulseAudio of the tests' own with a null sink (nothing is heard), in a runtime folder of its
// own; stop() ends it by its PID. Null where there is no pulseaudio.
export async function startSoundServer() {
  const pulseaudio = pulseaudioPath();
  if (!pulseaudio) return null;
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zenolith-pulse-'));
  const runtime = path.join(folder, 'run'), home = path.join(folder, 'home');
  fs.mkdirSync(runtime, { mode: 0o700 });
  fs.mkdirSync(home);
  const socket = path.join(runtime, 'pulse.sock');
  const server = spawn(pulseaudio, ['-n', '--daemonize=no', '--exit-idle-time=-1', '--disallow-exit', '--use-pid-file=no',
    '-L', 'module-null-sink sink_name=zenolith', '-L', `module-native-protocol-unix auth-anonymous=1 socket=${socket}`],
  { env: { PATH: process.env.PATH, HOME: home, XDG_RUNTIME_DIR: runtime }, stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  server.stderr.on('data', (d) => { log += d; });
  const ended = new Promise((done) => server.on('exit', done));
  // Where the tests' process ends first (an exception, a signal that puppeteer takes), the server
  // goes with it.
  const atExit = () => {
    if (server.exitCode === null && server.signalCode === null) process.kill(server.pid, 'SIGTERM');
    fs.rmSync(folder, { recursive: true, force: true });
  };
  process.on('exit', atExit);
  const stop = async () => {
    process.off('exit', atExit);
    if (server.exitCode === null && server.signalCode === null) process.kill(server.pid, 'SIGTERM');
    await ended;
    fs.rmSync(folder, { recursive: true, force: true });
  };
  const answers = () => new Promise((yes) => {
    const c = net.connect(socket, () => { c.end(); yes(true); });
    c.on('error', () => yes(false));
  });
  for (let i = 0; i < 100 && server.exitCode === null; ++i) {
    if (await answers()) return { address: `unix:${socket}`, stop };
    await sleep(50);
  }
  await stop();
  throw new Error(`PulseAudio did not start:\n${log}`);
}

// A headless browser with a profile and a downloads folder of its own, which close() removes.
// With autoplay it may play sound without a click. Its sound goes to soundServer (a PulseAudio address), or
// to no server at all. touch: Firefox takes its pointer as a finger (Chromium takes touch for a
// page, in its viewport).
export async function launch({ browser = 'chromium', autoplay = true, soundServer = null, touch = false } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), `zenolith-${browser}-`));
  const downloads = path.join(profile, 'downloads');
  fs.mkdirSync(downloads);
  const env = { ...process.env, PULSE_SERVER: soundServer || `unix:${path.join(profile, 'no-sound-server')}` };
  let launched;
  if (browser === 'firefox') {
    launched = await puppeteer.launch({
      browser: 'firefox', executablePath: firefoxPath(), headless: true, env, userDataDir: profile,
      defaultViewport: { width: 1024, height: 800 },
      extraPrefsFirefox: {
        'media.autoplay.default': autoplay ? 0 : 1,
        'browser.download.dir': downloads, 'browser.download.folderList': 2, 'browser.download.useDownloadDir': true,
        'browser.download.always_ask_before_handling_new_types': false,
        ...(touch ? { 'ui.primaryPointerCapabilities': 1, 'ui.allPointerCapabilities': 1 } : {}),
      },
    });
  } else {
    const args = [
      '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--window-size=1024,800',
    ];
    if (autoplay) args.push('--autoplay-policy=no-user-gesture-required');
    if (process.getuid?.() === 0) args.push('--no-sandbox');  // Chromium's sandbox refuses root
    launched = await puppeteer.launch({
      executablePath: chromiumPath(), headless: true, userDataDir: path.join(profile, 'profile'), args, env,
      defaultViewport: { width: 1024, height: 800 },
    });
  }
  return {
    browser: launched,
    downloads,
    // A fresh profile context; in Chromium its downloads go to the downloads folder.
    context: () => launched.createBrowserContext(browser === 'firefox' ? {} : { downloadBehavior: { policy: 'allow', downloadPath: downloads } }),
    async close() {
      await launched.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// The native program's headless run with these settings in a folder of its own: exit code, trace
// lines (empty where it wrote none) and standard error; with frames (a ZENOLITH_FRAMES selection),
// the text screens of those displayed frames, as the page's zenolith.screenText() gives them.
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
    const trace = path.join(folder, 'trace.jsonl');
    return { code: run.status, trace: fs.existsSync(trace) ? fs.readFileSync(trace, 'utf8') : '', stderr: run.stderr, screens };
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
