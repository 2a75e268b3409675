// The intro's page in headless Chromium, the site on a plain static server.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { comparableTrace, frameNumbers, launch, nativeRun, programEvents, serve, site, sleep } from './support.mjs';

let server, chromium, base;

before(async () => {
  server = await serve(site);
  base = `http://127.0.0.1:${server.address().port}/`;
  chromium = await launch();
});

after(async () => {
  await chromium?.close();
  server?.close();
});

// A page of its own (a fresh profile context), its console kept for the failure message.
async function openPage(query = '', { missing = [] } = {}) {
  const context = await chromium.browser.createBrowserContext();
  const page = await context.newPage();
  const log = [];
  page.on('console', (m) => log.push(m.text()));
  page.on('pageerror', (e) => log.push(`page error: ${e.message}`));
  if (missing.length) {
    await page.setRequestInterception(true);
    page.on('request', (r) => (missing.some((name) => r.url().endsWith('/' + name)) ? r.respond({ status: 404, body: '' }) : r.continue()));
  }
  await page.goto(base + 'index.html' + query);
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

const state = (page) => page.evaluate(() => ({
  frames: zenolith.frames, mode: zenolith.mode, at: performance.now(), sound: zenolith.sound,
  error: zenolith.error, late: zenolith.late, firstFrameAt: zenolith.firstFrameAt, startedAt: zenolith.startedAt,
}));

test('headless mode in the page plays the run the native headless run plays, event for event', async () => {
  const settings = { ZENOLITH_VIDEO: 'headless', ZENOLITH_KEYS: '900f=esc', ZENOLITH_CLOCK: '12:00:00.00' };
  const native = nativeRun(settings);
  assert.equal(native.code, 0);
  const query = '?' + new URLSearchParams({ ...settings, ZENOLITH_TRACE: 'trace.jsonl' });
  const { page, log, close } = await openPage(query);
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
});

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
async function pageHostKeyRun(video) {
  const query = '?' + new URLSearchParams({ ...hostKeySettings, ...(video ? { ZENOLITH_VIDEO: video } : {}), ZENOLITH_TRACE: 'trace.jsonl' });
  const { page, log, close } = await openPage(query);
  const downloads = fs.mkdtempSync(path.join(os.tmpdir(), 'zenolith-downloads-'));
  try {
    const cdp = await page.createCDPSession();
    await cdp.send('Page.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
    const code = await exitCode(page, 60000);
    const files = () => fs.readdirSync(downloads).filter((f) => !f.endsWith('.crdownload'));
    for (let i = 0; i < 20 && !video && files().length === 0; ++i) await sleep(100);
    return {
      code, log: log.join('\n'), trace: await page.$eval('#trace', (e) => e.textContent),
      screen: await page.evaluate(() => zenolith.screenText()), muted: await page.evaluate(() => zenolith.muted),
      downloads: Object.fromEntries(files().map((f) => [f, fs.readFileSync(path.join(downloads, f))])),
    };
  } finally {
    await close();
    fs.rmSync(downloads, { recursive: true, force: true });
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

test('the scripted host keys in the page: headless event for event as native, in real time (about 20 s) the same program events, every frame traced, the credits, the screenshot, mute', async () => {
  const native = nativeHostKeyRun();
  assert.ok(native.credits.some((l) => l.includes('Coded by')), native.credits.join('\n'));

  const headless = await pageHostKeyRun('headless');
  assert.equal(headless.code, 0, headless.log);
  assertSameEvents(comparableTrace(headless.trace), comparableTrace(native.trace));
  assertEveryFrameTraced(headless);

  const realTime = await pageHostKeyRun();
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
});

test('headless in the page leaves the final text screen, as the native headless run leaves it on the terminal',
  { todo: 'the headless page shows no frame, not even the last: zenolith.screenText() is blank at the end' }, async () => {
    const native = nativeHostKeyRun();
    const headless = await pageHostKeyRun('headless');
    assert.equal(headless.code, 0, headless.log);
    assert.deepEqual(headless.screen, native.credits);
  });

test('in real time: the title, the picture with its stars, 70.086 frames a second, sound, and Escape to the credits', async () => {
  const { page, log, close } = await openPage();
  try {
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
    const rate = await page.evaluate(() => {
      const a = window.arrivals, n = a.length;
      const mt = a.reduce((s, [, t]) => s + t, 0) / n, mf = a.reduce((s, [f]) => s + f, 0) / n;
      let stf = 0, stt = 0;
      for (const [f, t] of a) { stf += (t - mt) * (f - mf); stt += (t - mt) * (t - mt); }
      return (stf / stt) * 1000;
    });
    assert.ok(Math.abs(rate / 70.086 - 1) < 0.01, `${rate.toFixed(3)} frames a second`);
    assert.ok(end.frames - start.frames > 700, `${end.frames - start.frames} frames in 11 s`);
    assert.ok(end.sound.played > 9039 * 5, `Web Audio played ${end.sound.played} samples`);
    assert.ok(end.sound.peak > 0.05, `the loudest sample Web Audio played: ${end.sound.peak}`);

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
});

test('a missing ZENOLITH.DAT ends the run with its run-time error on the text screen and exit code 2', async () => {
  const { page, log, close } = await openPage('', { missing: ['ZENOLITH.DAT'] });
  try {
    assert.equal(await exitCode(page, 30000), 2, log.join('\n'));
    const lines = await page.evaluate(() => zenolith.screenText());
    assert.ok(lines.some((l) => /^Runtime error 002 at [0-9A-F]{4}:[0-9A-F]{4}\.$/.test(l)), lines.join('\n'));
  } finally {
    await close();
  }
});

test('the Stop control is a console break, exit code 255: in real time, and in a headless run that never ends', async () => {
  for (const query of ['', '?ZENOLITH_VIDEO=headless']) {
    const { page, log, close } = await openPage(query);
    try {
      if (query) await sleep(1000);  // the demo loop, in virtual time, with no Escape to come
      else await page.waitForFunction(() => zenolith.frames > 20, { timeout: 10000, polling: 50 });
      await page.click('#stop');
      assert.equal(await exitCode(page, 10000), 255, `${query}: ${log.join('\n')}`);
    } finally {
      await close();
    }
  }
});

test('a hidden tab pauses the run: the clock and the music stand, and go on where they were', async () => {
  const { page, log, close } = await openPage();
  try {
    await page.waitForFunction(() => zenolith.frames > 20, { timeout: 10000, polling: 50 });
    const setHidden = (hidden) => page.evaluate((h) => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
      document.dispatchEvent(new Event('visibilitychange'));
    }, hidden);
    await setHidden(true);
    await sleep(300);  // the program sees it at its next wake, within a frame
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
});

test('the screenshot is a 1600x1200 PNG of the frame shown, the recording a WebM with picture and sound', async () => {
  const { page, log, close } = await openPage();
  const downloads = fs.mkdtempSync(path.join(os.tmpdir(), 'zenolith-downloads-'));
  try {
    const cdp = await page.createCDPSession();
    await cdp.send('Page.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
    await page.waitForFunction(() => zenolith.mode === 19 && zenolith.frames > 450, { timeout: 20000, polling: 100 });
    await page.keyboard.down('Alt');
    await page.keyboard.press('KeyS');
    await page.keyboard.up('Alt');
    await page.click('#record');
    await sleep(1500);
    await page.click('#record');
    const files = () => fs.readdirSync(downloads).filter((f) => !f.endsWith('.crdownload'));
    for (let i = 0; i < 50 && files().length < 2; ++i) await sleep(100);
    const png = files().find((f) => f.endsWith('.png'));
    const webm = files().find((f) => f.endsWith('.webm'));
    assert.ok(png && webm, `downloads: ${files().join(', ')}; ${log.join('\n')}`);
    const header = fs.readFileSync(path.join(downloads, png));
    assert.equal(header.toString('latin1', 1, 4), 'PNG');
    assert.deepEqual([header.readUInt32BE(16), header.readUInt32BE(20)], [1600, 1200]);
    const video = fs.readFileSync(path.join(downloads, webm));
    assert.equal(video.readUInt32BE(0), 0x1a45dfa3, 'a Matroska/WebM file');
    assert.ok(video.includes('V_VP') && video.includes('A_OPUS'), 'a video and a sound track');
  } finally {
    await close();
    fs.rmSync(downloads, { recursive: true, force: true });
  }
});
