// The read-out: the node under the pointer and its value, beside the pointer, kept inside the
// map and clear of the axes' labels along the view's left and bottom edges.

import { formatLength, formatPlace } from "./format.js";
import { CODE_HIDDEN, CODE_NO_FIX, CODE_ON_RECEIVER, valueOf } from "./layers.js";
import { AXIS_ROOM, latOf, lonOf } from "./view.js";

const GAP = 14;  // pixels between the pointer and the read-out

// The text for the node nearest ``at`` (pixels in the view), or "" off the grid.
export function readingAt(view, frame, stepDeg, at) {
  const { header, codes } = frame;
  const lat = latOf(view, at.y), lon = lonOf(view, at.x);
  const i = Math.round((lat - header.lat[0]) / stepDeg), j = Math.round((lon - header.lon[0]) / stepDeg);
  if (i < 0 || i >= header.rows || j < 0 || j >= header.cols) return "";
  const node = i * header.cols + j, code = codes[node];
  const place = formatPlace(header.lat[0] + i * stepDeg, header.lon[0] + j * stepDeg);
  const snr = snrAt(frame, node);
  if (header.layer === "heard-by") return `${place}: heard by ${code} receiver${code === 1 ? "" : "s"}${snr}`;
  const value = code === CODE_NO_FIX ? "no fix" : code === CODE_ON_RECEIVER ? "on a receiver"
    : code === CODE_HIDDEN ? "none: a satellite is below the elevation mask" : formatLength(valueOf(code));
  return `${place}: ${header.label} ${value}${snr}`;
}

// Each linked receiver's SNR at a node, as the read-out lists them.
function snrAt({ header, snr }, node) {
  const nodes = header.rows * header.cols;
  const told = header.snr_receivers.map((name, k) => {
    const value = snr[k * nodes + node];
    return `${name} ${value === SNR_NONE ? "none" : `${(value / 100).toFixed(1)} dB`}`;
  });
  return told.length ? `; SNR ${told.join(", ")}` : "";
}

const SNR_NONE = -32768;

// Places the read-out below and right of the pointer, or on the other side where it would
// leave the view; never over the axes' labels.
export function placeReadout(out, view, at) {
  const w = out.offsetWidth, h = out.offsetHeight;
  const left = view.left + AXIS_ROOM.left, right = view.left + view.w - 2;
  const top = view.top + 2, bottom = view.top + view.h - AXIS_ROOM.bottom;
  let x = at.x + GAP, y = at.y + GAP;
  if (x + w > right) x = at.x - GAP - w;
  if (y + h > bottom) y = at.y - GAP - h;
  x = Math.max(left, Math.min(x, right - w));
  y = Math.max(top, Math.min(y, bottom - h));
  out.style.left = `${x}px`;
  out.style.top = `${y}px`;
}
