// The planner page: one WebSocket to the local server, a map canvas of one pixel per node,
// an overlay with shorelines and borders, and the receivers as draggable marks.
//
// At most one request is in flight: while the server computes, the newest edit of every
// value waits, replacing older ones, and goes out when the map comes back. A drag therefore
// never queues behind itself, and the map shown is at most one round trip behind the mouse.
"use strict";

const token = new URLSearchParams(location.search).get("token");
const root = document.documentElement;
const $ = (id) => document.getElementById(id);

// The server's codes: 0 a node on a receiver, 65535 no fix, 65534 a node that does not see
// every satellite, between them log10(metres) from 0 to 9 in 65,532 steps.
const CODE_ON_RECEIVER = 0, CODE_NO_FIX = 65535, CODE_HIDDEN = 65534, CODE_STEPS = 65532, LOG_SPAN = 9;
const NO_FIX_RGB = [226, 226, 226], ON_RECEIVER_RGB = [70, 70, 70];
// Nodes below the mask are stippled in two pale greys, node by node.
const HIDDEN_RGB = [[250, 250, 250], [190, 190, 196]];
const MASK = "elevation_mask_deg";
const DRAGGABLE = new Set(["station", "slot"]);
const VECTORS = new Set(["position_m", "velocity_mps"]);

let ws = null;
let scenario = null;         // the server's description: fields, area, times
let frame = null;            // the last map: header and codes
let view = null;             // the box shown, in degrees, and its size in pixels
let outlines = null;
let lut = null, lutKey = "";
let inFlight = null, pending = null, seq = 0;
let drag = null;
let redraws = 0;
let drawing = Promise.resolve();

const pack = ([r, g, b]) => (255 << 24) | (b << 16) | (g << 8) | r;  // RGBA bytes, little-endian
const valueOf = (code) => 10 ** (((code - 1) * LOG_SPAN) / CODE_STEPS);

// Three significant digits, metres below 1 km, as the command line prints lengths.
function formatLength(m) {
  return m >= 1000 ? `${+(m / 1000).toPrecision(3)} km` : `${+m.toPrecision(3)} m`;
}

function formatDegrees(value, positive, negative) {
  return `${Math.abs(value).toFixed(4)}° ${value >= 0 ? positive : negative}`;
}

// ---- the socket -------------------------------------------------------------------------

function connect() {
  ws = new WebSocket(`ws://${location.host}/ws?token=${encodeURIComponent(token)}`);
  ws.binaryType = "arraybuffer";
  const opened = performance.now();
  inFlight = { seq: 0, t0: opened, fields: [] };  // the first map comes unasked
  ws.onmessage = (event) => {
    if (typeof event.data === "string") {
      const message = JSON.parse(event.data);
      if (message.type === "scenario") setUp(message);
      else if (message.type === "refused") refused(message);
    } else {
      received(event.data);
    }
  };
  ws.onclose = () => { $("status").textContent = "disconnected from gdopmap serve"; };
}

function ask(part, t0) {
  pending = pending || { changes: new Map() };
  for (const change of part.changes || []) pending.changes.set(`${change.field}/${change.key}`, change);
  for (const key of ["quantity", "time_index"]) if (key in part) pending[key] = part[key];
  pending.t0 = t0;
  pump();
}

function pump() {
  if (inFlight || !pending || !ws || ws.readyState !== WebSocket.OPEN) return;
  const changes = [...pending.changes.values()];
  inFlight = { seq: ++seq, t0: pending.t0, fields: changes.map((c) => c.field) };
  ws.send(JSON.stringify({ seq, changes, quantity: pending.quantity, time_index: pending.time_index }));
  pending = null;
}

function received(buffer) {
  const headerLength = new DataView(buffer).getUint32(0, true);
  const header = JSON.parse(new TextDecoder().decode(new Uint8Array(buffer, 4, headerLength)));
  // The header is padded so that the codes start on a 4-byte boundary.
  const codes = new Uint16Array(buffer, 4 + headerLength, header.rows * header.cols);
  const asked = inFlight && inFlight.seq === header.seq ? inFlight : null;
  inFlight = null;
  pump();  // the next request is computed while this map is drawn
  frame = { header, codes };
  if (asked) for (const name of asked.fields) showRefusal(name, null);
  drawing = drawing.then(() => draw(asked ? asked.t0 : null));
}

