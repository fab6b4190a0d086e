// The map layer: the server's codes painted one pixel a node through the colour bar, and the
// colour bar itself. The bar is the map's own, or one held across edits so that maps
// before and after an edit compare.

// The server's codes: 0 a node on a receiver, 65535 no fix, 65534 a node that does not see
// every satellite, between them log10(metres) from 0 to 9 in 65,532 steps.
export const CODE_ON_RECEIVER = 0, CODE_NO_FIX = 65535, CODE_HIDDEN = 65534;
const CODE_STEPS = 65532, LOG_SPAN = 9;
const NO_FIX_RGB = [226, 226, 226], ON_RECEIVER_RGB = [70, 70, 70];
// Nodes below the mask are stippled in two pale greys, node by node.
const HIDDEN_RGB = [[250, 250, 250], [190, 190, 196]];

export const valueOf = (code) => 10 ** (((code - 1) * LOG_SPAN) / CODE_STEPS);
const pack = ([r, g, b]) => (255 << 24) | (b << 16) | (g << 8) | r;  // RGBA bytes, little-endian

// The colour bar a map header brings.
export function paletteOf(header) {
  return { levels_m: header.levels_m, colours: header.colours, unit: header.unit,
           extend_below: header.extend_below, extend_above: header.extend_above };
}

// A held bar over a new map: its ends extended where the map's values pass them.
export function heldOver(palette, statistics) {
  const levels = palette.levels_m;
  if (!levels.length || statistics.low_m === null) return palette;
  return { ...palette, extend_below: statistics.low_m < levels[0],
           extend_above: statistics.high_m > levels[levels.length - 1] };
}

// One colour per code, kept while the bar stays: a code's value falls in the band of the
// levels at or below it.
let table = null, tableKey = "";

function colourTable(palette) {
  const key = JSON.stringify([palette.levels_m, palette.colours]);
  if (key === tableKey) return table;
  const found = new Uint32Array(65536);
  const colours = palette.colours.map(pack), levels = palette.levels_m;
  let band = 0;
  for (let code = 1; code < CODE_HIDDEN; code++) {
    const value = valueOf(code);
    while (band < levels.length && levels[band] <= value) band++;
    found[code] = colours.length ? colours[band] : pack(NO_FIX_RGB);
  }
  found[CODE_ON_RECEIVER] = pack(ON_RECEIVER_RGB);
  found[CODE_NO_FIX] = pack(NO_FIX_RGB);
  table = found; tableKey = key;
  return found;
}

// The statistics of a map's codes: its least and largest length, the nodes without a
// fix and those hidden by the mask.
export function statisticsOf({ header, codes }) {
  let low = CODE_HIDDEN, high = CODE_ON_RECEIVER, noFix = 0, hidden = 0;
  for (let k = 0; k < codes.length; k++) {
    const code = codes[k];
    if (code === CODE_NO_FIX) noFix++;
    else if (code === CODE_HIDDEN) hidden++;
    else if (code !== CODE_ON_RECEIVER) { if (code < low) low = code; if (code > high) high = code; }
  }
  const some = high !== CODE_ON_RECEIVER;
  return { summary: header.summary, rows: header.rows, cols: header.cols, compute_ms: header.compute_ms,
           low_m: some ? valueOf(low) : null, high_m: some ? valueOf(high) : null,
           no_fix_nodes: noFix, hidden_nodes: hidden };
}

// The colours of a count (the receivers hearing a node): its band's.
const countTable = (palette) => palette.colours.slice(1).map(pack);

// Paints the map on its canvas, one pixel a node, north up.
export async function paintMap(canvas, { header, codes }, palette) {
  const colours = header.layer === "heard-by" ? countTable(palette) : colourTable(palette);
  const image = new ImageData(header.cols, header.rows);
  const pixels = new Uint32Array(image.data.buffer);
  const hidden = HIDDEN_RGB.map(pack);
  for (let r = 0, n = header.rows, c = header.cols; r < n; r++) {
    const from = (n - 1 - r) * c, to = r * c;  // rows come from the south
    for (let j = 0; j < c; j++) {
      const code = codes[from + j];
      pixels[to + j] = code === CODE_HIDDEN ? hidden[(r + j) & 1] : colours[code];
    }
  }
  // A bitmap does not hold up the next frame as a large putImageData does.
  const bitmap = await createImageBitmap(image);
  if (canvas.width !== header.cols || canvas.height !== header.rows) {
    canvas.width = header.cols; canvas.height = header.rows;
  }
  canvas.getContext("2d").drawImage(bitmap, 0, 0);
  bitmap.close();
}

export function drawColourBar(canvas, palette) {
  const ctx = canvas.getContext("2d");
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  const levels = palette.levels_m, colours = palette.colours;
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
  if (palette.extend_below) end(colours[0], bottom + 10, bottom);
  if (palette.extend_above) end(colours[colours.length - 1], top - 10, top);
  ctx.fillStyle = "#222"; ctx.font = "11px system-ui, sans-serif"; ctx.textBaseline = "middle";
  if (palette.unit === "count") {  // a count a band, labelled in its middle
    for (let k = 0; k < bands; k++) ctx.fillText(String(levels[k]), 23, (y(k) + y(k + 1)) / 2);
    return;
  }
  const factor = palette.unit === "km" ? 1000 : 1;
  const step = Math.ceil((levels.length * 13) / (bottom - top));  // labels at least 13 px apart
  levels.forEach((level, k) => {
    if (k % step) return;
    ctx.fillRect(16, y(k), 4, 1);
    ctx.fillText(`${+(level / factor).toPrecision(3)}`, 23, y(k));
  });
}
