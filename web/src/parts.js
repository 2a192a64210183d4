// Every part of the board file, drawn by its kind, with its keys beneath.
// Changes go back as the same key settings scenarios use (Part::set).
const SVG = "http://www.w3.org/2000/svg";

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function svg(tag, attrs) {
  const e = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  return e;
}

// A slider for a settable number, sent while it is dragged.
function slider(card, key, min, max, step, unit) {
  const row = el("div");
  const input = el("input");
  Object.assign(input, { type: "range", min, max, step });
  input.className = `slider-${key}`;
  const shown = el("span", "big");
  input.addEventListener("input", () => card.set(key, Number(input.value)));
  row.append(input, shown);
  card.draw.append(row);
  card.show[key] = (v) => {
    if (v === null) return;
    if (document.activeElement !== input) input.value = v;
    shown.textContent = ` ${Number(v).toFixed(step < 1 ? 2 : 0)} ${unit}`;
  };
}

const DRAWINGS = {
  led(card) {
    const lamp = el("span", "led-lamp");
    const pct = el("span", "big");
    card.draw.append(lamp, pct);
    card.show.lit = (v) => lamp.classList.toggle("lit", !!v);
    card.show.brightness = (v) => {
      lamp.style.opacity = v > 0 ? 0.35 + 0.65 * (v / 100) : 1;
      pct.textContent = ` ${Math.round(v)} %`;
    };
  },
  button(card) {
    const b = el("button", "press", "press");
    b.type = "button";
    const hold = el("label", "", " hold");
    const box = el("input");
    box.type = "checkbox";
    hold.prepend(box);
    const press = (on) => card.set("pressed", on);
    b.addEventListener("mousedown", () => press(true));
    b.addEventListener("mouseup", () => box.checked || press(false));
    b.addEventListener("mouseleave", () => box.checked || !b.classList.contains("down") || press(false));
    box.addEventListener("change", () => press(box.checked));
    card.draw.append(b, hold);
    card.show.pressed = (v) => b.classList.toggle("down", !!v);
  },
  pot(card) {
    const knob = svg("svg", { width: 48, height: 48, viewBox: "-24 -24 48 48" });
    knob.append(svg("circle", { r: 20, fill: "#ccc", stroke: "#555" }));
    const mark = svg("line", { x1: 0, y1: 0, x2: 0, y2: -18, stroke: "#222", "stroke-width": 3 });
    knob.append(mark);
    card.draw.append(knob);
    slider(card, "volts", 0, 3.3, 0.01, "V");
    const shown = card.show.volts;
    card.show.volts = (v) => {
      shown(v);
      mark.setAttribute("transform", `rotate(${-135 + (270 * v) / 3.3})`);
    };
  },
  servo(card) {
    const s = svg("svg", { width: 90, height: 52, viewBox: "-45 -48 90 52" });
    s.append(svg("rect", { x: -12, y: -4, width: 24, height: 8, fill: "#333" }));
    const arm = svg("line", { x1: 0, y1: 0, x2: 0, y2: -40, stroke: "#06c", "stroke-width": 5 });
    s.append(arm);
    const deg = el("span", "big");
    card.draw.append(s, deg);
    card.show.angle = (v) => {
      if (v === null) return (deg.textContent = " no pulse yet");
      arm.setAttribute("transform", `rotate(${v - 90})`);
      deg.textContent = ` ${Math.round(v)}°`;
    };
  },
  ds18b20(card) {
    slider(card, "temp", -55, 125, 0.5, "°C");
  },
  ranger(card) {
    slider(card, "cm", 0, 400, 1, "cm");
  },
  rc(card) {
    const v = el("span", "big");
    card.draw.append(v);
    card.show.volts = (x) => (v.textContent = `${Number(x).toFixed(2)} V`);
  },
  compass(card) {
    const state = el("span", "big");
    card.draw.append(state);
    let pulses = 0;
    let calibrated = false;
    const text = () => (state.textContent = calibrated ? "calibrated" : `${pulses} of 4 pulses`);
    card.show.pulses = (v) => ((pulses = v), text());
    card.show.calibrated = (v) => ((calibrated = v), text());
  },
  eeprom24(card) {
    const dump = el("div", "dump");
    card.draw.append(dump);
    card.show.memory = (hex) => {
      const lines = [];
      const limit = Math.min(hex.length, 2 * 4096);
      for (let i = 0; i < limit; i += 32) {
        const addr = (i / 2).toString(16).padStart(4, "0");
        lines.push(`${addr}  ${hex.slice(i, i + 32).replace(/(..)/g, "$1 ")}`);
      }
      if (limit < hex.length) lines.push(`... ${hex.length / 2} bytes in all`);
      dump.textContent = lines.join("\n");
    };
  },
  hc595(card) {
    const dots = el("div", "dots");
    const leds = [];
    for (let i = 7; i >= 0; --i) {
      const d = el("span");
      d.title = `Q${"ABCDEFGH"[i]}`;
      leds[i] = d;
      dots.append(d);
    }
    card.draw.append(el("span", "", "QH..QA "), dots);
    card.show.latch = (v) => leds.forEach((d, i) => d.classList.toggle("on", ((v >> i) & 1) === 1));
  },
};
DRAWINGS.eeprom25 = DRAWINGS.eeprom24;