function refused(message) {
  inFlight = null;
  showRefusal(message.field, message.message);
  fillValues(message.values);
  if (frame && !drag) placeMarks(frame.header.receivers);
  $("status").textContent = `refused: ${message.message}`;
  pump();
}

// ---- the page ---------------------------------------------------------------------------

function setUp(description) {
  scenario = description;
  $("title").textContent = description.title;
  document.title = `${description.title} · gdopmap planner`;
  $("system").textContent = `${description.system}: ${description.measurements}`;
  const select = $("quantity");
  select.replaceChildren(...description.quantities.map((q) => new Option(q.label, q.name)));
  select.onchange = (event) => ask({ quantity: select.value }, event.timeStamp);
  if (description.times.length > 1) {
    const slider = $("time");
    slider.max = description.times.length - 1;
    $("time-control").hidden = false;
    $("time-text").textContent = description.times[0];
    slider.oninput = (event) => {
      $("time-text").textContent = description.times[slider.value];
      ask({ time_index: Number(slider.value) }, event.timeStamp);
    };
  }
  const query = `?token=${encodeURIComponent(token)}`;
  $("export-toml").href = `/scenario.toml${query}`;
  $("export-toml").download = description.file;
  // The map's formats are the server's: one link each.
  $("export-maps").replaceChildren(...description.exports.map((format) => {
    const link = document.createElement("a");
    link.className = "export-map";
    link.href = `/map.${format.suffix}${query}`;
    link.download = `map.${format.suffix}`;
    link.textContent = format.label;
    return link;
  }));
  buildFields(description.fields);
  if (description.has_satellites) {
    const control = $("mask-control");
    control.insertBefore(input(MASK, null, ""), control.querySelector("p.error"));
    control.hidden = false;
    $("key-hidden").hidden = false;
  }
}

function buildFields(fields) {
  const form = $("fields");
  form.replaceChildren();
  form.onsubmit = (event) => event.preventDefault();
  for (const field of fields) {
    const set = document.createElement("fieldset");
    set.dataset.field = field.name;
    const legend = document.createElement("legend");
    const unit = document.createElement("small");
    unit.textContent = field.unit;
    legend.append(`${field.name} `, unit);
    const meaning = document.createElement("p");
    meaning.className = "meaning";
    meaning.textContent = field.meaning;
    set.append(legend, meaning);
    if (field.form === "number") {
      set.append(input(field.name, null, ""));
    } else if (field.form === "tle") {
      meaning.textContent += "; given by its two-line elements: it moves with the time";
    } else if (field.form === "none") {
      meaning.textContent += "; none: the system without it";
    } else {
      for (const key of field.keys) set.append(input(field.name, key, key, VECTORS.has(key)));
    }
    const error = document.createElement("p");
    error.className = "error";
    error.hidden = true;
    set.append(error);
    form.append(set);
  }
}

function input(field, key, label, wide = false) {
  const box = document.createElement("input");
  box.type = "text";
  box.inputMode = "decimal";
  box.dataset.field = field;
  box.dataset.key = key === null ? "" : key;
  if (wide) box.className = "wide";
  box.onchange = (event) => ask({ changes: [{ field, key, value: parsed(box.value) }] }, event.timeStamp);
  if (!label) return box;
  const wrap = document.createElement("label");
  wrap.append(label, box);
  return wrap;
}

// Numbers as numbers and lists as lists; anything else goes as typed, for the scenario's
// own refusal to name.
function parsed(text) {
  const parts = text.trim().split(/[\s,]+/);
  const numbers = parts.map(Number);
  if (parts.length && parts[0] !== "" && numbers.every(Number.isFinite)) {
    return numbers.length === 1 && !text.includes(",") ? numbers[0] : numbers;
  }
  return text;
}

