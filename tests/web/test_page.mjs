// The intro's page, the site on a plain static server: every test in headless Chromium and in
// Firefox ESR with no sound server; the runs with sound again with one (a PulseAudio of the tests'
// own, with a null sink); the controls on a phone-sized touch screen in both.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  comparableTrace, firefoxPath, frameNumbers, launch, nativeRun, programEvents, pulseaudioPath, serve, site, sleep,
  startSoundServer,
} from './support.mjs';

const noFirefox = firefoxPath() ? false
  : 'Firefox ESR is not installed (scripts/setup_web.sh installs firefox-esr): its page tests are skipped';
const noPulseAudio = pulseaudioPath() ? false
  : 'PulseAudio is not installed (scripts/setup_web.sh installs pulseaudio): the runs with a sound server are skipped';

let server, base;

before(async () => {
  server = await serve(site);
  base = `http://127.0.0.1:${server.address().port}/`;
});

after(() => server?.close());

const deterministic = { ZENOLITH_VIDEO: 'headless', ZENOLITH_KEYS: '900f=esc', ZENOLITH_CLOCK: '12:00:00.00' };
const query = (settings) => '?' + new URLSearchParams(settings);
// The controls that need a run, and the two that work at any time.
const runControls = ['esc', 'stop', 'pause', 'screenshot', 'record'];

// A page of its own (a fresh profile context), its console kept for the failure message.
async function openPage(browser, address = '', { missing = [], origin = base, waitUntil = 'load', viewport = null } = {}) {
  const context = await browser.context();
  const page = await context.newPage();
  const log = [];
  page.on('console', (m) => log.push(m.text()));
  page.on('pageerror', (e) => log.push(`page error: ${e.message}`));
  if (viewport) await page.setViewport(viewport);
  if (missing.length) {
    await page.setRequestInterception(true);
    page.on('request', (r) => (missing.some((name) => r.url().endsWith('/' + name)) ? r.respond({ status: 404, body: '' }) : r.continue()));
  }
  await page.goto(origin + 'index.html' + address, { waitUntil });
  return { page, log, close: () => context.close() };
}

async function exitCode(page, timeout) {
  await page.waitForFunction(() => document.getElementById('exit-code').textContent !== '', { timeout, polling: 100 });
  return Number(await page.$eval('#exit-code', (e) => e.textContent));
}

// The same events in the same order, or the first that differs.
function assertSameEvents(page, native) {
  const text = (e) => (typeof e === 'string' ? e : JSON.stringify(e));
  const length = Math.max(page.length, native.length);
  let first = 0;
  while (first < length && text(page[first]) === text(native[first])) ++first;
  assert.ok(first === length, `first difference at event ${first}: native ${text(native[first])}, page ${text(page[first])}`);
}

// The browser's downloads so far (finished ones), and none.
const downloaded = (b) => fs.readdirSync(b.downloads).filter((f) => !f.endsWith('.crdownload') && !f.endsWith('.part'));
function clearDownloads(b) {
  for (const f of fs.readdirSync(b.downloads)) fs.rmSync(path.join(b.downloads, f), { force: true });
}

const state = (page) => page.evaluate(() => ({
  frames: zenolith.frames, mode: zenolith.mode, at: performance.now(), sound: zenolith.sound,
  error: zenolith.error, late: zenolith.late, firstFrameAt: zenolith.firstFrameAt, startedAt: zenolith.startedAt,
  paused: zenolith.paused, muted: zenolith.muted, runs: zenolith.runs,
  status: document.getElementById('status').textContent, message: document.getElementById('message')?.textContent ?? '',
}));
// The page plays without sound, and says so.
const silent = (s) => /^No sound: .*; the intro plays without it$/m.test(s.message);

const disabled = (page) => page.$$eval('#controls button', (buttons) => buttons.filter((b) => b.disabled).map((b) => b.id));
const pressed = (page) => page.$$eval('#controls button[aria-pressed="true"]', (buttons) => buttons.map((b) => b.id));

// The run started. Where the browser asks for a click first (Firefox without a sound device does,
// whatever its autoplay), the controls that need a run are disabled until then.
async function started(page) {
  await page.waitForFunction(() => !document.getElementById('overlay').hidden || zenolith.startedAt !== null,
    { timeout: 20000, polling: 20 });
  if (await page.$eval('#overlay', (o) => !o.hidden)) {
    assert.deepEqual(await disabled(page), runControls, 'at "Click to start"');
    await page.click('#overlay');
  }
}

