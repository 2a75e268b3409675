// The page's half of the web host (web.cpp is the other): it loads the program and its files into
// the memory file system, shows the frames, plays the sound, and hands the keys and controls to
// the program through memory the program reads whenever it wakes.
'use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  const canvas = $('screen');
  const screen = canvas.getContext('2d', { alpha: false });
  const statusLine = $('status');

  // The host settings: ZENOLITH_ names of the page's address, as the environment has them.
  const settings = {};
  for (const [name, value] of new URLSearchParams(location.search))
    if (/^ZENOLITH_[A-Z]+$/.test(name)) settings[name] = value;
  const headless = settings.ZENOLITH_VIDEO === 'headless';
  const timerRate = 1193182 / 132;  // the sound output's samples a second

  // What the page shows of the run; tests and users can read it.
  const state = {
    frames: 0, mode: 3, width: 0, height: 0,
    startedAt: null,          // ms since navigation when the run (and its clock) started
    clickedAt: null,          // ms since navigation of the click to start, where one was asked for
    firstFrameAt: null,       // ms since navigation when the first frame reached the canvas
    drawn: 0,                 // frames put on the canvas
    late: { count: 0, sum: 0, max: 0, over1ms: 0 },  // the flow's lateness at retraces, ms
    sound: { peak: 0, played: 0, sent: 0 },
    exitCode: null, paused: false, muted: false, error: null,
  };
  window.zenolith = state;

  let Module = null;
  let input = 0;               // address of the program's PageInput
  const text = new Uint8Array(4000);
  let graphics = null;        // the last frame's colour indices (a view of the program's memory)
  let view = null, viewWidth = 0, viewHeight = 0, fresh = false;

  function say(message) { statusLine.textContent = message; }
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
  let audio = null, soundNode = null, volume = null, recordingOut = null;

  async function openAudio() {
    try {
      audio = new AudioContext({ sampleRate: timerRate, latencyHint: 'interactive' });
    } catch (e) {
      audio = new AudioContext({ sampleRate: Math.round(timerRate), latencyHint: 'interactive' });
    }
    await audio.audioWorklet.addModule('sound_worklet.js');
    soundNode = new AudioWorkletNode(audio, 'zenolith-sound', { numberOfInputs: 0, outputChannelCount: [1] });
    volume = audio.createGain();
    soundNode.connect(volume).connect(audio.destination);
    soundNode.port.onmessage = (e) => { state.sound.peak = e.data.peak; state.sound.played = e.data.played; };
  }

  // Does the browser let the page play sound without a click?
  async function soundAllowed() {
    if (audio.state === 'running') return true;
    await Promise.race([audio.resume().catch(() => {}), new Promise((done) => setTimeout(done, 60))]);
    return audio.state === 'running';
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
      if (!isHeadless) say('Playing');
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
    ended(code) {
      // Called at the platform's end; the trace is closed right after, so look at it then.
      setTimeout(() => finish(code), 0);
    },
  };

  // ---- the picture ---------------------------------------------------------------------------
  function draw() {
    // After the end nothing changes any more: the last frame stays and the page rests.
    if (state.exitCode === null || fresh) requestAnimationFrame(draw);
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
    if (audio && state.exitCode === null) (paused ? audio.suspend() : audio.resume()).catch(() => {});
    $('pause').setAttribute('aria-pressed', String(userPaused));
    if (state.exitCode === null && input && !headless) say(paused ? 'Paused' : 'Playing');
  }
  function togglePause() { userPaused = !userPaused; applyPause(); }
  document.addEventListener('visibilitychange', applyPause);

  function toggleMute() {
    state.muted = !state.muted;
    if (volume) volume.gain.value = state.muted ? 0 : 1;
    $('mute').setAttribute('aria-pressed', String(state.muted));
  }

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
    if (audio && soundNode) {
      recordingOut = recordingOut || audio.createMediaStreamDestination();
      soundNode.connect(recordingOut);  // before the mute: the recording keeps the sound
      for (const track of recordingOut.stream.getAudioTracks()) stream.addTrack(track);
    }
    const type = ['video/webm;codecs=vp9,opus', 'video/webm;codecs=vp8,opus', 'video/webm']
      .find((t) => MediaRecorder.isTypeSupported(t));
    const chunks = [];
    recorder = new MediaRecorder(stream, type ? { mimeType: type, videoBitsPerSecond: 8e6 } : {});
    recorder.ondataavailable = (e) => e.data.size && chunks.push(e.data);
    recorder.onstop = () => {
      download(new Blob(chunks, { type: 'video/webm' }), 'webm');
      if (recordingOut) soundNode.disconnect(recordingOut);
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
  $('again').onclick = () => location.reload();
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
  // The page's own keys, on Alt so they meet none of the browser's.
  const pageKeys = { enter: fullScreen, p: togglePause, m: toggleMute, s: screenshot, r: toggleRecording };

  document.addEventListener('keydown', (e) => {
    const name = keyName(e);
    if (!name) return;
    if (e.altKey && !e.ctrlKey && pageKeys[name]) {
      e.preventDefault();
      if (!e.repeat) pageKeys[name]();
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
  function finish(code) {
    state.exitCode = code;
    input = 0;
    if (recorder) recorder.stop();
    if (audio) setTimeout(() => audio.suspend().catch(() => {}), 400);  // let the last notes out
    if (settings.ZENOLITH_TRACE) {
      try {
        const trace = $('trace');
        trace.textContent = Module.FS.readFile(settings.ZENOLITH_TRACE, { encoding: 'utf8' });
        trace.hidden = false;
      } catch (e) {
        say(`ZENOLITH_TRACE: cannot read ${settings.ZENOLITH_TRACE}`);
      }
    }
    $('exit-code').textContent = String(code);
    $('end').hidden = false;
    $('again').hidden = false;
    for (const id of ['esc', 'stop', 'pause']) $(id).disabled = true;
    if (!state.error) say(code === 0 ? 'The end' : 'Ended');
  }

  // ---- start ---------------------------------------------------------------------------------
  async function start() {
    const exe = fetch('ZENOLITH.EXE').then((r) => {
      if (!r.ok) throw new Error(`ZENOLITH.EXE: ${r.status} ${r.statusText}`);
      return r.arrayBuffer();
    }).then((buffer) => { mark('fetched'); return new Uint8Array(buffer); });
    // A missing picture is the program's to find, as on the PC.
    const dat = fetch('ZENOLITH.DAT').then((r) => (r.ok ? r.arrayBuffer() : null)).catch(() => null);
    const audioReady = headless ? Promise.resolve() : openAudio().then(() => mark('audio'), (e) => {
      console.warn('No sound in this page:', e);
      audio = null;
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
          Promise.all([exe, dat]).then(([exeBytes, datBytes]) => {
            const FS = Module.FS;
            FS.mkdir('/zenolith');
            FS.writeFile('/zenolith/ZENOLITH.EXE', exeBytes);
            if (datBytes) FS.writeFile('/zenolith/ZENOLITH.DAT', new Uint8Array(datBytes));
            FS.chdir('/zenolith');
            Object.assign(Module.ENV, settings);
            Module.removeRunDependency('files');
          }, failed);
        }],
        print: (line) => console.log(line),
        printErr: (line) => console.warn(line),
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
    if (audio && !(await soundAllowed())) {
      // The browser wants a click before sound; the run and its clock start with it.
      const overlay = $('overlay');
      overlay.hidden = false;
      say('Click to start');
      await new Promise((clicked) => overlay.addEventListener('click', clicked, { once: true }));
      state.clickedAt = performance.now();
      overlay.hidden = true;
      await audio.resume().catch(() => {});
    }
    requestAnimationFrame(draw);
    state.startedAt = performance.now();
    if (headless) say('Running headless');
    Module.callMain([]);
  }

  start().catch((e) => {
    state.error = String(e.message || e);
    say(state.error);
    console.error(e);
  });
})();