function fillValues(values) {
  for (const box of document.querySelectorAll("input[data-field]")) {
    if (box === document.activeElement && !drag) continue;
    const value = values[box.dataset.field];
    const shown = box.dataset.key ? value[box.dataset.key] : value;
    box.value = Array.isArray(shown) ? shown.join(", ") : String(shown);
  }
}

function showRefusal(field, message) {
  const set = document.querySelector(`fieldset[data-field="${field}"]`);
  if (!set) {
    if (message) $("status").textContent = `refused: ${message}`;
    return;
  }
  const error = set.querySelector("p.error");
  error.textContent = message || "";
  error.hidden = !message;
  set.classList.toggle("refused", Boolean(message));
}

// ---- geometry of the view ---------------------------------------------------------------

// The box shown holds the area and every receiver, with a margin; east-west is scaled by
// the cosine of the middle latitude so that shapes look as they do on a globe.
function fitView(header) {
  const half = scenario.step_deg / 2;
  let south = header.lat[0] - half, north = header.lat[1] + half;
  let west = header.lon[0] - half, east = header.lon[1] + half;
  for (const r of header.receivers) {
    const lon = intoArea(r.lon_deg);
    south = Math.min(south, r.lat_deg); north = Math.max(north, r.lat_deg);
    west = Math.min(west, lon); east = Math.max(east, lon);
  }
  const margin = 0.04 * Math.max(north - south, east - west);
  south = Math.max(south - margin, -90); north = Math.min(north + margin, 90);
  west -= margin; east += margin;
  // Then widened (or heightened) to fill the room on the page with the surroundings.
  const box = $("view");
  const room = { w: box.clientWidth, h: box.clientHeight };
  const cos = Math.max(Math.cos(((south + north) / 2) * Math.PI / 180), 0.05);
  const wanted = room.w / room.h, shape = ((east - west) * cos) / (north - south);
  if (shape < wanted) {
    const grow = ((north - south) * wanted) / cos - (east - west);
    west -= grow / 2; east += grow / 2;
  } else {
    const grow = ((east - west) * cos) / wanted - (north - south);
    const up = Math.min(grow / 2, 90 - north), down = Math.min(grow - up, south + 90);
    north += up; south -= down;
  }
  const fitted = ((east - west) * cos) / (north - south);
  const w = Math.min(room.w, room.h * fitted), h = w / fitted;
  return { south, north, west, east, w: Math.floor(w), h: Math.floor(h),
           left: Math.floor((room.w - w) / 2), top: Math.floor((room.h - h) / 2) };
}

function intoArea(lon) {
  const centre = (scenario.area[2] + scenario.area[3]) / 2;
  return lon + 360 * Math.round((centre - lon) / 360);
}

const xOf = (lon) => view.left + ((lon - view.west) / (view.east - view.west)) * view.w;
const yOf = (lat) => view.top + ((view.north - lat) / (view.north - view.south)) * view.h;
const lonOf = (x) => view.west + ((x - view.left) / view.w) * (view.east - view.west);
const latOf = (y) => view.north - ((y - view.top) / view.h) * (view.north - view.south);

function outside(receivers) {
  return receivers.some((r) => r.lat_deg < view.south || r.lat_deg > view.north ||
                               intoArea(r.lon_deg) < view.west || intoArea(r.lon_deg) > view.east);
}

async function layOut() {
  view = fitView(frame.header);
  const { lat, lon } = frame.header, half = scenario.step_deg / 2;
  const map = $("map");
  map.style.left = `${xOf(lon[0] - half)}px`;
  map.style.top = `${yOf(lat[1] + half)}px`;
  map.style.width = `${xOf(lon[1] + half) - xOf(lon[0] - half)}px`;
  map.style.height = `${yOf(lat[0] - half) - yOf(lat[1] + half)}px`;
  const box = [view.south, view.north, view.west, view.east].map((v) => v.toFixed(3)).join(",");
  const reply = await fetch(`/outlines.json?token=${encodeURIComponent(token)}&box=${box}`);
  outlines = await reply.json();
  drawOverlay();
}

