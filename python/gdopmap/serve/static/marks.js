// The receivers' marks over the map: each where its receiver stands, or, beyond the view, at
// the edge towards it with its place in the label, as the pictures draw them. A station's
// mark drags it; a satellite's slot drags along the equator; a network's receiver has a
// menu (the right button) that removes it.

import { formatPlace } from "./format.js";
import { intoArea, latOf, lonOf, xOf, yOf } from "./view.js";

const DRAGGABLE = new Set(["station", "slot"]);

// Where a receiver is drawn: its place in the view, or the nearest point of the view's
// edge with the side it lies beyond.
export function markPlace(view, receiver) {
  const lon = intoArea(view, receiver.lon_deg), lat = receiver.lat_deg;
  const x = xOf(view, lon), y = yOf(view, lat);
  const cx = Math.min(Math.max(x, view.left), view.left + view.w);
  const cy = Math.min(Math.max(y, view.top), view.top + view.h);
  if (cx === x && cy === y) return { x, y, beyond: null };
  // The arrow points across the edge the point lies beyond (the farther one when beyond two),
  // drawn whole just inside it.
  const dx = (x - cx) / view.w, dy = (y - cy) / view.h;
  const beyond = Math.abs(dx) >= Math.abs(dy) ? (dx > 0 ? "east" : "west") : (dy > 0 ? "south" : "north");
  const inset = (v, low, high) => Math.min(Math.max(v, low + EDGE_INSET), high - EDGE_INSET);
  return { x: inset(cx, view.left, view.left + view.w), y: inset(cy, view.top, view.top + view.h), beyond };
}

const EDGE_INSET = 8;  // pixels: half an arrow

export const tooltipOf = (receiver) => `${receiver.name} (${receiver.role}): ${formatPlace(receiver.lat_deg, receiver.lon_deg)}`;

export class Marks {
  // ``layer`` holds the marks; ``act``: drag(field, changes, event), menu(name, x, y),
  // hover(name or null).
  constructor(layer, pointerAt, act) {
    this.layer = layer;
    this.pointerAt = pointerAt;
    this.act = act;
    this.drag = null;
  }

  clear() {
    this.layer.replaceChildren();
  }

  // ``fieldOf(name)`` is the panel's group a receiver's place is edited in.
  place(view, receivers, fieldOf, removable) {
    const seen = new Set();
    for (const r of receivers) {
      seen.add(r.name);
      const mark = this.layer.querySelector(`[data-receiver="${CSS.escape(r.name)}"]`) ||
                   this.make(r, fieldOf(r.name), removable.includes(r.name));
      mark.title = tooltipOf(r);
      if (this.drag && this.drag.mark === mark) continue;  // it stays under the pointer
      const { x, y, beyond } = markPlace(view, r);
      mark.style.left = `${x}px`;
      mark.style.top = `${y}px`;
      mark.classList.toggle("edge", beyond !== null);
      // Labels open to the left in the right part of the view, so they stay inside it.
      mark.classList.toggle("flip", x > view.left + 0.8 * view.w);
      if (beyond) mark.dataset.beyond = beyond; else delete mark.dataset.beyond;
      mark.querySelector("span").textContent = beyond ? `${r.name} (${formatPlace(r.lat_deg, r.lon_deg)})` : r.name;
    }
    for (const mark of [...this.layer.children]) if (!seen.has(mark.dataset.receiver)) mark.remove();
  }

  make(r, field, removable) {
    const mark = document.createElement("div");
    const role = r.role === "sub-satellite point" ? "satellite" : r.role;
    const draggable = field && DRAGGABLE.has(field.form);
    mark.className = `mark ${role}` + (draggable ? "" : " fixed");
    mark.dataset.receiver = r.name;
    mark.append(document.createElement("span"));
    mark.addEventListener("pointerdown", (event) => {
      if (event.button === 0 && draggable) this.start(event, mark, field);
    });
    mark.addEventListener("pointermove", (event) => this.move(event));
    mark.addEventListener("pointerenter", () => { if (!this.drag) this.act.hover(r.name); });
    mark.addEventListener("pointerleave", () => this.act.hover(null));
    mark.addEventListener("pointerup", () => this.end());
    mark.addEventListener("pointercancel", () => this.end());
    if (removable) {
      mark.addEventListener("contextmenu", (event) => {
        event.preventDefault();
        this.act.menu(r.name, event);
      });
    }
    this.layer.append(mark);
    return mark;
  }

  start(event, mark, field) {
    const view = this.act.view();
    if (!view) return;
    event.preventDefault();
    event.stopPropagation();
    mark.setPointerCapture(event.pointerId);
    mark.classList.add("dragging");
    // A geostationary satellite moves along the equator: its slot by the longitude dragged.
    this.drag = { mark, field, lon0: lonOf(view, this.pointerAt(event).x), slot0: this.act.value(field.name).slot_lon_deg };
  }

  move(event) {
    const drag = this.drag;
    if (!drag) return;
    const view = this.act.view(), at = this.pointerAt(event);
    const x = Math.min(Math.max(at.x, view.left), view.left + view.w);
    const y = Math.min(Math.max(at.y, view.top), view.top + view.h);
    drag.mark.style.left = `${x}px`;
    const name = drag.field.name;
    if (drag.field.form === "slot") {
      this.act.drag([{ field: name, key: "slot_lon_deg", value: drag.slot0 + lonOf(view, x) - drag.lon0 }], event);
      return;
    }
    drag.mark.style.top = `${y}px`;
    this.act.drag([{ field: name, key: "lon_deg", value: lonOf(view, x) },
                   { field: name, key: "lat_deg", value: latOf(view, y) }], event);
  }

  end() {
    if (!this.drag) return;
    this.drag.mark.classList.remove("dragging");
    this.drag = null;
    this.act.dropped();
  }
}