// A real-time run under way.
async function playing(page, log) {
  await started(page);
  await page.waitForFunction(() => zenolith.frames > 0, { timeout: 20000, polling: 50 }).catch(async () => {
    assert.fail(`no frame: ${JSON.stringify(await state(page))}\n${log.join('\n')}`);
  });
}

// Each control that shows, where elementFromPoint at its middle and near its corners is not that
// control (something covers it, or it lies outside the viewport).
const coveredControls = (page) => page.evaluate(() => {
  const covered = [];
  for (const control of document.querySelectorAll('#controls > *')) {
    const r = control.getBoundingClientRect();
    if (!r.width || !r.height) continue;
    for (const [x, y] of [[r.left + r.width / 2, r.top + r.height / 2], [r.left + 2, r.top + 2], [r.right - 2, r.bottom - 2]]) {
      const at = document.elementFromPoint(x, y);
      if (at !== control && !control.contains(at)) covered.push(`${control.id} at (${x}, ${y}) is ${at ? at.id || at.tagName : 'outside the page'}`);
    }
  }
  return covered;
});

// ---- the tests, each for one browser (b: its launch, sound: a sound server is there) ----------

async function headlessLikeNative(b) {
  const native = nativeRun(deterministic);
  assert.equal(native.code, 0);
  const { page, log, close } = await openPage(b, query({ ...deterministic, ZENOLITH_TRACE: 'trace.jsonl' }));
  try {
    assert.equal(await exitCode(page, 60000), 0, log.join('\n'));
    const web = comparableTrace(await page.$eval('#trace', (e) => e.textContent));
    const expected = comparableTrace(native.trace);
    assertSameEvents(web, expected);
    assert.ok(expected.length > 1000);
    assert.deepEqual(await page.evaluate(() => zenolith.files().sort()), ['ZENOLITH.DAT', 'ZENOLITH.EXE', 'trace.jsonl']);
  } finally {
    await close();
  }
}

// The settings the native hosts' test (tests/e2e/test_every_host.cpp) gives every host: a
// screenshot of the title, a WAV from frame 300 to 600, mute, then Escape.
const hostKeySettings = { ZENOLITH_KEYS: '180f=ctrl-f5,300f=ctrl-f6,600f=ctrl-f6,700f=ctrl-f8,900f=esc', ZENOLITH_CLOCK: '12:00:00.00' };

// The native headless run of hostKeySettings, and its final text screen (its last displayed frame).
function nativeHostKeyRun() {
  const native = nativeRun({ ZENOLITH_VIDEO: 'headless', ...hostKeySettings });
  assert.equal(native.code, 0);
  const last = frameNumbers(native.trace).length;
  return { ...native, credits: nativeRun({ ZENOLITH_VIDEO: 'headless', ...hostKeySettings }, { frames: String(last) }).screens[0] };
}

// The page's run of hostKeySettings (in real time unless video is headless) to its end: exit code,
// trace, text screen, mute, and the files it downloaded.
async function pageHostKeyRun(b, video) {
  const { page, log, close } = await openPage(b, query({ ...hostKeySettings, ...(video ? { ZENOLITH_VIDEO: video } : {}), ZENOLITH_TRACE: 'trace.jsonl' }));
  clearDownloads(b);
  try {
    if (!video) await started(page);
    const code = await exitCode(page, 60000);
    const files = () => downloaded(b);
    for (let i = 0; i < 20 && !video && files().length === 0; ++i) await sleep(100);
    return {
      code, log: log.join('\n'), trace: await page.$eval('#trace', (e) => e.textContent),
      screen: await page.evaluate(() => zenolith.screenText()), muted: await page.evaluate(() => zenolith.muted),
      downloads: Object.fromEntries(files().map((f) => [f, fs.readFileSync(path.join(b.downloads, f))])),
    };
  } finally {
    await close();
  }
}

