// The logic analyzer: the traced nets' waveforms over the last seconds,
// scrolling with the board's time (or held still), zoomed with the wheel or
// the buttons. The cursor reads the time under it and the width of the
// level (or activity) it stands on; a click sets a marker to measure from.
// Bytes the simulator knows (the console's) and the bytes of the buses its
// parts sit on (decode.js) are drawn over their lines.
import { feedDecoders } from "./decode.js";

const KEEP_NS = 30e9;
const LANE = 26;
const LABEL = 90;
const MIN_SPAN = 1e3;
const MAX_SPAN = 20e9;

export function formatTime(ns) {
  const a = Math.abs(ns);
  if (a >= 1e9) return `${(ns / 1e9).toFixed(6)} s`;
  if (a >= 1e6) return `${(ns / 1e6).toFixed(3)} ms`;
  if (a >= 1e3) return `${(ns / 1e3).toFixed(3)} us`;
  return `${ns.toFixed(0)} ns`;
}

// The stretch of one level (or of activity) around time t on one net.
export function stretchAt(pieces, t) {
  let before = null; // [time, level] of the last change at or before t
  let after = null;
  let level = null;
  for (const p of pieces) {
    if (p.to < t) {
      const last = lastChange(p);
      if (last) before = last;
      level = last ? last[1] : p.l0;
      continue;
    }
    if (level === null) level = p.l0;
    for (const c of changes(p)) {
      if (c.busy) {
        if (c.from <= t && t <= c.to) return { busy: true, from: c.from, to: c.to, edges: c.edges };
        if (c.to < t) (before = [c.to, c.level]), (level = c.level);
        else if (!after) after = [c.from];
      } else if (c.time <= t) {
        before = [c.time, c.level];
        level = c.level;
      } else if (!after) {
        after = [c.time];
      }
    }
    if (after) break;
  }
  if (level === null) return null;
  return { level, from: before ? before[0] : null, to: after ? after[0] : null };
}

function lastChange(p) {
  if (p.b && p.b.length) return [p.b[p.b.length - 3], p.b[p.b.length - 1]];
  if (p.e.length) return [p.e[p.e.length - 2], p.e[p.e.length - 1]];
  return null;
}

function* changes(p) {
  if (p.b) {
    for (let i = 0; i < p.b.length; i += 4)
      yield { busy: p.b[i + 2] > 1, from: p.b[i], to: p.b[i + 1], edges: p.b[i + 2], level: p.b[i + 3], time: p.b[i] };
  } else {
    for (let i = 0; i < p.e.length; i += 2) yield { time: p.e[i], level: p.e[i + 1] };
  }
}

// Completed stretches at `level`: [from, to] pairs, oldest first.
export function pulses(pieces, level) {
  const out = [];
  let start = null;
  for (const p of pieces)
    for (const c of changes(p)) {
      if (c.busy) {
        start = null;
        continue;
      }
      if (c.level === level) start = c.time;
      else if (start !== null) out.push([start, c.time]), (start = null);
    }
  return out;
}

