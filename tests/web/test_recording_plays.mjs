// The shareable recording (ZENOLITH_RECORD=*.mp4) in the browsers' own <video>: headless Chromium
// and Firefox ESR (which decodes H.264 through the system's ffmpeg; puppeteer drives it over
// WebDriver BiDi). It sits with the page's tests for their browsers, server and npm packages, which
// a plain CMake build does not have. The native program records a headless run with captures of
// a frame of the title and one of the demo loop; each browser loads the file from a plain static
// server, plays it, seeks to those frames and draws them to a canvas, and decodes its sound.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { firefoxPath, launch, nativeRun, serve } from './support.mjs';

const fps = 70.086;
let folder, server, base, frames, picked;

// The first displayed frame of the demo loop: the first after the star colours are set and the
// delay that follows them is over.
function firstDemoFrame(trace) {
  let coloursSet = false, delayEnd = -1;
  for (const line of trace.split('\n').filter((l) => l.trim())) {
    const e = JSON.parse(line);
    if (e.ev === 'dac' && e.first === 20 && e.count === 1) coloursSet = true;
    else if (coloursSet && delayEnd < 0 && e.ev === 'delay') delayEnd = e.t + e.ms;
    else if (delayEnd >= 0 && e.ev === 'frame' && e.t >= delayEnd) return e.frame;
  }
  return -1;
}

// The star field is seeded from the clock: one start, so that each run records the same frames.
const clock = '12:00:00.00';

before(() => {
  const loop = firstDemoFrame(nativeRun({ ZENOLITH_VIDEO: 'headless', ZENOLITH_KEYS: '3000f=esc', ZENOLITH_CLOCK: clock }).trace);
  assert.ok(loop > 0, 'the demo loop begins');
  picked = [40, loop + 60];
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zenolith-recording-'));
  const run = nativeRun({
    ZENOLITH_VIDEO: 'headless', ZENOLITH_CLOCK: clock, ZENOLITH_KEYS: `${loop + 150}f=esc`,
    ZENOLITH_RECORD: path.join(folder, 'run.mp4'),
    ZENOLITH_CAPTURE: folder, ZENOLITH_FRAMES: picked.join(','),
  });
  assert.equal(run.code, 0);
  assert.ok(fs.existsSync(path.join(folder, 'run.mp4')), 'recorded (ffmpeg is installed)');
  frames = run.trace.split('\n').filter((l) => l.includes('"ev": "frame"')).length;
  fs.writeFileSync(path.join(folder, 'index.html'), '<!doctype html><title>recording</title>');
});

before(async () => {
  server = await serve(folder);
  base = `http://127.0.0.1:${server.address().port}/`;
});

after(() => {
  server?.close();
  if (folder) fs.rmSync(folder, { recursive: true, force: true });
});

// In the page: the video loaded, played a moment, each picked frame drawn to a canvas and
// compared with its capture where the capture is one colour around a pixel (there the window's
// sharp scaling shows that colour, whatever the lossy coding does at edges); the sound decoded.
async function examine(page) {
  await page.goto(base + 'index.html');
  return page.evaluate(async (picked, fps) => {
    const video = document.createElement('video');
    video.muted = true;
    video.preload = 'auto';
    video.src = 'run.mp4';
    document.body.append(video);
    await new Promise((loaded, failed) => {
      video.onloadeddata = loaded;
      video.onerror = () => failed(new Error(`the video does not load: ${video.error?.code} ${video.error?.message}`));
    });
    const result = { duration: video.duration, width: video.videoWidth, height: video.videoHeight, frames: [] };
    await video.play();
    await new Promise((played) => {
      const check = () => (video.currentTime > 0.2 ? played() : setTimeout(check, 20));
      check();
    });
    video.pause();
    result.played = video.currentTime;

    const pixels = (source, w, h) => {
      const canvas = document.createElement('canvas');
      canvas.width = w;
      canvas.height = h;
      const g = canvas.getContext('2d');
      g.drawImage(source, 0, 0, w, h);
      return g.getImageData(0, 0, w, h).data;
    };
    for (const f of picked) {
      // Video frame f - 1 is displayed frame f: the middle of its time.
      video.currentTime = (f - 1 + 0.5) / fps;
      await new Promise((seeked) => { video.onseeked = seeked; });
      const shown = pixels(video, 1440, 1080);
      const image = new Image();
      image.src = `frame-${String(f).padStart(6, '0')}.png`;
      await image.decode();
      const w = image.width, h = image.height, want = pixels(image, w, h);
      const at = (x, y) => 4 * (y * w + x);
      let samples = 0, sum = 0, most = 0;
      for (let y = 12; y < 1080; y += 24) {
        for (let x = 12; x < 1440; x += 24) {
          const sx = Math.floor(((x + 0.5) * w) / 1440), sy = Math.floor(((y + 0.5) * h) / 1080);
          if (sx < 1 || sy < 1 || sx >= w - 1 || sy >= h - 1) continue;
          let flat = true;
          for (let dy = -1; dy <= 1; ++dy)
            for (let dx = -1; dx <= 1; ++dx)
              for (let c = 0; c < 3; ++c) flat &&= want[at(sx + dx, sy + dy) + c] === want[at(sx, sy) + c];
          if (!flat) continue;
          for (let c = 0; c < 3; ++c) {
            const d = Math.abs(shown[4 * (y * 1440 + x) + c] - want[at(sx, sy) + c]);
            sum += d;
            most = Math.max(most, d);
          }
          ++samples;
        }
      }
      result.frames.push({ frame: f, samples, mean: sum / (3 * samples), most });
    }

    const sound = await new OfflineAudioContext(1, 1, 48000).decodeAudioData(await (await fetch('run.mp4')).arrayBuffer());
    const channel = sound.getChannelData(0);
    let peak = 0;
    for (let i = 0; i < channel.length; ++i) peak = Math.max(peak, Math.abs(channel[i]));
    result.sound = { duration: sound.duration, peak };
    return result;
  }, picked, fps);
}

function check(result) {
  const frameTime = 1 / fps;
  assert.ok(Math.abs(result.duration - frames / fps) <= frameTime, `duration ${result.duration} s, the run ${frames / fps} s`);
  assert.deepEqual([result.width, result.height], [1440, 1080]);
  assert.ok(result.played > 0.2, 'it plays');
  for (const f of result.frames) {
    const what = `frame ${f.frame}: ${f.samples} samples, mean difference ${f.mean.toFixed(3)}, largest ${f.most}`;
    assert.ok(f.samples >= 200, what);
    assert.ok(f.mean < 2 && f.most <= 12, `${what}: the picture's colours, within the lossy coding's error`);
  }
  assert.ok(Math.abs(result.sound.duration - frames / fps) <= frameTime, `sound of ${result.sound.duration} s`);
  assert.ok(result.sound.peak > 0.1, 'the sound is heard');
}

const noFirefox = firefoxPath() ? false
  : 'Firefox ESR is not installed (scripts/setup_web.sh installs firefox-esr): its half is skipped';

for (const [browser, skip] of [['chromium', false], ['firefox', noFirefox]]) {
  test(`${browser} plays the mp4 recording: its length, its frames' colours, its sound`, { skip }, async () => {
    const launched = await launch({ browser });
    try {
      const context = await launched.context();
      check(await examine(await context.newPage()));
    } finally {
      await launched.close();
    }
  });
}