function format(v) {
  if (v === null) return "-";
  if (typeof v === "number") return Number.isInteger(v) ? String(v) : v.toFixed(3);
  if (typeof v === "string" && /^[0-9a-f]{64,}$/.test(v)) return `${v.length / 2} bytes`;
  return String(v);
}

export class Parts {
  constructor(root, send) {
    this.root = root;
    this.send = send;
    this.cards = new Map();
  }

  layout(board) {
    this.root.textContent = "";
    this.cards.clear();
    for (const p of board.parts) {
      const box = el("div", "part");
      box.id = `part-${p.index}`;
      box.dataset.kind = p.kind;
      box.dataset.name = p.name;
      const title = el("div", "title", p.name);
      if (p.name !== p.kind) title.append(el("span", "kind", ` (${p.kind})`));
      const draw = el("div", "drawing");
      const wires = el("div", "wires");
      const table = el("table");
      box.append(title, draw, wires, table);
      this.root.append(box);
      const card = {
        draw,
        show: {},
        values: {},
        set: (key, value) => this.send({ cmd: "set", part: p.index, key, value }),
        wires: p.nets.map((w) => {
          const span = el("span", "", "");
          wires.append(span, " ");
          return { ...w, span, name: board.names[w.net] };
        }),
        cells: {},
      };
      (DRAWINGS[p.kind] || (() => {}))(card);
      for (const k of p.keys) {
        const row = el("tr");
        row.title = k.what;
        const value = el("td");
        row.append(el("td", "", k.name), value);
        if (k.settable && k.type === "flag") {
          const box2 = el("input");
          box2.type = "checkbox";
          box2.addEventListener("change", () => card.set(k.name, box2.checked));
          row.append(el("td").appendChild(box2).parentNode);
          card.cells[k.name] = (v) => ((value.textContent = format(v)), (box2.checked = !!v));
        } else if (k.settable) {
          const input = el("input");
          input.size = 6;
          input.addEventListener("change", () =>
            card.set(k.name, k.type === "number" ? Number(input.value) : input.value),
          );
          row.append(el("td").appendChild(input).parentNode);
          card.cells[k.name] = (v) => (value.textContent = format(v));
        } else {
          card.cells[k.name] = (v) => (value.textContent = format(v));
        }
        table.append(row);
      }
      this.cards.set(p.index, card);
    }
  }

  update(parts, nets) {
    for (const [index, values] of Object.entries(parts)) {
      const card = this.cards.get(Number(index));
      if (!card) continue;
      for (const [key, v] of Object.entries(values)) {
        card.values[key] = v;
        if (card.show[key]) card.show[key](v);
        if (card.cells[key]) card.cells[key](v);
      }
    }
    for (const card of this.cards.values())
      for (const w of card.wires) {
        const s = nets[w.net];
        if (s) w.span.textContent = `${w.key}=${w.name}:${s.s === "analog" ? s.v.toFixed(2) + "V" : s.l ? "H" : "L"}`;
      }
  }
}
