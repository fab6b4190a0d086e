// A placement search from the page: the receivers ticked as movable, each with its region
// (a box typed or dragged on the map, or a GeoJSON file beside the scenario), the objective,
// quantity and budget; the server runs the search and reports its best so far, whose places
// the marks take while it runs.

import { button, element } from "./dom.js";
import { formatLength, round4 } from "./format.js";
import { xOf, yOf } from "./view.js";

// The numbers of a region by its kind: a box, or a satellite's range of slot longitudes.
const KEYS = { box: ["lon_min", "lon_max", "lat_min", "lat_max"], slots: ["lon_min", "lon_max"] };
// A region first offered around a receiver ticked: this share of the area's span each way.
const FIRST_REACH = 0.15;

// What the page keeps of a search: the regions by receiver ({box: [...]} or {file}), the
// settings, the server's reports and the region being drawn on the map.
export function newPlacement(group) {
  return { movable: new Map(), objective: group.objectives.includes("p90") ? "p90" : group.objectives[0],
           quantity: group.quantities[0], budget: group.budget, threshold_m: null,
           running: false, report: null, shapes: {}, drawing: null };
}

// The region first offered around a receiver: a box within the area, or slots about its own.
export function firstRegion(kind, area, receiver) {
  const [south, north, west, east] = area;
  const dLon = FIRST_REACH * (east - west), dLat = FIRST_REACH * (north - south);
  if (kind === "slots") return { slots: [round4(receiver.lon_deg - dLon), round4(receiver.lon_deg + dLon)] };
  const clip = (v, low, high) => round4(Math.min(Math.max(v, low), high));
  return { box: [clip(receiver.lon_deg - dLon, west, east), clip(receiver.lon_deg + dLon, west, east),
                 clip(receiver.lat_deg - dLat, south, north), clip(receiver.lat_deg + dLat, south, north)] };
}

// The order the server runs.
export function orderOf(placement) {
  const order = { op: "start", move: Object.fromEntries(placement.movable), objective: placement.objective,
                  quantity: placement.quantity, budget: placement.budget };
  if (placement.objective === "coverage") order.threshold_m = placement.threshold_m;
  return order;
}

// The panel's group of the search. ``act``: movable(name, on), region(name, region),
// drawRegion(name), setting(key, value), optimize(event), stopOptimize().
export function placementParts(group, act) {
  const rows = group.movable.map(({ name, region: kind }) => {
    const tick = element("input", { type: "checkbox" });
    tick.dataset.action = "movable";
    tick.dataset.receiver = name;
    tick.onchange = () => act.movable(name, kind, tick.checked);
    const typed = (row) => ({ [kind]: KEYS[kind].map((key) => Number(row.querySelector(`[data-key="${key}"]`).value)) });
    const boxes = KEYS[kind].map((key) => {
      const box = element("input", { type: "text", inputMode: "decimal", title: key });
      box.dataset.field = "region";
      box.dataset.receiver = name;
      box.dataset.key = key;
      box.onchange = () => act.region(name, typed(rowOf(box)));
      return element("label", {}, key.replace("_", " "), box);
    });
    const parts = [element("label", { className: "switch" }, tick, name)];
    const region = element("div", { className: "region" }, ...boxes);
    if (kind === "box") {
      const file = element("input", { type: "text", placeholder: "or sites.geojson", className: "file" });
      file.dataset.field = "region_file";
      file.dataset.receiver = name;
      file.onchange = () => act.region(name, file.value.trim() ? { file: file.value.trim() } : typed(rowOf(file)));
      region.append(file);
      const draw = button("draw", "draw-region", { receiver: name });
      draw.title = "drag a box on the map";
      draw.onclick = () => act.drawRegion(name);
      parts.push(draw);
    }
    const row = element("div", { className: "movable" }, ...parts, region);
    row.dataset.receiver = name;
    return row;
  });
  const choice = (field, options, chosen) => {
    const select = element("select", {}, ...options.map((o) => new Option(o, o)));
    select.dataset.field = field;
    select.onchange = () => act.setting(field === "placement_quantity" ? "quantity" : field, select.value);
    return element("label", {}, field === "placement_quantity" ? "quantity" : field, select);
  };
  const number = (field, title) => {
    const box = element("input", { type: "text", inputMode: "decimal" });
    box.dataset.field = field;
    box.onchange = () => act.setting(field, Number(box.value));
    return element("label", {}, title, box);
  };
  const run = button("find the best sites", "optimize");
  run.onclick = (event) => act.optimize(event);
  const stop = button("stop", "stop-optimize");
  stop.onclick = () => act.stopOptimize();
  const told = element("output", { className: "progress" });
  told.dataset.field = "placement_progress";
  return [...rows,
          element("p", { className: "row" }, choice("objective", group.objectives), choice("placement_quantity", group.quantities),
                  number("budget", "budget (maps)"), number("threshold_m", "threshold (m)")),
          element("p", { className: "row" }, run, stop), told];
}