function drawOverlay() {
  const canvas = $("overlay"), ratio = window.devicePixelRatio || 1;
  const box = $("view");
  canvas.width = box.clientWidth * ratio; canvas.height = box.clientHeight * ratio;
  canvas.style.width = `${box.clientWidth}px`; canvas.style.height = `${box.clientHeight}px`;
  const ctx = canvas.getContext("2d");
  ctx.scale(ratio, ratio);
  ctx.beginPath();
  ctx.rect(view.left, view.top, view.w, view.h);
  ctx.clip();
  const stroke = (lines, dash) => {
    ctx.beginPath();
    for (const line of lines) {
      line.forEach(([lon, lat], k) => (k ? ctx.lineTo : ctx.moveTo).call(ctx, xOf(lon), yOf(lat)));
    }
    ctx.setLineDash(dash);
    ctx.strokeStyle = "rgba(255,255,255,0.6)"; ctx.lineWidth = 2.2; ctx.stroke();
    ctx.strokeStyle = "#1a1a1a"; ctx.lineWidth = 0.9; ctx.stroke();
  };
  drawGraticule(ctx);
  stroke(outlines.shores, []);
  stroke(outlines.borders, [5, 3]);
  const { lat, lon } = frame.header, half = scenario.step_deg / 2;
  ctx.setLineDash([]);
  ctx.strokeStyle = "#555"; ctx.lineWidth = 1;
  ctx.strokeRect(xOf(lon[0] - half), yOf(lat[1] + half),
                 xOf(lon[1] + half) - xOf(lon[0] - half), yOf(lat[0] - half) - yOf(lat[1] + half));
}

// Parallels and meridians at a round step giving a handful across the view, labelled
// along its left and bottom edges.
function drawGraticule(ctx) {
  const span = Math.max(view.east - view.west, view.north - view.south);
  const step = [0.5, 1, 2, 5, 10, 15, 30].find((s) => span / s <= 8) || 45;
  const label = (v, positive, negative) => {
    const wrapped = ((v + 540) % 360) - 180;  // meridians past 180 named as west
    const value = positive === "E" ? wrapped : v;
    return value === 0 ? "0°" : `${+Math.abs(value).toFixed(1)}°${value > 0 ? positive : negative}`;
  };
  ctx.save();
  ctx.strokeStyle = "rgba(0,0,0,0.16)"; ctx.lineWidth = 1;
  ctx.fillStyle = "#444"; ctx.font = "11px system-ui, sans-serif";
  for (let lat = Math.ceil(view.south / step) * step; lat <= view.north; lat += step) {
    ctx.beginPath(); ctx.moveTo(view.left, yOf(lat)); ctx.lineTo(view.left + view.w, yOf(lat)); ctx.stroke();
    ctx.textBaseline = "bottom"; ctx.textAlign = "left";
    ctx.fillText(label(lat, "N", "S"), view.left + 3, yOf(lat) - 1);
  }
  for (let lon = Math.ceil(view.west / step) * step; lon <= view.east; lon += step) {
    ctx.beginPath(); ctx.moveTo(xOf(lon), view.top); ctx.lineTo(xOf(lon), view.top + view.h); ctx.stroke();
    ctx.textBaseline = "bottom"; ctx.textAlign = "center";
    ctx.fillText(label(lon, "E", "W"), xOf(lon), view.top + view.h - 2);
  }
  ctx.restore();
}

// ---- drawing the map --------------------------------------------------------------------

// One colour per code, rebuilt when the colour bar changes: a code's value falls in the
// band of the levels at or below it.
function colourTable(header) {
  const key = JSON.stringify([header.levels_m, header.colours]);
  if (key === lutKey) return lut;
  const table = new Uint32Array(65536);
  const colours = header.colours.map(pack), levels = header.levels_m;
  let band = 0;
  for (let code = 1; code < CODE_HIDDEN; code++) {
    const value = valueOf(code);
    while (band < levels.length && levels[band] <= value) band++;
    table[code] = colours.length ? colours[band] : pack(NO_FIX_RGB);
  }
  table[CODE_ON_RECEIVER] = pack(ON_RECEIVER_RGB);
  table[CODE_NO_FIX] = pack(NO_FIX_RGB);
  lut = table; lutKey = key;
  drawColourBar(header);
  return table;
}

