// The page's half of the web host (web.cpp is the other): it loads the program and its files into
// the memory file system, shows the frames, plays the sound, and hands the keys and controls to
// the program through memory the program reads whenever it wakes. Play again runs the program
// again in the same module, from the same files.
'use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  const canvas = $('screen');
  const screen = canvas.getContext('2d', { alpha: false });
  const statusLine = $('status');

  // ---- the host settings ---------------------------------------------------------------------
  // A part of the address as bytes (one character a byte): the program's environment is made of
  // them as they are, so it sees the bytes of the address as a native program sees its own.
  const utf8 = new TextEncoder();
  const addressBytes = (text) => text.replace(/\+/g, ' ').replace(/%([0-9A-Fa-f]{2})|[^\x00-\x7f]+/gu,
    (all, hex) => (hex ? String.fromCharCode(parseInt(hex, 16)) : String.fromCharCode(...utf8.encode(all))));

  // The ZENOLITH_ names of the page's address, as the environment has them; a name given twice
  // is refused (the environment holds a name once).
  const settings = {};
  let refusal = null;
  for (const part of location.search.slice(1).split('&')) {
    const equals = part.indexOf('=');
    const name = addressBytes(equals < 0 ? part : part.slice(0, equals));
    if (!/^ZENOLITH_[A-Z]+$/.test(name)) continue;
    if (name in settings) refusal ??= `${name}: given twice in the address (the environment holds a name once)`;
    settings[name] = equals < 0 ? '' : addressBytes(part.slice(equals + 1));
  }
  const headless = settings.ZENOLITH_VIDEO === 'headless';
  const timerRate = 1193182 / 132;  // the sound output's samples a second
  const soundWait = 2000;           // ms the browser's sound may take to start before the run goes on without it

  // What the page shows of the run; tests and users can read it.
  const state = {
    runs: 0,                  // runs started in this page (Play again adds one)
    frames: 0, mode: 3, width: 0, height: 0,
    startedAt: null,          // ms since navigation when the run (and its clock) started
    clickedAt: null,          // ms since navigation of the click to start, where one was asked for
    firstFrameAt: null,       // ms since navigation when the run's first frame reached the canvas
    drawn: 0,                 // frames put on the canvas
    late: { count: 0, sum: 0, max: 0, over1ms: 0 },  // the flow's lateness at retraces, ms
    sound: { on: null, rate: 0, peak: 0, played: 0, sent: 0 },  // on: false where the page plays without sound
    loaded: { bytes: 0, total: 0 },  // of ZENOLITH.EXE
    exitCode: null, paused: false, muted: false, error: null,
  };
  window.zenolith = state;

  let Module = null;
  let input = 0;               // address of the program's PageInput while a run takes input
  const text = new Uint8Array(4000);
  let graphics = null;        // the last frame's colour indices (a view of the program's memory)
  let view = null, viewWidth = 0, viewHeight = 0, fresh = false;

  function say(message) { statusLine.textContent = message; }
  // What the page has to tell, in place of standard error: it stays until the next run.
  const messageBox = $('message');
  function tell(line) {
    const lines = messageBox.textContent ? messageBox.textContent.split('\n') : [];
    lines.push(line);
    messageBox.textContent = lines.slice(-6).join('\n');
    messageBox.hidden = false;
  }
  // When each step of the start was done, ms since navigation.
  state.timeline = {};
  function mark(step) { state.timeline[step] = Math.round(performance.now() * 10) / 10; }

  // The module offset cell: the tag, then the executable proper's size (little-endian), patched
  // in by the build as on the PC. The front of ZENOLITH.EXE up to there is the WebAssembly module.
  function moduleOffset(bytes) {
    const tag = 'ZENOLITH:MODOFS';
    const first = tag.charCodeAt(0);
    outer: for (let i = bytes.indexOf(first); i >= 0 && i + 20 <= bytes.length; i = bytes.indexOf(first, i + 1)) {
      for (let j = 1; j < tag.length; ++j) if (bytes[i + j] !== tag.charCodeAt(j)) continue outer;
      if (bytes[i + 15] !== 0) continue;
      return (bytes[i + 16] | bytes[i + 17] << 8 | bytes[i + 18] << 16 | bytes[i + 19] << 24) >>> 0;
    }
    return 0;
  }

  // ---- sound -------------------------------------------------------------------------------
  let audio = null, soundNode = null, volume = null, recordingOut = null, noSound = null, suspendLater = 0;

  async function openAudio() {
    try {
      audio = new AudioContext({ sampleRate: timerRate, latencyHint: 'interactive' });
    } catch (e) {
      audio = new AudioContext({ sampleRate: Math.round(timerRate), latencyHint: 'interactive' });
    }
    state.sound.rate = audio.sampleRate;
    await audio.audioWorklet.addModule('sound_worklet.js');
    volume = audio.createGain();
    volume.connect(audio.destination);
    freshSoundNode();
  }

  // The worklet of a run: nothing queued and nothing counted from the run before.
  function freshSoundNode() {
    if (soundNode) {
      soundNode.port.onmessage = null;
      soundNode.disconnect();
    }
    soundNode = new AudioWorkletNode(audio, 'zenolith-sound', { numberOfInputs: 0, outputChannelCount: [1] });
    soundNode.connect(volume);
    soundNode.port.onmessage = (e) => { state.sound.peak = e.data.peak; state.sound.played = e.data.played; };
  }

  // Does the sound run within ms? A browser may want a click first, and one without a sound device
  // (Firefox without a sound server) never starts it, nor says so.
  async function soundRuns(ms) {
    if (audio.state !== 'running') await Promise.race([audio.resume().catch(() => {}), new Promise((done) => setTimeout(done, ms))]);
    return audio.state === 'running';
  }

  function withoutSound(why) {
    console.warn('No sound in this page:', why);
    if (audio) audio.close().catch(() => {});
    audio = soundNode = volume = null;
    state.sound.on = false;
    noSound = `No sound: ${why}; the intro plays without it`;
    tell(noSound);
  }

  // ---- what the program calls (through web.cpp's EM_JS functions) ---------------------------
  const wakeChannel = new MessageChannel();
  let wakeUp = null;
  // The wake comes as a message, not straight from the timer: timers set from timers are held to
  // 4 ms steps after a few, and each wait of the program would be one of those.
  wakeChannel.port1.onmessage = () => { const w = wakeUp; wakeUp = null; if (w) w(); };
  const page = {
    // Timers count whole milliseconds: a wait is rounded up, so the program wakes at or after its
    // moment, once, and never spins on waits shorter than a timer can be (the end of a retrace
    // is 64 microseconds after its start).
    sleep(ms, wake) {
      wakeUp = wake;
      setTimeout(() => wakeChannel.port2.postMessage(0), Math.ceil(ms));
    },
    running(address, isHeadless) {
      input = address;
      for (const id of isHeadless ? ['esc', 'stop'] : ['esc', 'stop', 'pause', 'screenshot', 'record']) $(id).disabled = false;
      applyPause();  // says Playing, or Paused where the tab is hidden from the start
    },
    sound(samples) {
      state.sound.sent += samples.length;
      if (soundNode) soundNode.port.postMessage(samples, [samples.buffer]);
    },
    frame(rgba, width, height, number, mode, cells, indices, lateMs) {
      view = rgba; viewWidth = width; viewHeight = height; fresh = true;
      text.set(cells);
      graphics = indices;
      state.frames = number; state.mode = mode; state.width = width; state.height = height;
      const late = state.late;
      late.count++; late.sum += lateMs; if (lateMs > late.max) late.max = lateMs; if (lateMs > 1) late.over1ms++;
    },
    hostKey(key) {
      // The host's keys of the scripts and of the keyboard: full screen, pause, screenshot, WAV, video, mute.
      [fullScreen, togglePause, screenshot, () => {}, toggleRecording, toggleMute][key]?.();
    },
    // Called at the platform's end, with the trace's name as the program opened it; the trace is
    // closed right after, so it is read then.
    ended(code, traceName, traceShown) {
      setTimeout(() => finish(code, traceName, traceShown), 0);
    },
  };

  // ---- the picture ---------------------------------------------------------------------------
  let drawing = false;
  function keepDrawing() {
    if (drawing) return;
    drawing = true;
    requestAnimationFrame(draw);
  }
  function draw() {
    drawing = false;
    // After the end nothing changes any more: the last frame stays and the page rests.
    if (state.exitCode === null || fresh) keepDrawing();
    if (!fresh) return;
    fresh = false;
    if (canvas.width !== viewWidth || canvas.height !== viewHeight) {
      canvas.width = viewWidth;
      canvas.height = viewHeight;
    }
    try {
      screen.putImageData(new ImageData(view, viewWidth, viewHeight), 0, 0);
    } catch (e) {
      return;  // the program's memory grew since: the next frame comes with a new view
    }
    state.drawn++;
    if (state.firstFrameAt === null) state.firstFrameAt = performance.now();
  }

  // The text screen as lines (code page 437's printable ASCII; other codes as blanks).
  state.screenText = () => {
    const lines = [];
    for (let row = 0; row < 25; ++row) {
      let line = '';
      for (let column = 0; column < 80; ++column) {
        const c = text[2 * (row * 80 + column)];
        line += c >= 32 && c < 127 ? String.fromCharCode(c) : ' ';
      }
      lines.push(line.trimEnd());
    }
    return lines;
  };
  // The last frame's 64,000 colour indices in mode 0x13.
  state.indices = () => (graphics ? Array.from(graphics) : []);
  state.files = () => (Module ? Module.FS.readdir('/zenolith').filter((n) => n !== '.' && n !== '..') : []);

  // ---- the page's controls and keys ----------------------------------------------------------
  const keyOffset = 8, stopOffset = 8 + 32 * 16, pauseOffset = stopOffset + 4;

  function typeKey(name, modifiers) {
    if (!input || state.exitCode !== null) return;
    const heap32 = Module.HEAP32, heap8 = Module.HEAPU8;
    const head = heap32[input >> 2], tail = heap32[(input + 4) >> 2];
    const next = (tail + 1) & 31;
    if (next === head) return;  // the program has not taken the last 31 yet
    const at = input + keyOffset + tail * 16;
    heap8.fill(0, at, at + 12);
    for (let i = 0; i < name.length && i < 11; ++i) heap8[at + i] = name.charCodeAt(i);
    heap32[(at + 12) >> 2] = modifiers;
    heap32[(input + 4) >> 2] = next;
  }

  function stop() {
    if (input && state.exitCode === null) Module.HEAP32[(input + stopOffset) >> 2] = 1;
  }

  let userPaused = false;
  function applyPause() {
    const paused = userPaused || document.hidden;
    state.paused = paused;
    if (input) Module.HEAP32[(input + pauseOffset) >> 2] = paused ? 1 : 0;
    if (audio && input && state.exitCode === null) (paused ? audio.suspend() : audio.resume()).catch(() => {});
    $('pause').setAttribute('aria-pressed', String(userPaused));
    if (state.exitCode === null && input && !headless) say(paused ? 'Paused' : 'Playing');
  }
  function togglePause() { userPaused = !userPaused; applyPause(); }
  document.addEventListener('visibilitychange', applyPause);

  function setMuted(muted) {
    state.muted = muted;
    if (volume) volume.gain.value = muted ? 0 : 1;
    $('mute').setAttribute('aria-pressed', String(muted));
  }
  function toggleMute() { setMuted(!state.muted); }

  async function fullScreen() {
    const player = $('player');
    if (document.fullscreenElement) { await document.exitFullscreen().catch(() => {}); return; }
    await player.requestFullscreen?.().catch(() => {});
    // Escape belongs to the intro: where the browser can lock it, holding Escape leaves full screen.
    if (navigator.keyboard?.lock) {
      await navigator.keyboard.lock(['Escape']).catch(() => {});
      say('Full screen: hold Escape to leave it');
    } else {
      say('Full screen: Escape leaves it here; the Esc button gives the intro its Escape');
    }
  }

  function download(blob, extension) {
    const now = new Date();
    const stamp = now.toISOString().replace(/[-:]/g, '').replace(/\..*/, '').replace('T', '_');
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = `zenolith_${stamp}.${extension}`;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  }

  // The frame shown at 4:3 as a PNG: a whole-number upscale with hard edges, then one smooth fit.
  function screenshot() {
    const w = canvas.width, h = canvas.height;
    const big = document.createElement('canvas');
    big.width = w * Math.ceil(1600 / w); big.height = h * Math.ceil(1200 / h);
    const b = big.getContext('2d');
    b.imageSmoothingEnabled = false;
    b.drawImage(canvas, 0, 0, big.width, big.height);
    const out = document.createElement('canvas');
    out.width = 1600; out.height = 1200;
    const o = out.getContext('2d');
    o.imageSmoothingQuality = 'high';
    o.drawImage(big, 0, 0, 1600, 1200);
    out.toBlob((blob) => blob && download(blob, 'png'), 'image/png');
  }

  let recorder = null;
  function toggleRecording() {
    if (recorder) { recorder.stop(); return; }
    if (typeof MediaRecorder === 'undefined' || !canvas.captureStream) { say('No recording in this browser'); return; }
    const stream = canvas.captureStream(70);
    const sound = soundNode;
    if (audio && sound) {
      recordingOut = recordingOut || audio.createMediaStreamDestination();
      sound.connect(recordingOut);  // before the mute: the recording keeps the sound
      for (const track of recordingOut.stream.getAudioTracks()) stream.addTrack(track);
    }
    // A type naming a sound codec for a stream without sound records nothing in Firefox.
    const codecs = stream.getAudioTracks().length ? ['vp9,opus', 'vp8,opus'] : ['vp9', 'vp8'];
    const type = [...codecs.map((c) => `video/webm;codecs=${c}`), 'video/webm'].find((t) => MediaRecorder.isTypeSupported(t));
    const chunks = [];
    recorder = new MediaRecorder(stream, type ? { mimeType: type, videoBitsPerSecond: 8e6 } : {});
    recorder.ondataavailable = (e) => e.data.size && chunks.push(e.data);
    recorder.onstop = () => {
      download(new Blob(chunks, { type: 'video/webm' }), 'webm');
      if (recordingOut && sound) sound.disconnect(recordingOut);
      recorder = null;
      $('record').setAttribute('aria-pressed', 'false');
    };
    recorder.start(1000);
    $('record').setAttribute('aria-pressed', 'true');
  }

  $('esc').onclick = () => typeKey('esc', 0);
  $('stop').onclick = stop;
  $('pause').onclick = togglePause;
  $('mute').onclick = toggleMute;
  $('fullscreen').onclick = fullScreen;
  $('screenshot').onclick = screenshot;
  $('record').onclick = toggleRecording;
  $('again').onclick = () => playAgain().catch(failed);
  for (const b of document.querySelectorAll('#controls button')) b.addEventListener('keydown', (e) => e.key === ' ' && e.preventDefault());

  // The key's name as the platform knows it (key_route.h); letters and digits by their place on
  // the keyboard, so Ctrl+C is a break on any layout.
  const named = {
    Escape: 'esc', Enter: 'enter', ' ': 'space', Backspace: 'backspace', Tab: 'tab', ArrowUp: 'up',
    ArrowDown: 'down', ArrowLeft: 'left', ArrowRight: 'right', Pause: 'pause', Cancel: 'cancel',
  };
  function keyName(e) {
    if (named[e.key]) return named[e.key];
    if (/^F([1-9]|1[0-2])$/.test(e.key)) return e.key.toLowerCase();
    const m = /^(?:Key([A-Z])|Digit([0-9]))$/.exec(e.code);
    return m ? (m[1] || m[2]).toLowerCase() : '';
  }
  // The page's own keys, on Alt so they meet none of the browser's: each is its button, and does
  // nothing while the button is disabled.
  const pageKeys = { enter: 'fullscreen', p: 'pause', m: 'mute', s: 'screenshot', r: 'record' };

  document.addEventListener('keydown', (e) => {
    const name = keyName(e);
    if (!name) return;
    if (e.altKey && !e.ctrlKey && pageKeys[name]) {
      e.preventDefault();
      const button = $(pageKeys[name]);
      if (!e.repeat && !button.disabled) button.click();
      return;
    }
    if (/^f[0-9]+$/.test(name) && !e.ctrlKey && !e.altKey) {
      typeKey(name, e.shiftKey ? 1 : 0);  // the browser keeps its own use of them too
      return;
    }
    e.preventDefault();
    typeKey(name, (e.shiftKey ? 1 : 0) | (e.ctrlKey ? 2 : 0) | (e.altKey ? 4 : 0));
  });

  // ---- the end -------------------------------------------------------------------------------
  // The trace as the program wrote it, read back by the name it opened.
  function showTrace(name, shown) {
    const FS = Module.FS;
    let lines = null;
    try {
      if (FS.isFile(FS.stat(name).mode)) lines = FS.readFile(name, { encoding: 'utf8' });
    } catch (e) {
      // not there: said below
    }
    if (lines === null) {
      tell(`ZENOLITH_TRACE: cannot read ${shown} back (not a file in the page)`);
      return;
    }
    $('trace').textContent = lines;
    $('trace').hidden = false;
  }

  function finish(code, traceName = '', traceShown = '') {
    if (state.exitCode !== null) return;
    state.exitCode = code;
    input = 0;
    if (recorder) recorder.stop();
    if (audio) suspendLater = setTimeout(() => audio?.suspend().catch(() => {}), 400);  // let the last notes out
    if (traceName) showTrace(traceName, traceShown);
    $('exit-code').textContent = String(code);
    $('end').hidden = false;
    $('again').hidden = false;
    for (const id of ['esc', 'stop', 'pause']) $(id).disabled = true;
    if (!state.error) say(code === 0 ? 'The end' : 'Ended');
  }

  // ---- a run ---------------------------------------------------------------------------------
  // The files as they were before the first run (paths), and the program's own.
  let filesBefore = null, exeBytes = null, datBytes = null;

  function allFiles(FS, folder = '/', found = []) {
    for (const name of FS.readdir(folder)) {
      if (name === '.' || name === '..') continue;
      const path = folder === '/' ? '/' + name : `${folder}/${name}`;
      if (path === '/dev' || path === '/proc') continue;
      found.push(path);
      if (FS.isDir(FS.lstat(path).mode)) allFiles(FS, path, found);
    }
    return found;
  }

  // The program's folder as the page gives it: ZENOLITH.EXE and, where the server has it, ZENOLITH.DAT.
  function placeFiles(FS) {
    for (const [name, bytes] of [['ZENOLITH.EXE', exeBytes], ['ZENOLITH.DAT', datBytes]]) {
      const path = `/zenolith/${name}`;
      try { FS.unlink(path); } catch (e) { /* not there */ }
      if (bytes) FS.writeFile(path, bytes);
    }
    FS.chdir('/zenolith');
  }

  // The memory file system as before the first run: what a run made is gone (ZENOLITH.PAL after
  // a break, the trace, a capture folder), and the program's files are as they came.
  function restoreFiles() {
    const FS = Module.FS;
    for (const path of allFiles(FS).reverse()) {
      if (filesBefore.has(path)) continue;
      if (FS.isDir(FS.lstat(path).mode)) FS.rmdir(path); else FS.unlink(path);
    }
    placeFiles(FS);
  }

  // The page as at the start of a run: nothing shown, pressed or counted from the run before.
  function freshPage() {
    Object.assign(state, {
      frames: 0, mode: 3, width: 0, height: 0, startedAt: null, firstFrameAt: null, drawn: 0,
      late: { count: 0, sum: 0, max: 0, over1ms: 0 }, exitCode: null, paused: false, error: null,
    });
    Object.assign(state.sound, { peak: 0, played: 0, sent: 0 });
    input = 0;
    text.fill(0);
    graphics = view = null;
    fresh = false;
    canvas.width = 720;
    canvas.height = 400;
    userPaused = false;
    $('pause').setAttribute('aria-pressed', 'false');
    setMuted(false);
    for (const id of ['esc', 'stop', 'pause', 'screenshot', 'record']) $(id).disabled = true;
    for (const id of ['end', 'again', 'trace', 'message']) $(id).hidden = true;
    $('exit-code').textContent = $('trace').textContent = messageBox.textContent = '';
    if (noSound) tell(noSound);
  }

  function run() {
    state.runs++;
    if (refusal) {
      tell(refusal);
      finish(1);
      return;
    }
    if (audio) freshSoundNode();
    keepDrawing();
    state.startedAt = performance.now();
    say(headless ? 'Running headless' : 'Starting');
    const code = Module.callMain([]);
    // Where the program ended before the run (a bad setting), it said why on standard error,
    // which the page shows.
    if (!input && state.exitCode === null) finish(code);
  }

  async function playAgain() {
    clearTimeout(suspendLater);
    freshPage();
    if (Module) restoreFiles();
    if (audio && !(await soundRuns(soundWait))) withoutSound('the browser\'s sound did not start again');
    run();
  }

  // ---- start ---------------------------------------------------------------------------------
  // A file with its progress on the status line: on a slow line the first frame is a while off.
  async function fetchShown(url) {
    const response = await fetch(url);
    if (!response.ok) throw new Error(`${url}: ${response.status} ${response.statusText}`);
    // A compressed transfer's length is not the file's.
    const encoded = (response.headers.get('Content-Encoding') || 'identity') !== 'identity';
    const total = encoded ? 0 : Number(response.headers.get('Content-Length')) || 0;
    const kB = (n) => Math.round(n / 1000);
    const chunks = [];
    let bytes = 0;
    const reader = response.body.getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      chunks.push(value);
      bytes += value.length;
      state.loaded = { bytes, total };
      say(total ? `Loading… ${Math.min(100, Math.floor(bytes * 100 / total))}% (${kB(bytes)} of ${kB(total)} kB)`
        : `Loading… ${kB(bytes)} kB`);
    }
    const whole = new Uint8Array(bytes);
    let at = 0;
    for (const chunk of chunks) { whole.set(chunk, at); at += chunk.length; }
    return whole;
  }

  async function start() {
    const exe = fetchShown('ZENOLITH.EXE').then((bytes) => { mark('fetched'); return bytes; });
    // A missing picture is the program's to find, as on the PC.
    const dat = fetch('ZENOLITH.DAT').then((r) => (r.ok ? r.arrayBuffer() : null)).catch(() => null);
    const audioReady = headless ? Promise.resolve() : openAudio().then(() => mark('audio'), (e) => {
      withoutSound(`this browser's Web Audio has no AudioWorklet (${e.message || e})`);
    });
    // The WebAssembly module, compiled while the rest loads.
    const compiled = exe.then((bytes) => {
      const offset = moduleOffset(bytes);
      if (!offset || offset > bytes.length) throw new Error('ZENOLITH.EXE holds no module offset');
      return WebAssembly.compile(bytes.subarray(0, offset)).then((module) => { mark('compiled'); return module; });
    });

    await new Promise((ready, failed) => {
      window.Module = Module = {
        zenolithPage: page,
        instantiateWasm(imports, receive) {
          compiled.then((module) => WebAssembly.instantiate(module, imports)).then((instance) => receive(instance), failed);
          return {};
        },
        preRun: [() => {
          // The files, as soon as they are here; the run waits for them.
          Module.addRunDependency('files');
          Promise.all([exe, dat]).then(([exeFile, datFile]) => {
            const FS = Module.FS;
            exeBytes = exeFile;
            datBytes = datFile && new Uint8Array(datFile);
            FS.mkdir('/zenolith');
            placeFiles(FS);
            filesBefore = new Set(allFiles(FS));
            Object.assign(Module.ENV, settings);
            Module.removeRunDependency('files');
          }, failed);
        }],
        print: (line) => console.log(line),
        // Standard error: the browser's console, and the page while a run is on.
        printErr: (line) => {
          console.warn(line);
          if (state.exitCode === null) tell(line);
        },
        onRuntimeInitialized: () => { mark('ready'); ready(); },
        onAbort: (what) => {
          state.error = String(what);
          say(`The program stopped: ${what}`);
          failed(new Error(String(what)));
        },
      };
      const script = document.createElement('script');
      script.src = 'zenolith.js';
      script.onerror = () => failed(new Error('zenolith.js did not load'));
      document.body.appendChild(script);
    });

    await audioReady;
    if (audio && !(await soundRuns(60))) {
      // The browser wants a click before sound; the run and its clock start with it.
      const overlay = $('overlay');
      overlay.hidden = false;
      say('Click to start');
      await new Promise((clicked) => overlay.addEventListener('click', clicked, { once: true }));
      state.clickedAt = performance.now();
      overlay.hidden = true;
      if (!(await soundRuns(soundWait))) withoutSound('the browser\'s sound did not start (no sound device?)');
    }
    state.sound.on = !!audio;
    run();
  }

  function failed(e) {
    state.error = String(e.message || e);
    say(state.error);
    console.error(e);
  }

  if (refusal) run();
  else start().catch(failed);
})();