// Every displayed frame is in the trace: frame events 1..N, then the exit event with the code.
function assertEveryFrameTraced(run) {
  const frames = frameNumbers(run.trace);
  const gap = frames.findIndex((n, i) => n !== i + 1);
  assert.equal(gap, -1, `frame ${gap + 1} of the trace is numbered ${frames[gap]}`);
  assert.ok(frames.length > 1300, `${frames.length} frames`);
  const last = comparableTrace(run.trace).at(-1);
  assert.deepEqual([last.ev, last.code, last.frame], ['exit', run.code, frames.length]);
}

async function hostKeys(b) {
  const native = nativeHostKeyRun();
  assert.ok(native.credits.some((l) => l.includes('Coded by')), native.credits.join('\n'));

  const headless = await pageHostKeyRun(b, 'headless');
  assert.equal(headless.code, 0, headless.log);
  assertSameEvents(comparableTrace(headless.trace), comparableTrace(native.trace));
  assertEveryFrameTraced(headless);

  const realTime = await pageHostKeyRun(b);
  assert.equal(realTime.code, 0, realTime.log);
  assertSameEvents(programEvents(realTime.trace), programEvents(native.trace));
  assertEveryFrameTraced(realTime);
  assert.deepEqual(realTime.screen, native.credits);
  assert.equal(realTime.muted, true, 'Ctrl+F8 muted the page');
  // Ctrl+F5: one screenshot of the canvas, a 1600x1200 PNG (the page has no WAV for Ctrl+F6).
  const shots = Object.entries(realTime.downloads);
  assert.equal(shots.length, 1, `downloads: ${Object.keys(realTime.downloads).join(', ')}`);
  const [name, png] = shots[0];
  assert.match(name, /\.png$/);
  assert.equal(png.toString('latin1', 1, 4), 'PNG');
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [1600, 1200]);
}

async function headlessFinalScreen(b) {
  const native = nativeHostKeyRun();
  const headless = await pageHostKeyRun(b, 'headless');
  assert.equal(headless.code, 0, headless.log);
  assert.deepEqual(headless.screen, native.credits);
}