const rowOf = (input) => input.closest(".movable");

// The panel shows the search as the state holds it, except the box being typed in.
export function fillPlacement(root, placement, keep) {
  const set = root.querySelector('fieldset[data-field="placement"]');
  if (!set) return;
  for (const row of set.querySelectorAll(".movable")) {
    const region = placement.movable.get(row.dataset.receiver);
    row.querySelector('[data-action="movable"]').checked = Boolean(region);
    row.querySelector(".region").hidden = !region;
    const draw = row.querySelector('[data-action="draw-region"]');
    if (draw) draw.hidden = !region;
    row.classList.toggle("drawing", placement.drawing === row.dataset.receiver);
    if (!region) continue;
    const numbers = region.box || region.slots;
    for (const [k, box] of row.querySelectorAll('[data-field="region"]').entries()) {
      if (box !== keep && numbers) box.value = String(numbers[k]);
    }
    const file = row.querySelector('[data-field="region_file"]');
    if (file && file !== keep) file.value = region.file || "";
  }
  const show = (field, value) => {
    const box = set.querySelector(`[data-field="${field}"]`);
    if (box !== keep) box.value = value === null ? "" : String(value);
  };
  show("objective", placement.objective);
  show("placement_quantity", placement.quantity);
  show("budget", placement.budget);
  show("threshold_m", placement.threshold_m);
  set.querySelector('[data-field="threshold_m"]').parentElement.hidden = placement.objective !== "coverage";
  set.querySelector('[data-action="optimize"]').disabled = placement.running || placement.movable.size === 0;
  set.querySelector('[data-action="stop-optimize"]').disabled = !placement.running;
  set.querySelector('[data-field="placement_progress"]').textContent = progressText(placement);
}

// The search's statistic as it stands: as given, the best so far, the maps computed.
export function progressText(placement) {
  const r = placement.report;
  if (!r || r.state === "started") return placement.running ? "starting…" : "";
  const told = (v) => (v === null ? "no fix everywhere" : placement.objective === "coverage"
    ? `${(100 * v).toFixed(1)} %` : formatLength(v));
  const best = r.state === "done" ? "best" : "best so far";
  return `${placement.objective} ${placement.quantity}: as given ${told(r.initial_value)}, ${best} ` +
         `${told(r.value)} after ${r.evaluations}${r.budget ? ` of ${r.budget}` : ""} maps`;
}

// The regions over the map: a box dashed, a file's sites as dots (the box of a file's
// polygons, as the server read it); a range of slots is the satellite's mark's to show.
export function drawRegions(layer, view, placement) {
  const parts = [];
  for (const [name, region] of placement.movable) {
    if (region.slots) continue;
    const shape = placement.shapes[name];
    const bounds = region.box || (shape && shape.bounds);
    if (bounds && !(shape && shape.sites.length)) {
      const [w, e, s, n] = bounds;
      const box = element("div", { className: "region-box" }, element("span", { textContent: name }));
      box.dataset.receiver = name;
      Object.assign(box.style, { left: `${xOf(view, w)}px`, top: `${yOf(view, n)}px`,
                                 width: `${xOf(view, e) - xOf(view, w)}px`, height: `${yOf(view, s) - yOf(view, n)}px` });
      parts.push(box);
    }
    for (const [lon, lat] of shape ? shape.sites : []) {
      const site = element("div", { className: "region-site", title: `${name}: a candidate site` });
      site.dataset.receiver = name;
      Object.assign(site.style, { left: `${xOf(view, lon)}px`, top: `${yOf(view, lat)}px` });
      parts.push(site);
    }
  }
  layer.replaceChildren(...parts);
}
