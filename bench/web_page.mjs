// The web page beside the native window, on this machine: the page's transfer size (gzipped), the
// time to the first frame (from navigation, and from the click where the browser asks for one),
// the CPU of Chromium's renderer and GPU processes over SECONDS of the demo loop against the native
// window's process and its X server (both under Xvfb, without a GPU), and the program's lateness
// at the retraces.
//
//   node bench/web_page.mjs [SECONDS]          (after scripts/build_web.sh; needs xvfb-run)
//
// The site is served by a plain static server on 127.0.0.1.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { dist, launch, serve, site, sleep } from '../tests/web/support.mjs';

const seconds = Number(process.argv[2] || 30);
const tick = Number(spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).stdout) || 100;

// CPU seconds (user + system) a process has used so far.
function cpuSeconds(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(fields[11]) + Number(fields[12])) / tick;
  } catch {
    return 0;
  }
}

function descendants(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch { /* gone */ }
  }
  const all = [];
  const walk = (p) => { for (const c of children.get(p) || []) { all.push(c); walk(c); } };
  walk(pid);
  return all;
}

function cmdline(pid) {
  // Chromium rewrites its command line into one string of words.
  try { return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/); } catch { return []; }
}

// Shares of one core over the next `span` seconds for each named group of processes.
async function measureCpu(groups, span) {
  const before = Object.fromEntries(Object.entries(groups).map(([k, pids]) => [k, pids.reduce((s, p) => s + cpuSeconds(p), 0)]));
  const start = process.hrtime.bigint();
  await sleep(span * 1000);
  const wall = Number(process.hrtime.bigint() - start) / 1e9;
  return Object.fromEntries(Object.entries(groups).map(([k, pids]) => [k, (pids.reduce((s, p) => s + cpuSeconds(p), 0) - before[k]) / wall]));
}

const pct = (share) => `${(100 * share).toFixed(1)}% of a core`;