function drawColourBar(header) {
  const canvas = $("colourbar"), ctx = canvas.getContext("2d");
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  const levels = header.levels_m, colours = header.colours;
  $("legend-label").textContent = `${header.label} (${header.unit})`;
  if (!levels.length) return;
  const top = 12, bottom = canvas.height - 12, bands = levels.length - 1;
  const y = (k) => bottom - ((bottom - top) * k) / bands;
  const rgb = (c) => `rgb(${c[0]},${c[1]},${c[2]})`;
  for (let k = 0; k < bands; k++) {
    ctx.fillStyle = rgb(colours[k + 1]);
    ctx.fillRect(0, y(k + 1), 16, y(k) - y(k + 1) + 0.5);
  }
  const end = (colour, tip, base) => {
    ctx.fillStyle = rgb(colour);
    ctx.beginPath(); ctx.moveTo(0, base); ctx.lineTo(16, base); ctx.lineTo(8, tip); ctx.fill();
  };
  if (header.extend_below) end(colours[0], bottom + 10, bottom);
  if (header.extend_above) end(colours[colours.length - 1], top - 10, top);
  ctx.fillStyle = "#222"; ctx.font = "11px system-ui, sans-serif"; ctx.textBaseline = "middle";
  const factor = header.unit === "km" ? 1000 : 1;
  const step = Math.ceil((levels.length * 13) / (bottom - top));  // labels at least 13 px apart
  levels.forEach((level, k) => {
    if (k % step) return;
    ctx.fillRect(16, y(k), 4, 1);
    ctx.fillText(`${+(level / factor).toPrecision(3)}`, 23, y(k));
  });
}

async function draw(t0) {
  const { header, codes } = frame;
  const table = colourTable(header);
  const image = new ImageData(header.cols, header.rows);
  const pixels = new Uint32Array(image.data.buffer);
  // Rows come from the south; the canvas's first row is the northernmost.
  const hidden = HIDDEN_RGB.map(pack);
  for (let r = 0, n = header.rows, c = header.cols; r < n; r++) {
    const from = (n - 1 - r) * c, to = r * c;
    for (let j = 0; j < c; j++) {
      const code = codes[from + j];
      pixels[to + j] = code === CODE_HIDDEN ? hidden[(r + j) & 1] : table[code];
    }
  }
  // A bitmap does not hold up the next frame as a large putImageData does.
  const bitmap = await createImageBitmap(image);
  const canvas = $("map");
  if (canvas.width !== header.cols || canvas.height !== header.rows) {
    canvas.width = header.cols; canvas.height = header.rows;
  }
  canvas.getContext("2d").drawImage(bitmap, 0, 0);
  bitmap.close();
  if (!view || (!drag && outside(header.receivers))) await layOut();
  if (!drag) placeMarks(header.receivers);
  fillValues(header.values);
  await new Promise(requestAnimationFrame);  // the frame that shows the new pixels
  redraws += 1;
  root.dataset.redraws = String(redraws);
  if (t0 !== null) root.dataset.latencyMs = (performance.now() - t0).toFixed(1);
  $("status").textContent = `${header.label}: ${header.summary}; computed in ${header.compute_ms} ms` +
    (t0 !== null ? `; ${root.dataset.latencyMs} ms from the input to the pixels` : "");
}

// ---- marks, dragging and the read-out ---------------------------------------------------

// The panel's group in which a mark's place is edited: a field of [system] (station1,
// sat2) or a network's receiver table (receivers.Ankara).
function fieldOf(receiver) {
  return scenario.fields.find((f) => f.name === scenario.marks[receiver]);
}

function placeMarks(receivers) {
  const layer = $("marks");
  const seen = new Set();
  for (const r of receivers) {
    seen.add(r.name);
    let mark = layer.querySelector(`[data-receiver="${r.name}"]`);
    if (!mark) mark = newMark(r);
    mark.style.left = `${xOf(intoArea(r.lon_deg))}px`;
    mark.style.top = `${yOf(r.lat_deg)}px`;
    mark.title = `${r.name} (${r.role}): ${formatDegrees(r.lat_deg, "N", "S")}, ` +
                 `${formatDegrees(r.lon_deg, "E", "W")}`;
  }
  for (const mark of [...layer.children]) if (!seen.has(mark.dataset.receiver)) mark.remove();
}