async function realTime(b, { sound }) {
  const { page, log, close } = await openPage(b);
  try {
    await playing(page, log);
    // The title screen in text mode, at 720x400.
    await page.waitForFunction(() => zenolith.mode === 3 && zenolith.screenText().some((l) => l.includes('SoundBlaster Autodetection')),
      { timeout: 10000, polling: 50 });
    assert.deepEqual(await page.$eval('#screen', (c) => [c.width, c.height]), [720, 400]);
    assert.equal((await state(page)).error, null, log.join('\n'));

    // The picture: two shots a second apart differ only where the stars (background colours
    // 0..19 on both) and the scroller's band (rows 191..198) are, and the stars do move. The one
    // exception is the clear in the frame after a star wraps at the left edge: it goes to the
    // star's old column (5..9) and sets it to 0 even where the picture is.
    await page.waitForFunction(() => zenolith.mode === 19 && zenolith.frames > 700, { timeout: 20000, polling: 100 });
    assert.deepEqual(await page.$eval('#screen', (c) => [c.width, c.height]), [320, 200]);
    const one = await page.evaluate(() => zenolith.indices());
    const start = await state(page);
    await sleep(1000);
    const two = await page.evaluate(() => zenolith.indices());
    assert.equal(one.length, 64000);
    assert.equal(two.length, 64000);
    let stars = 0;
    const elsewhere = [];
    for (let i = 0; i < 64000; ++i) {
      if (one[i] === two[i]) continue;
      const row = Math.floor(i / 320);
      if (row >= 191 && row <= 198) continue;
      if (one[i] < 20 && two[i] < 20) ++stars;
      else if (two[i] === 0 && i % 320 >= 5 && i % 320 < 10) continue;
      else elsewhere.push(`(${i % 320}, ${row}): ${one[i]} -> ${two[i]}`);
    }
    assert.deepEqual(elsewhere.slice(0, 10), [], 'the shots differ outside the stars and the scroller');
    assert.ok(stars > 50, `only ${stars} star pixels moved`);
    // And the canvas shows it: not all one colour.
    const colours = await page.$eval('#screen', (c) => {
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      const seen = new Set();
      for (let i = 0; i < d.length; i += 4 * 37) seen.add(d[i] << 16 | d[i + 1] << 8 | d[i + 2]);
      return seen.size;
    });
    assert.ok(colours > 20, `the canvas shows ${colours} colours`);

    // The displayed frames over 10 s: the frame numbers against the page's clock as they come,
    // fitted by least squares (a moment the machine is busy does not count as the rate).
    await page.evaluate(() => {
      const page = Module.zenolithPage, frame = page.frame;
      window.arrivals = [];
      page.frame = (...args) => { window.arrivals.push([args[3], performance.now()]); frame(...args); };
    });
    await sleep(10000);
    const end = await state(page);
    const seconds = (end.at - start.at) / 1000;
    const rate = await page.evaluate(() => {
      const a = window.arrivals, n = a.length;
      const mt = a.reduce((s, [, t]) => s + t, 0) / n, mf = a.reduce((s, [f]) => s + f, 0) / n;
      let stf = 0, stt = 0;
      for (const [f, t] of a) { stf += (t - mt) * (f - mf); stt += (t - mt) * (t - mt); }
      return (stf / stt) * 1000;
    });
    assert.ok(Math.abs(rate / 70.086 - 1) < 0.01, `${rate.toFixed(3)} frames a second`);
    assert.ok(end.frames - start.frames > 700, `${end.frames - start.frames} frames in 11 s`);
    // The sound, played at the timer's rate. With a sound server it plays; without one a browser
    // may have no sound (Firefox), and then the run has gone on without it and the page says so.
    if (!sound && silent(end)) {
      assert.equal(end.sound.on, false);
    } else {
      assert.equal(Math.round(end.sound.rate), 9039, `the sound's rate: ${end.message}`);
      assert.ok(end.sound.played > 9039 * 5, `Web Audio played ${end.sound.played} samples`);
      assert.ok(end.sound.peak > 0.05, `the loudest sample Web Audio played: ${end.sound.peak}`);
    }
    const made = (end.sound.sent - start.sound.sent) / seconds;
    assert.ok(Math.abs(made / 9039 - 1) < 0.05, `the program made ${made.toFixed(0)} samples a second`);

    // Escape reaches the program: the credits, exit code 0, and no ZENOLITH.PAL left behind.
    await page.keyboard.press('Escape');
    assert.equal(await exitCode(page, 20000), 0, log.join('\n'));
    assert.equal(await page.evaluate(() => zenolith.mode), 3);
    const credits = await page.evaluate(() => zenolith.screenText());
    assert.ok(credits.some((l) => l.includes('Coded by')), credits.join('\n'));
    assert.deepEqual(await page.evaluate(() => zenolith.files().sort()), ['ZENOLITH.DAT', 'ZENOLITH.EXE']);
    assert.equal(await page.$eval('#again', (b) => b.hidden), false);
  } finally {
    await close();
  }
}

async function missingPicture(b) {
  const { page, log, close } = await openPage(b, '', { missing: ['ZENOLITH.DAT'] });
  try {
    await started(page);
    assert.equal(await exitCode(page, 30000), 2, log.join('\n'));
    const lines = await page.evaluate(() => zenolith.screenText());
    assert.ok(lines.some((l) => /^Runtime error 002 at [0-9A-F]{4}:[0-9A-F]{4}\.$/.test(l)), lines.join('\n'));
  } finally {
    await close();
  }
}

async function stopControl(b) {
  for (const address of ['', '?ZENOLITH_VIDEO=headless']) {
    const { page, log, close } = await openPage(b, address);
    try {
      if (address) {
        await page.waitForFunction(() => !document.getElementById('stop').disabled, { timeout: 20000, polling: 50 });
        await sleep(1000);  // the demo loop, in virtual time, with no Escape to come
      } else {
        await playing(page, log);
        await page.waitForFunction(() => zenolith.frames > 20, { timeout: 10000, polling: 50 });
      }
      await page.click('#stop');
      assert.equal(await exitCode(page, 10000), 255, `${address}: ${log.join('\n')}`);
    } finally {
      await close();
    }
  }
}

