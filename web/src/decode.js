// Bus bytes over their lines, decoded from the exact edges of the nets that
// a bus part is wired to (I2C: sda/scl; SPI-like: a data line sampled on a
// clock's rising edges, framed by a select or latch line). Each decoder
// takes the waveform pieces of one update for all its nets (one span for
// all) and adds labels {from, to, text}; a busy piece (activity, no edges)
// breaks the frame.

// Edges of several nets of one span, merged in time order: [time, key, level].
function merged(pieces) {
  const out = [];
  for (const [key, p] of Object.entries(pieces)) {
    if (!p || p.b) return null;
    for (let i = 0; i < p.e.length; i += 2) out.push([p.e[i], key, p.e[i + 1]]);
  }
  return out.sort((a, b) => a[0] - b[0]);
}

class I2c {
  constructor(labels) {
    this.labels = labels;
    this.sda = 1;
    this.scl = 1;
    this.bits = null; // null: no transfer; else the bits of the byte so far
  }

  feed(pieces) {
    const edges = merged(pieces);
    if (!edges) {
      this.bits = null;
      return;
    }
    this.sda = pieces.sda.l0;
    this.scl = pieces.scl.l0;
    for (const [t, key, level] of edges) {
      if (key === "sda") {
        if (this.scl && this.sda && !level) this.start(t);
        else if (this.scl && !this.sda && level) this.stop(t);
        this.sda = level;
      } else {
        if (!this.scl && level && this.bits) this.bit(t);
        this.scl = level;
      }
    }
  }

  start(t) {
    this.labels.push({ from: t, to: t, text: this.bits ? "Sr" : "S" });
    this.bits = [];
    this.first = true;
  }

  stop(t) {
    this.labels.push({ from: t, to: t, text: "P" });
    this.bits = null;
  }

  bit(t) {
    if (this.bits.length === 0) this.byteStart = t;
    this.bits.push(this.sda);
    if (this.bits.length < 9) return;
    const byte = this.bits.slice(0, 8).reduce((v, b) => (v << 1) | b, 0);
    const ack = this.bits[8] ? " N" : "";
    const hex = (v) => `0x${v.toString(16).padStart(2, "0")}`;
    const text = this.first ? `${hex(byte >> 1)} ${byte & 1 ? "R" : "W"}${ack}` : `${hex(byte)}${ack}`;
    this.labels.push({ from: this.byteStart, to: t, text });
    this.first = false;
    this.bits = [];
  }
}

// Bits of `data` at each rising edge of `clock`, eight to a byte, most
// significant first; `frame` (a select, active low, or a latch, rising)
// starts the count again.
class Shift {
  constructor(labels, frameFalls) {
    this.labels = labels;
    this.frameFalls = frameFalls;
    this.bits = [];
  }

  feed(pieces) {
    const edges = merged(pieces);
    if (!edges) {
      this.bits = [];
      return;
    }
    let data = pieces.data.l0;
    for (const [t, key, level] of edges) {
      if (key === "data") data = level;
      else if (key === "frame" && level === (this.frameFalls ? 0 : 1)) this.bits = [];
      else if (key === "clock" && level) {
        if (this.bits.length === 0) this.byteStart = t;
        this.bits.push(data);
        if (this.bits.length === 8) {
          const byte = this.bits.reduce((v, b) => (v << 1) | b, 0);
          this.labels.push({ from: this.byteStart, to: t, text: `0x${byte.toString(16).padStart(2, "0")}` });
          this.bits = [];
        }
      }
    }
  }
}

// What each kind of part tells of its bus: the decoder and its nets by the
// part's option keys; labels are drawn over the first net's lane.
const BUSES = {
  eeprom24: { make: (l) => new I2c(l), nets: { sda: "sda", scl: "scl" } },
  ds1307: { make: (l) => new I2c(l), nets: { sda: "sda", scl: "scl" } },
  eeprom25: { make: (l) => new Shift(l, true), nets: { data: "si", clock: "sck", frame: "cs" } },
  hc595: { make: (l) => new Shift(l, false), nets: { data: "ser", clock: "srclk", frame: "rclk" } },
};

// The decoders of a board's parts: [{lane: net id, nets: {role: id}, decoder, labels}].
export function busDecoders(parts) {
  const out = [];
  for (const p of parts) {
    const bus = BUSES[p.kind];
    if (!bus) continue;
    const byKey = Object.fromEntries(p.nets.map((w) => [w.key, w.net]));
    const nets = {};
    for (const [role, key] of Object.entries(bus.nets)) if (byKey[key] !== undefined) nets[role] = byKey[key];
    const roles = Object.keys(nets);
    if (!roles.includes(Object.keys(bus.nets)[0]) || roles.length < 2) continue;
    const labels = [];
    out.push({ lane: nets[Object.keys(bus.nets)[0]], nets, decoder: bus.make(labels), labels });
  }
  return out;
}

// Feeds one update's pieces to every decoder whose nets it carries.
export function feedDecoders(decoders, waves) {
  for (const d of decoders) {
    const pieces = {};
    for (const [role, id] of Object.entries(d.nets)) pieces[role] = waves[id];
    if (Object.values(pieces).every((p) => p)) d.decoder.feed(pieces);
  }
}
