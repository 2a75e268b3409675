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
  '.png': 'image/png', '.json': 'application/json', '.mp4': 'video/mp4',
};

// The folder on 127.0.0.1 at a free port, as any static host serves it: files only (and byte ranges
// of them), no special headers.
export function serve(folder) {
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const file = path.join(folder, name.endsWith('/') ? name + 'index.html' : name);
    if (!file.startsWith(folder + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404);
      response.end();
      return;
    }
    const type = types[path.extname(file)] || 'application/octet-stream';
    const size = fs.statSync(file).size;
    // One byte range, as a media element asks for one to seek.
    const range = /^bytes=(\d*)-(\d*)$/.exec(request.headers.range || '');
    if (range && (range[1] || range[2])) {
      const start = range[1] ? Number(range[1]) : Math.max(0, size - Number(range[2]));
      const end = range[1] && range[2] ? Math.min(Number(range[2]), size - 1) : size - 1;
      if (start >= size || start > end) {
        response.writeHead(416, { 'Content-Range': `bytes */${size}` });
        response.end();
        return;
      }
      response.writeHead(206, { 'Content-Type': type, 'Accept-Ranges': 'bytes', 'Content-Length': end - start + 1,
        'Content-Range': `bytes ${start}-${end}/${size}` });
      fs.createReadStream(file, { start, end }).pipe(response);
      return;
    }
    response.writeHead(200, { 'Content-Type': type, 'Accept-Ranges': 'bytes', 'Content-Length': size });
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

// The native program's headless run with these settings in a folder of its own: exit code and trace lines.
export function nativeRun(settings) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zenolith-native-'));
  try {
    for (const name of ['ZENOLITH.EXE', 'ZENOLITH.DAT', 'COMMAND.COM']) fs.copyFileSync(path.join(dist, name), path.join(folder, name));
    fs.chmodSync(path.join(folder, 'ZENOLITH.EXE'), 0o755);
    fs.chmodSync(path.join(folder, 'COMMAND.COM'), 0o755);
    const env = { PATH: process.env.PATH, HOME: process.env.HOME || '/tmp', ...settings, ZENOLITH_TRACE: path.join(folder, 'trace.jsonl') };
    const run = spawnSync('./ZENOLITH.EXE', [], { cwd: folder, env, encoding: 'utf8', timeout: 60000 });
    return { code: run.status, trace: fs.readFileSync(path.join(folder, 'trace.jsonl'), 'utf8') };
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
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

export function sleep(ms) { return new Promise((done) => setTimeout(done, ms)); }