async function pauses(b) {
  const { page, log, close } = await openPage(b);
  try {
    // Pause works from the moment it is enabled.
    await started(page);
    await page.waitForFunction(() => !document.getElementById('pause').disabled, { timeout: 20000, polling: 20 });
    await page.click('#pause');
    assert.deepEqual(await pressed(page), ['pause']);
    await sleep(300);  // the program sees it at its next wake
    const held = await state(page);
    await sleep(700);
    const stillHeld = await state(page);
    assert.equal(stillHeld.frames, held.frames, 'frames went on while paused');
    assert.equal(stillHeld.status, 'Paused');
    await page.click('#pause');
    await page.waitForFunction((f) => zenolith.frames > f + 20, { timeout: 10000, polling: 50 }, held.frames);

    // A hidden tab pauses the run: the clock and the music stand, and go on where they were.
    const setHidden = (hidden) => page.evaluate((h) => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
      document.dispatchEvent(new Event('visibilitychange'));
    }, hidden);
    await setHidden(true);
    await sleep(300);
    const paused = await state(page);
    await sleep(1000);
    const still = await state(page);
    assert.equal(still.frames, paused.frames, 'frames went on while hidden');
    assert.equal(still.sound.sent, paused.sound.sent, 'the sound went on while hidden');
    await setHidden(false);
    await sleep(1000);
    const again = await state(page);
    assert.ok(again.frames - still.frames > 50, `${again.frames - still.frames} frames in the second after`);
    assert.equal(again.error, null, log.join('\n'));
  } finally {
    await close();
  }
}

async function screenshotAndRecording(b, { sound }) {
  const { page, log, close } = await openPage(b);
  const files = () => downloaded(b);
  clearDownloads(b);
  try {
    await playing(page, log);
    await page.waitForFunction(() => zenolith.mode === 19 && zenolith.frames > 450, { timeout: 20000, polling: 100 });
    await page.keyboard.down('Alt');
    await page.keyboard.press('KeyS');
    await page.keyboard.up('Alt');
    await page.click('#record');
    await sleep(1500);
    await page.click('#record');
    for (let i = 0; i < 50 && files().length < 2; ++i) await sleep(100);
    const png = files().find((f) => f.endsWith('.png'));
    const webm = files().find((f) => f.endsWith('.webm'));
    assert.ok(png && webm, `downloads: ${files().join(', ')}; ${log.join('\n')}`);
    const header = fs.readFileSync(path.join(b.downloads, png));
    assert.equal(header.toString('latin1', 1, 4), 'PNG');
    assert.deepEqual([header.readUInt32BE(16), header.readUInt32BE(20)], [1600, 1200]);
    const video = fs.readFileSync(path.join(b.downloads, webm));
    assert.equal(video.readUInt32BE(0), 0x1a45dfa3, 'a Matroska/WebM file');
    assert.ok(video.includes('V_VP'), 'a video track');
    // The sound track where the page has sound (with a sound server it has).
    const soundOn = !silent(await state(page));
    if (sound) assert.equal(soundOn, true);
    assert.equal(video.includes('A_OPUS'), soundOn, soundOn ? 'a sound track' : 'no sound, no sound track');
  } finally {
    await close();
  }
}

// A bad value ends the run before it starts, as natively, with the program's own line; a name
// given twice is refused by the page (the environment holds a name once).
const badSettings = [
  { ZENOLITH_VIDEO: 'headless', ZENOLITH_KEYS: 'esc' },
  { ZENOLITH_VIDEO: 'headless', ZENOLITH_CLOCK: '25:00:00.00' },
  { ZENOLITH_BLASTER: 'A999' },
  { ZENOLITH_VIDEO: 'headless', ZENOLITH_FRAMES: 'x' },
  { ZENOLITH_FULLSCREEN: 'yes' },
  { ZENOLITH_VIDEO: 'desktop' },
];

async function badHostSettings(b) {
  const cases = badSettings.map((settings) => ({ address: query(settings), line: nativeRun(settings).stderr.trim() }));
  cases.push({ address: '?ZENOLITH_VIDEO=headless&ZENOLITH_KEYS=900f=esc&ZENOLITH_KEYS=10f=esc',
    line: 'ZENOLITH_KEYS: given twice in the address (the environment holds a name once)' });
  for (const { address, line } of cases) {
    assert.match(line, /^ZENOLITH_[A-Z]+: /, `${address}: the native line`);
    const { page, log, close } = await openPage(b, address);
    try {
      if (!address.includes('headless')) await started(page);
      assert.equal(await exitCode(page, 20000), 1, `${address}: ${log.join('\n')}`);
      const end = await state(page);
      assert.equal(end.message.split('\n').at(-1), line, `${address}: ${end.message}`);
      assert.equal(end.status, 'Ended', address);
      assert.equal(await page.$eval('#again', (e) => e.hidden), false, address);
      assert.deepEqual((await disabled(page)).filter((id) => ['esc', 'stop', 'pause'].includes(id)), ['esc', 'stop', 'pause']);
    } finally {
      await close();
    }
  }
}

