// The planner page: one state, drawn by one render. The server describes the scenario (its
// fields, the map's controls, a network's structure) and answers each request with a map
// or a refusal; the page keeps what it was told and what the user is doing, and redraws
// the map, its overlay, the marks, the colour bar and the panel from that alone.

import { Connection } from "./socket.js";
import { round4 } from "./format.js";
import { drawColourBar, heldOver, paintMap, paletteOf, statisticsOf } from "./layers.js";
import { Marks } from "./marks.js";
import { buildGroup, fillValues, holdsAccepted, showRefusals } from "./panel.js";
import { drawRegions, fillPlacement, firstRegion, newPlacement, orderOf, progressText } from "./placement.js";
import { placeReadout, readingAt } from "./readout.js";
import { boxOf, cellsOf, drawOverlay, fitView, latOf, lonOf, xOf, yOf } from "./view.js";

const token = new URLSearchParams(location.search).get("token");
const root = document.documentElement;
const $ = (id) => document.getElementById(id);

const state = {
  description: null,  // the server's: title, controls, fields, area, a network's structure
  built: null,        // the description the panel and the marks were built from
  values: {},         // every editable value as the server holds it, by group
  frame: null,        // the last map: its header and codes
  statistics: null,   // of the last map's codes
  quantity: "gdop",
  timeIndex: 0,
  layer: "map",       // what is drawn over the area: the quantity's map, or the receivers hearing
  relief: true,       // the terrain's relief shaded over the map, where there is terrain
  hovered: null,      // the receiver under the pointer, whose line-of-sight shadow is shown
  held: null,         // the colour bar kept across edits, or null: each map's own
  painted: null,      // the frame and bar the map canvas shows
  view: null, viewKey: "", overlayKey: "",
  outlines: null, outlinesBox: "",
  refusals: new Map(),  // by group: the message shown beside it
  status: "connecting…",
  placing: null,      // the kind of the station the next click on the map adds, or null
  box: null,          // a rectangle being shift-dragged over the map, in view pixels
  placement: null,    // a network's placement search: its regions, settings and reports
  redraws: 0,
};

// Pixels from the view's inner corner, inside its border.
function pointerAt(event) {
  const box = $("view"), rect = box.getBoundingClientRect();
  return { x: event.clientX - rect.left - box.clientLeft, y: event.clientY - rect.top - box.clientTop };
}

// The receivers as the marks show them: while a search runs, the moved ones where its best so
// far puts them.
function shownReceivers() {
  const { receivers } = state.frame.header, p = state.placement;
  if (!p || !p.running || !p.report || !p.report.positions) return receivers;
  return receivers.map((r) => {
    const place = p.report.positions[r.name];
    return place ? { ...r, lon_deg: place[0], lat_deg: place[1] } : r;
  });
}

// A count's bar is its own; only a map of lengths is held.
const palette = () => (state.held && state.frame.header.layer !== "heard-by"
  ? heldOver(state.held, state.statistics) : paletteOf(state.frame.header));
const fieldOf = (name) => state.description.fields.find((f) => f.name === state.description.marks[name]);

// ---- what the user does ----------------------------------------------------------------

const act = {
  edit: (group, key, value, event) => connection.ask({ changes: [{ field: group, key, value }] }, event.timeStamp),
  typed(box) {
    // Typing back the value the server holds takes the refusal away: nothing refused is shown.
    if (holdsAccepted(box, state.values) && state.refusals.delete(box.dataset.group)) {
      showRefusals(document, state.refusals);
    }
  },
  // The quantity and the time in force are the last map's: a refused choice shows the old one.
  choose: (name, value, event) => connection.ask({ [name]: value }, event.timeStamp),
  toggle(name, on) {
    if (name === "relief") {
      state.relief = on;
      render(null);
      return;
    }
    if (name !== "hold_scale" || !state.frame) return;
    state.held = on && state.frame.header.layer !== "heard-by" ? paletteOf(state.frame.header) : null;
    render(null);
  },
  restructure(change, event) {
    closeMenu();
    connection.ask({ structure: [change] }, event.timeStamp);
  },
  place(kind) {
    state.placing = kind;
    state.status = `click the map where the new ${kind} station stands (Esc: cancel)`;
    render(null);
  },
  // For the marks.
  hover(name) {
    state.hovered = name;
    render(null);
  },
  view: () => state.view,
  value: (group) => state.values[group],
  drag: (changes, event) => connection.ask({ changes: changes.map((c) => ({ ...c, value: round4(c.value) })) },
                                           event.timeStamp),
  dropped: () => render(null),
  // For a placement search.
  movable(name, kind, on) {
    const receiver = state.frame.header.receivers.find((r) => r.name === name);
    if (on) state.placement.movable.set(name, firstRegion(kind, state.description.area, receiver));
    else state.placement.movable.delete(name);
    render(null);
  },
  region(name, region) {
    state.placement.movable.set(name, region);
    delete state.placement.shapes[name];  // the file's sites come with the next search
    render(null);
  },
  drawRegion(name) {
    state.placement.drawing = name;
    state.status = `drag a box on the map: the region ${name} may stand in (Esc: cancel)`;
    render(null);
  },
  setting(key, value) {
    state.placement[key] = value;
    render(null);
  },
  optimize() {
    const p = state.placement;
    state.refusals.delete("placement");
    p.running = true;
    p.report = null;
    connection.order(orderOf(p));
    render(null);
  },
  stopOptimize: () => connection.order({ op: "stop" }),
  menu(name, event) {
    const at = pointerAt(event), menu = $("menu");
    const remove = menu.querySelector('[data-action="remove-receiver"]');
    remove.dataset.receiver = name;
    remove.textContent = `remove ${name}`;
    remove.onclick = (click) => act.restructure({ op: "remove-receiver", receiver: name }, click);
    menu.style.left = `${at.x}px`;
    menu.style.top = `${at.y}px`;
    menu.hidden = false;
  },
};

