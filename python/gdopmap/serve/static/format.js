// Lengths and places as the command line prints them.

// Three significant digits, metres below 1 km.
export function formatLength(m) {
  return m >= 1000 ? `${+(m / 1000).toPrecision(3)} km` : `${+m.toPrecision(3)} m`;
}

export function formatDegrees(value, positive, negative) {
  return `${Math.abs(value).toFixed(4)}° ${value >= 0 ? positive : negative}`;
}

export function formatPlace(latDeg, lonDeg) {
  return `${formatDegrees(latDeg, "N", "S")}, ${formatDegrees(lonDeg, "E", "W")}`;
}

// About 11 m: plenty for a plan, short in the file.
export const round4 = (v) => Math.round(v * 1e4) / 1e4;
