// The board's pins: number, port pin, function, direction and what the net
// does (driven high or low, pulled, floating, an analog voltage). A click
// puts the pin's net into the logic analyzer, or takes it out.
const STATE_TEXT = {
  high: "H",
  low: "L",
  pullup: "pull-up",
  pulldown: "pull-dn",
  float: "float",
  analog: "analog",
};

export class Board {
  constructor(root, send) {
    this.root = root;
    this.send = send;
    this.cells = new Map(); // net -> elements
  }

  layout(board) {
    this.root.textContent = "";
    this.cells.clear();
    this.names = board.names;
    for (const p of board.pins) this.cell(`pin ${p.pin}`, p.net, p.ad !== undefined ? `AD0.${p.ad}` : "");
    this.cell("TXD0", board.console.txd, "console", true);
    this.cell("RXD0", board.console.rxd, "console", true);
    this.cell("ISP", board.isp, "P0.14", true);
    this.traced(board.traced);
  }

  cell(label, net, note, special) {
    const el = document.createElement("div");
    el.className = "pin" + (special ? " special" : "");
    el.id = special ? `pin-${label}` : `pin-${label.split(" ")[1]}`;
    el.dataset.net = net;
    el.innerHTML =
      `<span class="num"></span> <span class="port"></span><br>` +
      `<span class="lvl"></span> <span class="dir"></span><br><span class="fn"></span>`;
    el.querySelector(".num").textContent = label;
    el.querySelector(".port").textContent = `P0.${net}` + (note && !special ? ` ${note}` : "");
    el.addEventListener("click", () =>
      this.send({ cmd: "trace", net, on: !el.classList.contains("traced") }),
    );
    this.root.appendChild(el);
    this.cells.set(net, el);
  }

  traced(nets) {
    const on = new Set(nets);
    for (const [net, el] of this.cells) el.classList.toggle("traced", on.has(net));
  }

  update(nets) {
    for (const [id, s] of Object.entries(nets)) {
      const el = this.cells.get(Number(id));
      if (!el) continue;
      for (const k of Object.keys(STATE_TEXT)) el.classList.toggle(k, s.s === k);
      el.dataset.state = s.s;
      el.dataset.level = s.l ? "1" : "0";
      el.querySelector(".lvl").textContent =
        s.s === "analog" ? `${s.v.toFixed(3)} V` : STATE_TEXT[s.s] + (s.s === "float" ? (s.l ? " (H)" : " (L)") : "");
      el.querySelector(".dir").textContent = s.dir === "out" ? "out" : "in";
      el.querySelector(".fn").textContent = s.fn || "";
      el.title = s.by ? `driven by ${s.by}` : "not driven";
    }
  }
}