// The trace is read back by the name the program opened; where that is no file the message stays.
async function traceNames(b) {
  const cases = [
    { name: '%FF%FE%C3', shown: true },        // bytes that are not UTF-8, as the program has them
    { name: 'trace-%C3%A9.jsonl', shown: true, file: 'trace-é.jsonl' },
    { name: 'a%00b', shown: true, file: 'a' },  // the environment ends a value at its NUL
    { name: '/dev/stdout', shown: false, message: 'ZENOLITH_TRACE: cannot read /dev/stdout back (not a file in the page)' },
  ];
  for (const c of cases) {
    const { page, log, close } = await openPage(b, query(deterministic) + '&ZENOLITH_TRACE=' + c.name);
    try {
      assert.equal(await exitCode(page, 60000), 0, `${c.name}: ${log.join('\n')}`);
      const end = await state(page);
      const trace = await page.$eval('#trace', (e) => (e.hidden ? null : e.textContent));
      const files = await page.evaluate(() => zenolith.files());
      if (c.shown) {
        assert.notEqual(trace, null, `${c.name}: no trace shown (${end.status}; ${end.message})`);
        assert.equal(end.message, '', c.name);
        const events = comparableTrace(trace);
        assert.ok(events.length > 1000, c.name);
        assert.deepEqual(events.at(-1), { ev: 'exit', t: events.at(-1).t, frame: events.at(-1).frame, code: 0 }, c.name);
        assert.equal(files.length, 3, `${c.name}: ${files}`);
        if (c.file) assert.ok(files.includes(c.file), `${c.name}: ${files}`);
      } else {
        assert.equal(trace, null, c.name);
        assert.equal(end.message, c.message);
        assert.equal(end.status, 'The end');
      }
    } finally {
      await close();
    }
  }
}

// With the trace shown (the end of a headless run, Play again offered), at these sizes.
async function controlsUncovered(b) {
  const { page, log, close } = await openPage(b, query({ ...deterministic, ZENOLITH_TRACE: 'trace.jsonl' }));
  try {
    assert.equal(await exitCode(page, 60000), 0, log.join('\n'));
    assert.equal(await page.$eval('#trace', (e) => e.hidden), false);
    for (const [width, height] of [[800, 600], [1024, 768], [1280, 720], [1920, 1080]]) {
      await page.setViewport({ width, height });
      assert.deepEqual(await coveredControls(page), [], `${width}x${height}`);
    }
  } finally {
    await close();
  }
}

// On a touch screen (a phone, upright and on its side) every control is at least 44 px tall, and
// none is covered, in a run and with the trace shown.
async function touchControls(b) {
  for (const [width, height] of [[390, 844], [844, 390]]) {
    const viewport = { width, height, isMobile: true, hasTouch: true, deviceScaleFactor: 2 };
    const { page, log, close } = await openPage(b, query({ ...deterministic, ZENOLITH_TRACE: 'trace.jsonl' }), { viewport });
    try {
      assert.equal(await page.evaluate(() => matchMedia('(any-pointer: coarse)').matches), true, 'a touch screen');
      assert.equal(await exitCode(page, 60000), 0, log.join('\n'));
      const low = await page.$$eval('#controls button', (buttons) => buttons
        .map((e) => [e.id, e.getBoundingClientRect().height]).filter(([, h]) => h > 0 && h < 44));
      assert.deepEqual(low, [], `${width}x${height}: controls less than 44 px tall`);
      assert.deepEqual(await coveredControls(page), [], `${width}x${height}`);
    } finally {
      await close();
    }
  }
}

