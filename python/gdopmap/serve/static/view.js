// The view: the area fitted into the room on the page, east-west scaled by the cosine of the
// middle latitude so that shapes look as they do on a globe; and the overlay drawn over the
// map: parallels and meridians, shorelines, borders and the area's outline.

// The box shown holds the area's cells with a margin, then widens (or heightens) to fill
// the room with the surroundings. Receivers outside it are drawn at its edge, so a
// satellite's sub-satellite point on the equator does not shrink a map of a few degrees.
export function fitView(area, stepDeg, room) {
  const half = stepDeg / 2;
  let south = area[0] - half, north = area[1] + half, west = area[2] - half, east = area[3] + half;
  const margin = 0.04 * Math.max(north - south, east - west);
  south = Math.max(south - margin, -90); north = Math.min(north + margin, 90);
  west -= margin; east += margin;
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
           left: Math.floor((room.w - w) / 2), top: Math.floor((room.h - h) / 2),
           centreLon: (area[2] + area[3]) / 2 };
}

export const xOf = (view, lon) => view.left + ((lon - view.west) / (view.east - view.west)) * view.w;
export const yOf = (view, lat) => view.top + ((view.north - lat) / (view.north - view.south)) * view.h;
export const lonOf = (view, x) => view.west + ((x - view.left) / view.w) * (view.east - view.west);
export const latOf = (view, y) => view.north - ((y - view.top) / view.h) * (view.north - view.south);

// A longitude taken to the turn of the globe nearest the area.
export const intoArea = (view, lon) => lon + 360 * Math.round((view.centreLon - lon) / 360);

// The box of a view as the server's outlines take it: south,north,west,east.
export const boxOf = (view) => [view.south, view.north, view.west, view.east].map((v) => v.toFixed(3)).join(",");

// The room the map labels its axes in, along the view's left and bottom edges (pixels):
// nothing else is drawn over it.
export const AXIS_ROOM = { left: 44, bottom: 16 };

// The cells of a map's grid on the page: its nodes' ends and half a step beyond.
export function cellsOf(view, header, stepDeg) {
  const half = stepDeg / 2;
  const x0 = xOf(view, header.lon[0] - half), x1 = xOf(view, header.lon[1] + half);
  const y0 = yOf(view, header.lat[1] + half), y1 = yOf(view, header.lat[0] - half);
  return { left: x0, top: y0, width: x1 - x0, height: y1 - y0 };
}

export function drawOverlay(canvas, room, view, outlines, cells) {
  const ratio = window.devicePixelRatio || 1;
  canvas.width = room.w * ratio; canvas.height = room.h * ratio;
  canvas.style.width = `${room.w}px`; canvas.style.height = `${room.h}px`;
  const ctx = canvas.getContext("2d");
  ctx.scale(ratio, ratio);
  ctx.beginPath();
  ctx.rect(view.left, view.top, view.w, view.h);
  ctx.clip();
  const stroke = (lines, dash) => {
    ctx.beginPath();
    for (const line of lines) {
      line.forEach(([lon, lat], k) => (k ? ctx.lineTo : ctx.moveTo).call(ctx, xOf(view, lon), yOf(view, lat)));
    }
    ctx.setLineDash(dash);
    ctx.strokeStyle = "rgba(255,255,255,0.6)"; ctx.lineWidth = 2.2; ctx.stroke();
    ctx.strokeStyle = "#1a1a1a"; ctx.lineWidth = 0.9; ctx.stroke();
  };
  drawGraticule(ctx, view);
  if (outlines) {
    stroke(outlines.shores, []);
    stroke(outlines.borders, [5, 3]);
  }
  ctx.setLineDash([]);
  ctx.strokeStyle = "#555"; ctx.lineWidth = 1;
  ctx.strokeRect(cells.left, cells.top, cells.width, cells.height);
}

// Parallels and meridians at a round step giving a handful across the view, labelled
// along its left and bottom edges.
function drawGraticule(ctx, view) {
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
    const y = yOf(view, lat);
    ctx.beginPath(); ctx.moveTo(view.left, y); ctx.lineTo(view.left + view.w, y); ctx.stroke();
    ctx.textBaseline = "bottom"; ctx.textAlign = "left";
    ctx.fillText(label(lat, "N", "S"), view.left + 3, y - 1);
  }
  for (let lon = Math.ceil(view.west / step) * step; lon <= view.east; lon += step) {
    const x = xOf(view, lon);
    ctx.beginPath(); ctx.moveTo(x, view.top); ctx.lineTo(x, view.top + view.h); ctx.stroke();
    ctx.textBaseline = "bottom"; ctx.textAlign = "center";
    ctx.fillText(label(lon, "E", "W"), x, view.top + view.h - 2);
  }
  ctx.restore();
}