// The frame at which the demo loop begins: the headless run's trace (the star colours, register 20 set alone).
function demoLoopFrame() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zenolith-bench-'));
  try {
    for (const f of ['ZENOLITH.EXE', 'ZENOLITH.DAT', 'COMMAND.COM']) fs.copyFileSync(path.join(dist, f), path.join(folder, f));
    fs.chmodSync(path.join(folder, 'ZENOLITH.EXE'), 0o755);
    fs.chmodSync(path.join(folder, 'COMMAND.COM'), 0o755);
    spawnSync('./ZENOLITH.EXE', [], { cwd: folder, env: { ...process.env, ZENOLITH_VIDEO: 'headless', ZENOLITH_KEYS: '2000f=esc', ZENOLITH_TRACE: 'probe.jsonl' } });
    for (const line of fs.readFileSync(path.join(folder, 'probe.jsonl'), 'utf8').split('\n'))
      if (/"ev": "dac".*"first": 20, "count": 1,/.test(line)) return JSON.parse(line).frame + 2;
    throw new Error('no demo loop in the trace');
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

const loop = demoLoopFrame();
console.log(`demo loop from frame ${loop}; measuring ${seconds} s of it, one second in`);

// ---- size -------------------------------------------------------------------------------
let raw = 0, gzipped = 0;
for (const f of fs.readdirSync(site)) {
  const bytes = fs.readFileSync(path.join(site, f));
  const gz = zlib.gzipSync(bytes, { level: 9 }).length;
  raw += bytes.length; gzipped += gz;
  console.log(`  ${f.padEnd(18)} ${String(bytes.length).padStart(8)} bytes, ${String(gz).padStart(7)} gzipped`);
}
console.log(`page transfer          ${(gzipped / 1024).toFixed(1)} KiB gzipped (${(raw / 1024).toFixed(1)} KiB as stored)`);

// ---- the page -----------------------------------------------------------------------------
const server = await serve(site);
const base = `http://127.0.0.1:${server.address().port}/index.html`;
const chromium = await launch();
try {
  const page = await chromium.browser.newPage();
  const navigationStart = Date.now();
  await page.goto(base);
  await page.waitForFunction(() => zenolith.firstFrameAt !== null, { timeout: 10000 });
  const first = await page.evaluate(() => ({ at: zenolith.firstFrameAt, started: zenolith.startedAt, steps: zenolith.timeline }));
  console.log(`first frame (page)     ${first.at.toFixed(1)} ms after navigation (the run started at ${first.started.toFixed(1)} ms; ${JSON.stringify(first.steps)})`);
  await page.waitForFunction((f) => zenolith.frames >= f, { timeout: 60000, polling: 100 }, loop + 70);
  const pids = descendants(chromium.browser.process().pid);
  const renderers = pids.filter((p) => cmdline(p).includes('--type=renderer'));
  const gpu = pids.filter((p) => cmdline(p).includes('--type=gpu-process'));
  const browserPid = [chromium.browser.process().pid];
  await page.evaluate(() => { zenolith.late = { count: 0, sum: 0, max: 0, over1ms: 0 }; });
  const cpu = await measureCpu({ renderer: renderers, gpu, browser: browserPid }, seconds);
  const late = await page.evaluate(() => zenolith.late);
  console.log(`CPU, page renderer     ${pct(cpu.renderer)} (${renderers.length} process${renderers.length === 1 ? '' : 'es'})`);
  console.log(`CPU, GPU process       ${pct(cpu.gpu)}`);
  console.log(`CPU, browser process   ${pct(cpu.browser)}`);
  console.log(`lateness at retraces   mean ${(late.sum / late.count).toFixed(3)} ms, max ${late.max.toFixed(2)} ms, over 1 ms ${late.over1ms} of ${late.count}`);
  console.log(`  (${Date.now() - navigationStart} ms in all)`);
  await page.close();
} finally {
  await chromium.close();
}

// The click, where the browser wants one before sound.
{
  const clicking = await launch({ autoplay: false });
  const browser = clicking.browser;
  try {
    const page = await browser.newPage();
    await page.goto(base);
    await page.waitForSelector('#overlay:not([hidden])', { timeout: 10000 });
    await page.click('#overlay');
    await page.waitForFunction(() => zenolith.firstFrameAt !== null, { timeout: 10000 });
    const { at, clicked } = await page.evaluate(() => ({ at: zenolith.firstFrameAt, clicked: zenolith.clickedAt }));
    console.log(`first frame (click)    ${(at - clicked).toFixed(1)} ms after the click`);
  } finally {
    await clicking.close();
  }
}
server.close();

// ---- the native window under Xvfb -------------------------------------------------------
{
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zenolith-bench-'));
  for (const f of ['ZENOLITH.EXE', 'ZENOLITH.DAT', 'COMMAND.COM']) fs.copyFileSync(path.join(dist, f), path.join(folder, f));
  fs.chmodSync(path.join(folder, 'ZENOLITH.EXE'), 0o755);
  fs.chmodSync(path.join(folder, 'COMMAND.COM'), 0o755);
  const escape = loop + 70 + Math.ceil((seconds + 3) * 70.086);
  const run = spawn('xvfb-run', ['-a', '-s', '-screen 0 1280x1024x24', 'env', 'SDL_AUDIODRIVER=disk', 'SDL_DISKAUDIOFILE=/dev/null',
    `ZENOLITH_KEYS=${escape}f=esc`, './ZENOLITH.EXE'], { cwd: folder, stdio: 'ignore' });
  // Wait for the program and its X server, then for the demo loop.
  let program = 0, xserver = 0;
  for (let i = 0; i < 100 && !(program && xserver); ++i) {
    await sleep(50);
    for (const p of descendants(run.pid)) {
      const c = cmdline(p);
      if (c[0] && c[0].endsWith('ZENOLITH.EXE')) program = p;
      if (c[0] && /Xvfb$/.test(c[0])) xserver = p;
    }
  }
  const started = Date.now();
  await sleep(Math.max(0, (loop + 70) / 70.086 * 1000 - (Date.now() - started)));
  const cpu = await measureCpu({ program: [program], xserver: [xserver] }, seconds);
  console.log(`CPU, native window     ${pct(cpu.program)} (its X server, Xvfb: ${pct(cpu.xserver)})`);
  // Its Escape comes a few seconds on; a run that does not end by then is ended.
  const ended = await Promise.race([new Promise((done) => run.on('exit', () => done(true))), sleep(30000).then(() => false)]);
  if (!ended) {
    console.log('the native window did not end at its Escape: ended by SIGKILL');
    for (const p of [program, xserver, run.pid]) try { process.kill(p, 'SIGKILL'); } catch { /* gone */ }
  }
  fs.rmSync(folder, { recursive: true, force: true });
}