function closeMenu() {
  $("menu").hidden = true;
}

const marks = new Marks($("marks"), pointerAt, act);

// ---- what the server says --------------------------------------------------------------

const connection = new Connection(token, {
  description(message) {
    state.description = message;  // built into the page with the map that follows
  },
  frame(frame, asked) {
    state.frame = frame;
    state.statistics = statisticsOf(frame);
    state.values = frame.header.values;
    state.quantity = frame.header.quantity;
    state.timeIndex = frame.header.time_index;
    state.layer = frame.header.layer;
    if (asked) for (const group of asked.fields) state.refusals.delete(group);
    state.status = `${frame.header.label}: ${frame.header.summary}; computed in ${frame.header.compute_ms} ms`;
    render(asked ? asked.t0 : null);
  },
  placement(report) {
    const p = state.placement;
    if (!p) return;
    if (report.state === "started") p.shapes = report.regions;
    if (report.state === "done") p.running = false;
    p.report = report.state === "done" && p.report ? { ...report, budget: p.report.budget } : report;
    state.status = `placement: ${progressText(p)}`;
    render(null);
  },
  refused(message) {
    // A refused search is not running.
    if (message.field === "placement" && state.placement) state.placement.running = false;
    state.values = message.values;
    state.refusals.set(message.field ?? "", message.message);
    state.status = `refused: ${message.message}`;
    showChoices();
    render(null);
  },
  closed() {
    state.status = "disconnected from gdopmap serve";
    $("status").textContent = state.status;
  },
});

// ---- the render --------------------------------------------------------------------------

let drawing = Promise.resolve();

// Redraws the page from the state; ``t0`` is the time of the input whose map this is.
function render(t0) {
  drawing = drawing.then(() => draw(t0));
  return drawing;
}

async function draw(t0) {
  if (!state.description || !state.frame) return;
  if (state.built !== state.description) build(state.description);
  const { header } = state.frame, step = state.description.step_deg;
  const box = $("view"), room = { w: box.clientWidth, h: box.clientHeight };
  const viewKey = JSON.stringify([state.description.area, step, room]);
  if (viewKey !== state.viewKey) {
    state.view = fitView(state.description.area, step, room);
    state.viewKey = viewKey;
  }
  const view = state.view;
  if (boxOf(view) !== state.outlinesBox) {
    const reply = await fetch(`/outlines.json?token=${encodeURIComponent(token)}&box=${boxOf(view)}`);
    state.outlines = await reply.json();
    state.outlinesBox = boxOf(view);
  }
  const cells = cellsOf(view, header, step);
  // The overlay changes with the view and the grid alone, not with a drag.
  const overlayKey = JSON.stringify([viewKey, cells, state.outlinesBox]);
  if (overlayKey !== state.overlayKey) {
    drawOverlay($("overlay"), room, view, state.outlines, cells);
    state.overlayKey = overlayKey;
  }
  const map = $("map");
  Object.assign(map.style, { left: `${cells.left}px`, top: `${cells.top}px`,
                             width: `${cells.width}px`, height: `${cells.height}px` });
  drawTerrain(view, cells, header);
  const shown = palette();
  const paintKey = [state.frame, JSON.stringify([shown.levels_m, shown.colours])];
  const fresh = !state.painted || state.painted[0] !== paintKey[0] || state.painted[1] !== paintKey[1];
  if (fresh) {
    await paintMap(map, state.frame, shown);
    state.painted = paintKey;
  }
  drawColourBar($("colourbar"), shown);
  $("legend-label").textContent = `${header.label} (${shown.unit})`;
  $("key-hidden").hidden = !state.description.controls.some((c) => c.name === "elevation_mask_deg");
  const network = state.description.network;
  marks.place(view, shownReceivers(), fieldOf, network ? network.receivers : []);
  fillValues(document, state.values, marks.drag ? null : document.activeElement);
  if (state.placement) {
    drawRegions($("regions"), view, state.placement);
    fillPlacement(document, state.placement, document.activeElement);
  }
  // A group whose every box shows again what the server holds has nothing refused on screen.
  for (const group of [...state.refusals.keys()]) {
    const boxes = [...document.querySelectorAll(`input[data-group="${CSS.escape(group)}"]`)];
    if (boxes.length && boxes.every((box) => holdsAccepted(box, state.values))) state.refusals.delete(group);
  }
  showRefusals(document, state.refusals);
  box.classList.toggle("placing", state.placing !== null || Boolean(state.placement && state.placement.drawing));
  drawBox();
  if (t0 !== null) {
    await new Promise(requestAnimationFrame);  // the frame that shows the new pixels
    state.redraws += 1;
    root.dataset.redraws = String(state.redraws);
    root.dataset.latencyMs = (performance.now() - t0).toFixed(1);
    state.status += `; ${root.dataset.latencyMs} ms from the input to the pixels`;
  } else if (fresh) {
    await new Promise(requestAnimationFrame);
    state.redraws += 1;
    root.dataset.redraws = String(state.redraws);
  }
  $("status").textContent = state.status;
}