// Over a slow line (2 s to answer, 50 kB/s) the status shows how much of the program has come,
// and the controls that need a run do nothing until it starts: disabled, and their keys too.
async function slowLine(b) {
  const slow = await serve(site, { latency: 2000, rate: 50000 });
  const { page, close } = await openPage(b, '', { origin: `http://127.0.0.1:${slow.address().port}/`, waitUntil: 'domcontentloaded' });
  try {
    assert.deepEqual(await disabled(page), runControls);
    await page.click('#pause').catch(() => {});
    for (const key of ['KeyP', 'KeyR', 'KeyS']) {
      await page.keyboard.down('Alt');
      await page.keyboard.press(key);
      await page.keyboard.up('Alt');
    }
    assert.deepEqual(await pressed(page), []);
    assert.equal((await state(page)).paused, false);
    const progress = async (above) => {
      await page.waitForFunction((p) => {
        const m = /^Loading… (\d+)% \((\d+) of (\d+) kB\)$/.exec(document.getElementById('status').textContent);
        return m && Number(m[1]) > p;
      }, { timeout: 20000, polling: 50 }, above);
      return (await state(page)).status;
    };
    const first = await progress(0);
    const later = await progress(Number(/(\d+)%/.exec(first)[1]));
    const total = Math.round(fs.statSync(path.join(site, 'ZENOLITH.EXE')).size / 1000);
    for (const line of [first, later]) assert.ok(line.endsWith(` of ${total} kB)`), line);
    assert.deepEqual(await disabled(page), runControls);
  } finally {
    await close();
    slow.closeAllConnections();
    slow.close();
  }
}

// Play again runs the program again in the same page (no reload), with nothing of the run before:
// after an end by Escape, and after a break that left ZENOLITH.PAL, a screenshot's capture folder
// and muted sound behind, the run again is the same run, event for event, file for file.
async function playAgainHeadless(b) {
  for (const keys of ['900f=esc', '600f=ctrl-f8,700f=ctrl-f5,800f=ctrl-break']) {
    const settings = { ...deterministic, ZENOLITH_KEYS: keys, ZENOLITH_TRACE: 'trace.jsonl' };
    const native = nativeRun(settings);
    const { page, log, close } = await openPage(b, query(settings));
    try {
      await page.evaluate(() => { window.thisPage = true; });
      const runs = [];
      for (let run = 1; run <= 2; ++run) {
        await page.waitForFunction((n) => zenolith.runs === n && document.getElementById('exit-code').textContent !== '',
          { timeout: 60000, polling: 100 }, run);
        runs.push(await page.evaluate(() => ({
          code: Number(document.getElementById('exit-code').textContent), trace: document.getElementById('trace').textContent,
          files: zenolith.files().sort(), sent: zenolith.sound.sent, message: document.getElementById('message').textContent,
          thisPage: window.thisPage === true,
        })));
        if (run === 1) await page.click('#again');
      }
      const [first, again] = runs;
      assert.equal(again.thisPage, true, 'Play again reloaded the page');
      assert.equal(first.code, native.code, keys);
      assert.equal(again.code, native.code, keys);
      assert.deepEqual(comparableTrace(again.trace), comparableTrace(first.trace), keys);
      assert.deepEqual(comparableTrace(again.trace), comparableTrace(native.trace), `${keys}: the native run`);
      assert.deepEqual(again.files, first.files, keys);
      assert.equal(again.sent, first.sent, `${keys}: the sound handed to the page`);
      assert.equal(again.message, first.message, keys);
      assert.equal(comparableTrace(again.trace).at(-1).ev, 'exit', `${keys}: one run's trace`);
    } finally {
      await close();
    }
  }
}

// In real time, after Pause, Mute and Stop: the run again plays from the title, not paused nor
// muted, its counts from nothing, and the page as at a start.
async function playAgainRealTime(b) {
  const { page, log, close } = await openPage(b);
  try {
    await page.evaluate(() => { window.thisPage = true; });
    await playing(page, log);
    await page.waitForFunction(() => zenolith.frames > 300, { timeout: 20000, polling: 50 });
    await page.click('#pause');
    await page.click('#mute');
    assert.deepEqual(await pressed(page), ['pause', 'mute']);
    await page.click('#stop');
    assert.equal(await exitCode(page, 10000), 255, log.join('\n'));
    const before = await state(page);

    await page.click('#again');
    await page.waitForFunction(() => zenolith.runs === 2 && zenolith.frames > 0, { timeout: 20000, polling: 20 });
    const fresh = await state(page);
    assert.ok(fresh.frames < before.frames, `the run again starts at frame ${fresh.frames}`);
    assert.equal(await page.$eval('#exit-code', (e) => e.textContent), '');
    assert.deepEqual(await page.$$eval('#end, #again', (es) => es.map((e) => e.hidden)), [true, true]);
    await page.waitForFunction(() => zenolith.mode === 3 && zenolith.screenText().some((l) => l.includes('SoundBlaster Autodetection')),
      { timeout: 10000, polling: 50 });
    await sleep(1000);
    const going = await state(page);
    assert.ok(going.frames - fresh.frames > 40, `${going.frames - fresh.frames} frames in a second`);
    assert.deepEqual([going.paused, going.muted, await pressed(page)], [false, false, []]);
    assert.equal(going.status, 'Playing');
    assert.deepEqual(await disabled(page), []);
    assert.ok(going.sound.sent < before.sound.sent, 'the sound is counted from the start again');
    assert.equal(await page.evaluate(() => window.thisPage), true, 'Play again reloaded the page');
    await page.click('#stop');
    assert.equal(await exitCode(page, 10000), 255);
  } finally {
    await close();
  }
}