export class Analyzer {
  constructor(canvas, readout, spanLabel) {
    this.canvas = canvas;
    this.readout = readout;
    this.spanLabel = spanLabel;
    this.nets = []; // [{id, name}]
    this.waves = new Map(); // id -> pieces
    this.bytes = []; // [time, byte]
    this.decoders = []; // decode.js
    this.charNs = 0;
    this.txd = 0;
    this.now = 0;
    this.span = 2e9;
    this.follow = true;
    this.end = 0;
    this.mouse = null;
    this.marker = null;
    this.dirty = true;
    canvas.addEventListener("mousemove", (e) => this.point(e));
    canvas.addEventListener("mouseleave", () => ((this.mouse = null), (this.dirty = true)));
    canvas.addEventListener("click", (e) => {
      this.point(e);
      this.marker = this.mouse ? this.mouse.t : null;
    });
    canvas.addEventListener("wheel", (e) => {
      e.preventDefault();
      this.zoom(e.deltaY < 0 ? 0.5 : 2);
    });
    const frame = () => {
      if (this.dirty) this.draw();
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  }

  setNets(list, txd) {
    this.nets = list;
    this.txd = txd;
    for (const n of list) if (!this.waves.has(n.id)) this.waves.set(n.id, []);
    this.dirty = true;
  }

  add(state) {
    this.now = state.t;
    this.charNs = state.char_ns;
    for (const piece of Object.values(state.waves)) {
      // Times come from the piece's start.
      for (let i = 0; i < piece.e.length; i += 2) piece.e[i] += piece.from;
      if (piece.b) for (let i = 0; i < piece.b.length; i += 4) (piece.b[i] += piece.from), (piece.b[i + 1] += piece.from);
    }
    for (const [id, piece] of Object.entries(state.waves)) {
      const list = this.waves.get(Number(id));
      if (!list) continue;
      list.push(piece);
      while (list.length && list[0].to < this.now - KEEP_NS) list.shift();
    }
    for (let i = 0; i < state.bytes.length; i += 2) this.bytes.push([state.bytes[i], state.bytes[i + 1]]);
    feedDecoders(this.decoders, state.waves);
    for (const d of this.decoders) while (d.labels.length && d.labels[0].to < this.now - KEEP_NS) d.labels.shift();
    while (this.bytes.length && this.bytes[0][0] < this.now - KEEP_NS) this.bytes.shift();
    this.dirty = true;
  }

  zoom(factor) {
    this.span = Math.min(MAX_SPAN, Math.max(MIN_SPAN, this.span * factor));
    this.dirty = true;
  }

  setFollow(on) {
    this.follow = on;
    this.end = this.now;
    this.dirty = true;
  }

  window() {
    const end = this.follow ? this.now : this.end;
    return [end - this.span, end];
  }

  xOf(t) {
    const [t0] = this.window();
    return LABEL + ((t - t0) / this.span) * (this.canvas.clientWidth - LABEL);
  }

  point(e) {
    const r = this.canvas.getBoundingClientRect();
    const x = e.clientX - r.left;
    const lane = Math.floor((e.clientY - r.top - 14) / LANE);
    const [t0] = this.window();
    const t = t0 + ((x - LABEL) / (r.width - LABEL)) * this.span;
    this.mouse = x < LABEL ? null : { t, lane };
    this.dirty = true;
    this.read();
  }

  read() {
    if (!this.mouse) return;
    const { t, lane } = this.mouse;
    let text = `t = ${formatTime(t)}`;
    if (this.marker !== null) text += `, from marker ${formatTime(t - this.marker)}`;
    const net = this.nets[lane];
    if (net) {
      const s = stretchAt(this.waves.get(net.id), t);
      if (s && s.busy) text += `; ${net.name}: ${s.edges} edges in ${formatTime(s.to - s.from)}`;
      else if (s) {
        const width = s.from !== null && s.to !== null ? formatTime(s.to - s.from) : "open";
        text += `; ${net.name}: ${s.level ? "high" : "low"} for ${width}`;
      }
    }
    this.readout.textContent = text;
  }

  draw() {
    this.dirty = false;
    const c = this.canvas;
    const w = c.clientWidth;
    const h = Math.max(60, 16 + LANE * this.nets.length);
    if (c.width !== w || c.height !== h) (c.width = w), (c.height = h), (c.style.height = `${h}px`);
    const g = c.getContext("2d");
    g.fillStyle = "#111";
    g.fillRect(0, 0, w, h);
    const [t0, t1] = this.window();
    this.spanLabel.textContent = `${formatTime(this.span)} shown, ${formatTime(t0)} .. ${formatTime(t1)}`;
    g.font = "11px monospace";
    this.nets.forEach((net, i) => {
      const top = 14 + i * LANE;
      g.fillStyle = "#aaa";
      g.fillText(net.name, 4, top + 16);
      this.lane(g, this.waves.get(net.id) || [], top + 4, top + LANE - 4, t0, t1);
      if (net.id === this.txd) this.labels(g, top + 4, top + LANE - 4, t0, t1);
      for (const d of this.decoders)
        if (d.lane === net.id) this.busLabels(g, d.labels, top + 4, top + LANE - 4, t0, t1);
    });
    if (this.mouse) {
      g.strokeStyle = "#ff0";
      const x = this.xOf(this.mouse.t);
      g.beginPath();
      g.moveTo(x, 0);
      g.lineTo(x, h);
      g.stroke();
    }
    if (this.marker !== null) {
      g.strokeStyle = "#0cf";
      const x = this.xOf(this.marker);
      g.beginPath();
      g.moveTo(x, 0);
      g.lineTo(x, h);
      g.stroke();
    }
    if (this.mouse) this.read();
  }

  lane(g, pieces, hi, lo, t0, t1) {
    g.strokeStyle = "#3c3";
    g.fillStyle = "rgba(60, 200, 60, 0.45)";
    g.beginPath();
    let level = null;
    let x = this.xOf(t0);
    const y = (l) => (l ? hi : lo);
    for (const p of pieces) {
      if (p.to < t0) {
        const last = lastChange(p);
        level = last ? last[1] : p.l0;
        continue;
      }
      if (p.from > t1) break;
      if (level === null) {
        level = p.l0;
        x = Math.max(this.xOf(t0), this.xOf(p.from));
      }
      g.moveTo(x, y(level));
      for (const ch of changes(p)) {
        if (ch.time < t0 && !ch.busy) {
          level = ch.level;
          g.moveTo(x, y(level));
          continue;
        }
        if (ch.time > t1) break;
        if (ch.busy) {
          const xa = this.xOf(Math.max(t0, ch.from));
          const xb = Math.max(xa + 1, this.xOf(Math.min(t1, ch.to)));
          g.lineTo(xa, y(level));
          g.fillRect(xa, hi, xb - xa, lo - hi);
          level = ch.level;
          x = xb;
          g.moveTo(x, y(level));
          continue;
        }
        const xe = this.xOf(ch.time);
        g.lineTo(xe, y(level));
        g.lineTo(xe, y(ch.level));
        level = ch.level;
        x = xe;
      }
      const xend = this.xOf(Math.min(p.to, t1));
      g.lineTo(xend, y(level));
      x = xend;
    }
    g.stroke();
  }

  busLabels(g, labels, hi, lo, t0, t1) {
    g.font = "10px monospace";
    for (const l of labels) {
      if (l.to < t0 || l.from > t1) continue;
      const xa = this.xOf(l.from);
      const xb = this.xOf(l.to);
      g.fillStyle = "#6cf";
      if (xb - xa < 3) {
        if (xb - xa >= 0 && l.text.length <= 2) g.fillText(l.text, xa - 3, hi - 1);
        continue;
      }
      g.strokeStyle = "#6cf";
      g.strokeRect(xa, hi - 2, xb - xa, lo - hi + 4);
      if (xb - xa >= 6 * l.text.length) g.fillText(l.text, xa + 2, lo - 2);
    }
  }

  labels(g, hi, lo, t0, t1) {
    g.font = "10px monospace";
    for (const [t, b] of this.bytes) {
      if (t < t0 || t - this.charNs > t1) continue;
      const xa = this.xOf(t - this.charNs);
      const xb = this.xOf(t);
      if (xb - xa < 14) continue;
      g.strokeStyle = "#fc3";
      g.strokeRect(xa, hi - 2, xb - xa, lo - hi + 4);
      g.fillStyle = "#fc3";
      const text = b >= 32 && b < 127 ? `'${String.fromCharCode(b)}'` : `0x${b.toString(16).padStart(2, "0")}`;
      g.fillText(text, xa + 2, lo - 2);
    }
  }
}
