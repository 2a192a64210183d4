// The board in the browser: pins, parts, console and logic analyzer, fed by
// the simulator's snapshots and updates over one WebSocket.
import { Terminal } from "@xterm/xterm";
import "./style.css";
import { connect } from "./connection.js";
import { Board } from "./board.js";
import { Parts } from "./parts.js";
import { Analyzer, formatTime, pulses } from "./analyzer.js";
import { busDecoders } from "./decode.js";

const $ = (id) => document.getElementById(id);

const term = new Terminal({ convertEol: true, cols: 80, rows: 16, fontSize: 13 });
term.open($("terminal"));

const nets = {}; // id -> latest state
let running = true;
let realtime = true;
let board = null;

const send = connect(receive, (up) => {
  $("link").textContent = up ? "connected" : "disconnected";
  $("link").className = up ? "up" : "down";
});
const pins = new Board($("pins"), send);
const parts = new Parts($("parts"), send);
const analyzer = new Analyzer($("analyzer"), $("readout"), $("span"));

term.onData((text) => send({ cmd: "keys", text }));
$("run").addEventListener("click", () => send({ cmd: running ? "pause" : "run" }));
$("reset").addEventListener("click", () => send({ cmd: "reset" }));
$("speed").addEventListener("change", () => send({ cmd: "speed", realtime: $("speed").value === "realtime" }));
$("zoom-in").addEventListener("click", () => analyzer.zoom(0.5));
$("zoom-out").addEventListener("click", () => analyzer.zoom(2));
$("follow").addEventListener("click", () => {
  analyzer.setFollow(!analyzer.follow);
  $("follow").textContent = analyzer.follow ? "hold" : "follow";
});

function writeConsole(text) {
  if (!text) return;
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
  term.write(bytes);
}

function layout(b) {
  board = b;
  pins.layout(b);
  parts.layout(b);
  const label = (id) =>
    id === b.console.txd ? "TXD0" : id === b.console.rxd ? "RXD0" : b.names[id];
  analyzer.setNets(
    b.traced.map((id) => ({ id, name: label(id) })),
    b.console.txd,
  );
  analyzer.decoders = busDecoders(b.parts);
}

function apply(state) {
  Object.assign(nets, state.nets);
  running = state.running;
  realtime = state.realtime;
  $("run").textContent = running ? "Pause" : "Run";
  $("speed").value = realtime ? "realtime" : "fast";
  $("clock").textContent = formatTime(state.t);
  $("ratio").textContent = state.ratio ? `${state.ratio.toFixed(2)} x real time` : "";
  pins.update(state.nets);
  parts.update(state.parts, nets);
  analyzer.add(state);
  writeConsole(state.console);
}

function receive(message) {
  if (message.type === "snapshot") {
    term.reset();
    layout(message.board);
    apply(message.state);
  } else if (message.type === "update") {
    apply(message.state);
  } else if (message.type === "traced") {
    board.traced = message.traced;
    pins.traced(board.traced);
  } else if (message.type === "error") {
    $("error").textContent = message.text;
    setTimeout(() => ($("error").textContent = ""), 4000);
  }
}

// For the tests and the curious: what the page holds.
window.lpcView = {
  nets,
  analyzer,
  pulses: (net, level) => pulses(analyzer.waves.get(net) || [], level ? 1 : 0),
  busBytes: () => analyzer.decoders.map((d) => ({ lane: d.lane, labels: d.labels })),
  console: () => {
    const buffer = term.buffer.active;
    const lines = [];
    for (let i = 0; i < buffer.length; ++i) lines.push(buffer.getLine(i).translateToString(true));
    return lines.join("\n");
  },
};