const everyTest = [
  ['headless mode in the page plays the run the native headless run plays, event for event', headlessLikeNative],
  ['the scripted host keys in the page: headless event for event as native, in real time (about 20 s) the same program events, every frame traced, the credits, the screenshot, mute', hostKeys],
  ['headless in the page leaves the final text screen, as the native headless run leaves it on the terminal', headlessFinalScreen,
    { todo: 'the headless page shows no frame, not even the last: zenolith.screenText() is blank at the end' }],
  ['in real time: the title, the picture with its stars, 70.086 frames a second, sound, and Escape to the credits', realTime],
  ['a missing ZENOLITH.DAT ends the run with its run-time error on the text screen and exit code 2', missingPicture],
  ['the Stop control is a console break, exit code 255: in real time, and in a headless run that never ends', stopControl],
  ['Pause from the moment it is enabled, and a hidden tab, pause the run: the clock and the music stand, and go on where they were', pauses],
  ['the screenshot is a 1600x1200 PNG of the frame shown, the recording a WebM with the picture and the sound', screenshotAndRecording],
  ['a bad host setting, or a name given twice, ends the run with the native program\'s line on the page and exit code 1', badHostSettings],
  ['the trace is read back by the name the program wrote; where it is no file, the message stays', traceNames],
  ['no control is covered by the canvas, with the trace shown, at 800x600, 1024x768, 1280x720 and 1920x1080', controlsUncovered],
  ['over a slow line the download shows its progress, and the controls that need a run are disabled until it starts', slowLine],
  ['Play again runs the program again in the page: after an Escape and after a break, the same run, event for event', playAgainHeadless],
  ['Play again in real time after Pause, Mute and Stop: a fresh run from the title, playing, not paused, not muted', playAgainRealTime],
];
const withSound = [realTime, screenshotAndRecording];

// One browser's tests, with its own instance; launchOptions is called when the suite starts.
function inBrowser(name, skip, launchOptions, tests, sound) {
  describe(name, { skip, concurrency: 1 }, () => {
    const b = {};
    before(async () => { Object.assign(b, await launch(launchOptions())); });
    after(() => b.close?.());
    for (const [title, run, options = {}] of tests) test(title, options, () => run(b, { sound }));
  });
}

const browsers = [['Chromium', false, 'chromium'], ['Firefox ESR', noFirefox, 'firefox']];

// The browsers' suites at once (each runs its tests one after the other): they share nothing but
// the static server, and the page's clock is each page's own.
describe('the page', { concurrency: true }, () => {
  for (const [name, skip, browser] of browsers) inBrowser(`${name}, no sound server`, skip, () => ({ browser }), everyTest, false);

  describe('with a sound server (PulseAudio, a null sink)', { skip: noPulseAudio, concurrency: true }, () => {
    let sound = null;
    before(async () => { sound = await startSoundServer(); });
    after(() => sound?.stop());
    for (const [name, skip, browser] of browsers) {
      inBrowser(name, skip, () => ({ browser, soundServer: sound.address }),
        everyTest.filter(([, run]) => withSound.includes(run)), true);
    }
  });

  for (const [name, skip, browser] of browsers) {
    inBrowser(`${name}, a phone-sized touch screen`, skip, () => ({ browser, touch: true }),
      [['the controls are at least 44 px tall and none is covered', touchControls]], false);
  }
});