// The page's parts that follow the description: titles, exports, the panel, the marks.
function build(description) {
  $("title").textContent = description.title;
  document.title = `${description.title} · gdopmap planner`;
  $("system").textContent = `${description.system}: ${description.measurements}`;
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
  const network = description.network;
  $("controls").replaceChildren(...description.controls.map((group) => buildGroup(group, act, network)));
  const fields = description.fields.map((group) => buildGroup(group, act, network));
  if (network) {
    fields.unshift(buildGroup({ name: "network", form: "network", unit: "", keys: [],
                                meaning: "the receivers' measurements; a station is added by a click on the map" },
                              act, network));
  }
  $("fields").replaceChildren(...fields);
  const search = description.controls.find((c) => c.form === "placement");
  if (!search) state.placement = null;
  else if (!state.placement) state.placement = newPlacement(search);
  // A receiver removed may no longer move.
  if (state.placement) for (const name of [...state.placement.movable.keys()]) {
    if (!search.movable.some((m) => m.name === name)) state.placement.movable.delete(name);
  }
  showChoices();
  marks.clear();
  state.built = description;
}

// The terrain's relief over the map where it is switched on, and the line-of-sight shadow of
// the station under the pointer, one pixel a node as the map's.
function drawTerrain(view, cells, header) {
  const query = `token=${encodeURIComponent(token)}`, extent = state.description.relief;
  const relief = $("relief");
  relief.hidden = !(extent && state.relief);
  if (!relief.hidden) {
    const source = `/relief.png?${query}&area=${state.description.area.join(",")}`;
    if (relief.getAttribute("src") !== source) relief.src = source;
    const [w, e, s, n] = extent;
    Object.assign(relief.style, { left: `${xOf(view, w)}px`, top: `${yOf(view, n)}px`,
                                  width: `${xOf(view, e) - xOf(view, w)}px`, height: `${yOf(view, s) - yOf(view, n)}px` });
  }
  // Not during a drag: each map would wait behind a new shadow's computation.
  const shadow = $("shadow"), name = marks.drag ? null : state.hovered;
  const station = extent && name && header.receivers.find((r) => r.name === name && r.role.endsWith("station"));
  shadow.hidden = !station;
  if (!station) return;
  // Asked again when the station or the grid moves.
  const source = `/sight/${encodeURIComponent(name)}.png?${query}&at=${station.lon_deg},${station.lat_deg}` +
                 `&grid=${header.rows}x${header.cols},${header.lat[0]},${header.lon[0]}`;
  if (shadow.getAttribute("src") !== source) shadow.src = source;
  Object.assign(shadow.style, { left: `${cells.left}px`, top: `${cells.top}px`,
                                width: `${cells.width}px`, height: `${cells.height}px` });
}

// The controls show the choices in force.
function showChoices() {
  const quantity = document.querySelector('select[data-field="quantity"]');
  if (quantity) quantity.value = state.quantity;
  const layer = document.querySelector('select[data-field="layer"]');
  if (layer) layer.value = state.layer;
  const time = document.querySelector('input[data-field="time_index"]');
  if (time && Number(time.value) !== state.timeIndex) time.value = String(state.timeIndex);
  const hold = document.querySelector('[data-action="hold-scale"]');
  if (hold) hold.checked = state.held !== null;
  const relief = document.querySelector('[data-action="relief"]');
  if (relief) relief.checked = state.relief;
}

