// The intro's sound in the page: the emulated output's samples (unsigned 8-bit at the timer's rate,
// which is this context's rate) as the program makes them, played after a short buffer. The
// browser resamples to the device.
class ZenolithSound extends AudioWorkletProcessor {
  constructor() {
    super();
    this.chunks = [];
    this.offset = 0;          // into chunks[0]
    this.queued = 0;          // samples waiting
    this.playing = false;
    this.target = Math.round(sampleRate * 0.06);  // buffered before playing starts (again)
    this.limit = Math.round(sampleRate * 0.25);   // more than this waiting: the oldest go
    this.peak = 0;
    this.played = 0;
    this.quanta = 0;
    this.port.onmessage = (e) => {
      this.chunks.push(e.data);
      this.queued += e.data.length;
    };
  }

  drop(count) {
    while (count > 0 && this.chunks.length) {
      const n = Math.min(count, this.chunks[0].length - this.offset);
      this.offset += n; this.queued -= n; count -= n;
      if (this.offset === this.chunks[0].length) { this.chunks.shift(); this.offset = 0; }
    }
  }

  process(inputs, outputs) {
    const out = outputs[0][0];
    let i = 0;
    if (!this.playing && this.queued >= this.target) this.playing = true;
    if (this.playing) {
      if (this.queued > this.limit) this.drop(this.queued - this.target);
      while (i < out.length && this.chunks.length) {
        const chunk = this.chunks[0];
        const n = Math.min(out.length - i, chunk.length - this.offset);
        for (let j = 0; j < n; ++j) {
          const v = (chunk[this.offset + j] - 128) / 128;
          out[i + j] = v;
          const a = v < 0 ? -v : v;
          if (a > this.peak) this.peak = a;
        }
        i += n; this.offset += n; this.queued -= n;
        if (this.offset === chunk.length) { this.chunks.shift(); this.offset = 0; }
      }
      this.played += i;
      if (this.queued === 0) this.playing = false;  // ran dry: buffer again
    }
    for (; i < out.length; ++i) out[i] = 0;
    if (++this.quanta % 16 === 0) this.port.postMessage({ peak: this.peak, played: this.played });
    return true;
  }
}

registerProcessor('zenolith-sound', ZenolithSound);