function newMark(r) {
  const mark = document.createElement("div");
  const field = fieldOf(r.name);
  const role = r.role === "sub-satellite point" ? "satellite" : r.role;
  mark.className = `mark ${role}` + (field && DRAGGABLE.has(field.form) ? "" : " fixed");
  mark.dataset.receiver = r.name;
  const label = document.createElement("span");
  label.textContent = r.name;
  mark.append(label);
  mark.addEventListener("pointerdown", (event) => startDrag(event, mark, field));
  mark.addEventListener("pointermove", (event) => moveDrag(event, mark));
  mark.addEventListener("pointerup", () => endDrag(mark));
  mark.addEventListener("pointercancel", () => endDrag(mark));
  $("marks").append(mark);
  return mark;
}

// Marks are placed from the view's inner edge, inside its border.
function pointerAt(event) {
  const view = $("view"), box = view.getBoundingClientRect();
  return { x: event.clientX - box.left - view.clientLeft, y: event.clientY - box.top - view.clientTop };
}

function startDrag(event, mark, field) {
  if (!field || !DRAGGABLE.has(field.form) || !frame) return;
  event.preventDefault();
  mark.setPointerCapture(event.pointerId);
  mark.classList.add("dragging");
  const at = pointerAt(event);
  const values = frame.header.values[field.name];
  // A geostationary satellite moves along the equator: its slot by the longitude dragged.
  drag = { field, lon0: lonOf(at.x), slot0: values.slot_lon_deg };
}

const round4 = (v) => Math.round(v * 1e4) / 1e4;  // about 11 m: plenty for a plan, short in the file

function moveDrag(event, mark) {
  if (!drag) return;
  const at = pointerAt(event);
  const x = Math.min(Math.max(at.x, view.left), view.left + view.w);
  const y = Math.min(Math.max(at.y, view.top), view.top + view.h);
  const name = drag.field.name;
  mark.style.left = `${x}px`;
  if (drag.field.form === "slot") {
    ask({ changes: [{ field: name, key: "slot_lon_deg", value: round4(drag.slot0 + lonOf(x) - drag.lon0) }] },
        event.timeStamp);
    return;
  }
  mark.style.top = `${y}px`;
  ask({ changes: [{ field: name, key: "lon_deg", value: round4(lonOf(x)) },
                  { field: name, key: "lat_deg", value: round4(latOf(y)) }] }, event.timeStamp);
}

function endDrag(mark) {
  if (!drag) return;
  drag = null;
  mark.classList.remove("dragging");
}

function readOut(event) {
  const out = $("readout");
  if (!frame || !view || drag) return;
  const at = pointerAt(event), { header, codes } = frame, step = scenario.step_deg;
  const lat = latOf(at.y), lon = lonOf(at.x);
  const i = Math.round((lat - header.lat[0]) / step), j = Math.round((lon - header.lon[0]) / step);
  if (i < 0 || i >= header.rows || j < 0 || j >= header.cols) { out.textContent = ""; return; }
  const code = codes[i * header.cols + j];
  const nodeLat = header.lat[0] + i * step, nodeLon = header.lon[0] + j * step;
  const value = code === CODE_NO_FIX ? "no fix" : code === CODE_ON_RECEIVER ? "on a receiver"
    : code === CODE_HIDDEN ? "none: a satellite is below the elevation mask" : formatLength(valueOf(code));
  out.textContent = `${formatDegrees(nodeLat, "N", "S")}, ${formatDegrees(nodeLon, "E", "W")}: ` +
                    `${header.label} ${value}`;
}

$("view").addEventListener("pointermove", readOut);
$("view").addEventListener("pointerleave", () => { $("readout").textContent = ""; });
window.addEventListener("resize", () => { if (frame) layOut().then(() => placeMarks(frame.header.receivers)); });
connect();