function drawBox() {
  const shape = $("box-select");
  shape.hidden = !state.box;
  if (!state.box) return;
  const { x0, y0, x, y } = state.box;
  Object.assign(shape.style, { left: `${Math.min(x0, x)}px`, top: `${Math.min(y0, y)}px`,
                               width: `${Math.abs(x - x0)}px`, height: `${Math.abs(y - y0)}px` });
}

// ---- the map's own gestures: the read-out, placing a station, a new area ---------------

const view = $("view");

view.addEventListener("pointermove", (event) => {
  const out = $("readout"), at = pointerAt(event);
  if (state.box) {
    Object.assign(state.box, at);
    drawBox();
    return;
  }
  if (!state.frame || !state.view || marks.drag) return;
  out.textContent = readingAt(state.view, state.frame, state.description.step_deg, at);
  if (out.textContent) placeReadout(out, state.view, at);
});
view.addEventListener("pointerleave", () => { $("readout").textContent = ""; });

view.addEventListener("pointerdown", (event) => {
  if (event.button !== 0 || !state.view || event.target.closest(".mark, #menu")) return;
  closeMenu();
  const at = pointerAt(event);
  if (state.placing) {
    const kind = state.placing;
    state.placing = null;
    connection.ask({ structure: [{ op: "add-receiver", kind, lon_deg: round4(lonOf(state.view, at.x)),
                                   lat_deg: round4(latOf(state.view, at.y)) }] }, event.timeStamp);
    return;
  }
  if (event.shiftKey || (state.placement && state.placement.drawing)) {
    event.preventDefault();
    view.setPointerCapture(event.pointerId);
    state.box = { x0: at.x, y0: at.y, ...at };
    $("readout").textContent = "";
    drawBox();
  }
});

// A rectangle drawn with the shift key held is the new area, its grid step kept.
view.addEventListener("pointerup", (event) => {
  const drawn = state.box;
  if (!drawn) return;
  state.box = null;
  drawBox();
  const v = state.view;
  const lats = [latOf(v, drawn.y0), latOf(v, drawn.y)], lons = [lonOf(v, drawn.x0), lonOf(v, drawn.x)];
  if (Math.abs(drawn.x - drawn.x0) < 4 || Math.abs(drawn.y - drawn.y0) < 4) return;  // a click, not a box
  const drawing = state.placement && state.placement.drawing;
  if (drawing) {  // a movable receiver's region, not a new area
    state.placement.drawing = null;
    act.region(drawing, { box: [Math.min(...lons), Math.max(...lons), Math.min(...lats), Math.max(...lats)].map(round4) });
    return;
  }
  const corners = { lat_min_deg: Math.min(...lats), lat_max_deg: Math.max(...lats),
                    lon_min_deg: Math.min(...lons), lon_max_deg: Math.max(...lons) };
  connection.ask({ changes: Object.entries(corners).map(([key, value]) => ({ field: "area", key, value: round4(value) })) },
                 event.timeStamp);
});

document.addEventListener("keydown", (event) => {
  if (event.key !== "Escape") return;
  closeMenu();
  if (state.placing) {
    state.placing = null;
    state.status = "no station added";
    render(null);
  }
  if (state.placement && state.placement.drawing) {
    state.placement.drawing = null;
    state.status = "no region drawn";
    render(null);
  }
});
document.addEventListener("pointerdown", (event) => { if (!event.target.closest("#menu")) closeMenu(); });
window.addEventListener("resize", () => render(null));

// ---- for tests and users' own scripts ----------------------------------------------------

// What the page shows, in the server's terms: a copy, so that no caller can change it.
window.gdopPlanner = {
  state() {
    const { description: d, frame, view: v } = state;
    if (!d || !frame) return null;
    const rect = $("view").getBoundingClientRect();
    const shown = palette();
    return structuredClone({
      receivers: frame.header.receivers,
      measurements: d.network ? d.network.measurements : d.measurements,
      area: d.area,
      step_deg: d.step_deg,
      quantity: state.quantity,
      time_index: state.timeIndex,
      layer: state.layer,
      relief: Boolean(state.description.relief && state.relief),
      hovered: state.hovered,
      snr_receivers: frame.header.snr_receivers,
      scale: { ...shown, label: frame.header.label, held: state.held !== null },
      statistics: state.statistics,
      refusals: Object.fromEntries(state.refusals),
      placing: state.placing,
      // A network's placement search: the regions by receiver, running or not, and the
      // server's last report (the best so far: its value, evaluations and positions).
      placement: state.placement && { movable: Object.fromEntries(state.placement.movable),
                                      running: state.placement.running, report: state.placement.report },
      // The view's box in degrees and pixels; ``origin`` is its inner corner on the page.
      view: { ...v, origin: { x: rect.left + $("view").clientLeft, y: rect.top + $("view").clientTop } },
    });
  },
};
