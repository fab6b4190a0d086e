// The panel: every group the server describes, controls of the map and fields of [system]
// alike, built by one function; the values the server sends filled in; refusals shown
// beside the group they are about.

import { button, element } from "./dom.js";
import { placementParts } from "./placement.js";

const VECTORS = new Set(["position_m", "velocity_mps"]);

// Numbers as numbers and lists as lists; anything else goes as typed, for the scenario's
// own refusal to name.
export function parsed(text) {
  const parts = text.trim().split(/[\s,]+/);
  const numbers = parts.map(Number);
  if (parts.length && parts[0] !== "" && numbers.every(Number.isFinite)) {
    return numbers.length === 1 && !text.includes(",") ? numbers[0] : numbers;
  }
  return text;
}

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

// One group: a fieldset named by ``data-field`` with its legend, meaning, inputs and a place
// for its refusal. ``act`` takes what the user does: edit(group, key, value, event),
// choose(name, value, event), toggle(name, on), restructure(change, event), place(kind), and
// a placement's (see placementParts).
export function buildGroup(group, act, network) {
  const set = element("fieldset");
  set.dataset.field = group.name;
  const legend = element("legend", {}, `${group.name} `, element("small", { textContent: group.unit || "" }));
  const meaning = element("p", { className: "meaning", textContent: group.meaning });
  set.append(legend, meaning);
  const input = (key, label) => {
    const box = element("input", { type: "text", inputMode: "decimal" });
    box.dataset.field = group.field_per_key ? key : group.name;
    box.dataset.group = group.name;
    box.dataset.key = key === null ? "" : key;
    if (VECTORS.has(key)) box.className = "wide";
    box.onchange = (event) => act.edit(group.name, key, parsed(box.value), event);
    box.oninput = () => act.typed(box);
    return label ? element("label", {}, label, box) : box;
  };
  switch (group.form) {
    case "number":
      set.append(input(null, ""));
      break;
    case "tle":
      meaning.textContent += "; given by its two-line elements: it moves with the time";
      break;
    case "none":
      meaning.textContent += "; none: the system without it";
      break;
    case "choice": {
      const select = element("select", {}, ...group.options.map((o) => new Option(o.label, o.name)));
      select.dataset.field = group.name;
      select.onchange = (event) => act.choose(group.name, select.value, event);
      set.append(select);
      set.hidden = group.options.length < 2;  // nothing to choose between
      break;
    }
    case "range": {
      const slider = element("input", { type: "range", min: 0, max: group.options.length - 1, value: 0 });
      slider.dataset.field = group.name;
      const shown = element("output", { textContent: group.options[0].label });
      slider.oninput = (event) => {
        shown.textContent = group.options[slider.value].label;
        act.choose(group.name, Number(slider.value), event);
      };
      set.append(slider, shown);
      break;
    }
    case "switch": {
      const box = element("input", { type: "checkbox" });
      box.dataset.action = group.name.replaceAll("_", "-");
      box.onchange = () => act.toggle(group.name, box.checked);
      set.append(element("label", { className: "switch" }, box, "on"));
      break;
    }
    case "network":
      set.append(...networkParts(network, act));
      break;
    case "placement":
      set.append(...placementParts(group, act));
      break;
    default:
      for (const key of group.keys) set.append(input(key, key));
  }
  // A network's receiver is removed from its own group.
  const receiver = network && group.name.startsWith("receivers.") ? group.name.slice("receivers.".length) : null;
  if (receiver && network.receivers.includes(receiver)) {
    const remove = button(`remove ${receiver}`, "remove-receiver", { receiver });
    remove.onclick = (event) => act.restructure({ op: "remove-receiver", receiver }, event);
    set.append(element("p", { className: "row" }, remove));
  }
  set.append(element("p", { className: "error", hidden: true }));
  return set;
}

// A network's measurements, each with its remove button; a row to add one; and the button
// that adds a station, placed by the next click on the map.
function networkParts(network, act) {
  const list = element("ol", { className: "measurements" });
  network.measurements.forEach((m, index) => {
    const remove = button("remove", "remove-measurement", { index });
    remove.onclick = (event) => act.restructure({ op: "remove-measurement", index }, event);
    list.append(element("li", {}, `${m[0]} ${m.slice(1).join(" – ")} `, remove));
  });
  // The kinds the network measures already come first.
  const measured = (k) => network.new_station_kinds.includes(k.name);
  const kinds = [...network.kinds].sort((a, b) => measured(b) - measured(a));
  const kind = element("select", {}, ...kinds.map((k) => new Option(k.name, k.name)));
  kind.dataset.field = "measurement_kind";
  const names = () => element("select", {}, ...network.receivers.map((r) => new Option(r, r)));
  const first = names(), second = names();
  first.dataset.field = "measurement_receiver1";
  second.dataset.field = "measurement_receiver2";
  const showSecond = () => { second.hidden = kinds.find((k) => k.name === kind.value).receivers < 2; };
  kind.onchange = showSecond;
  showSecond();
  const add = button("add measurement", "add-measurement");
  add.onclick = (event) => act.restructure({ op: "add-measurement",
    measurement: [kind.value, first.value, ...(second.hidden ? [] : [second.value])] }, event);
  const parts = [list, element("p", { className: "row" }, kind, first, second, add)];
  if (network.new_station_kinds.length) {
    const newKind = element("select", {}, ...network.new_station_kinds.map((k) => new Option(k, k)));
    newKind.dataset.field = "new_station_kind";
    newKind.hidden = network.new_station_kinds.length < 2;
    const place = button("add a station", "add-receiver");
    place.onclick = () => act.place(newKind.value);
    parts.push(element("p", { className: "row" }, place, newKind));
  }
  return parts;
}

// Every input shows its value from the server, except one being typed in; a value shown
// again as the server holds it takes its group's refusal away.
export function fillValues(root, values, keep) {
  for (const box of root.querySelectorAll("input[data-group]")) {
    if (box === keep) continue;
    const value = values[box.dataset.group];
    const shown = box.dataset.key ? value[box.dataset.key] : value;
    box.value = Array.isArray(shown) ? shown.join(", ") : String(shown);
  }
}

// Whether a box holds its group's accepted value: what the server holds now.
export function holdsAccepted(box, values) {
  const value = values[box.dataset.group];
  if (value === undefined) return false;
  return same(parsed(box.value), box.dataset.key ? value[box.dataset.key] : value);
}

export function showRefusals(root, refusals) {
  for (const set of root.querySelectorAll("fieldset[data-field]")) {
    const message = refusals.get(set.dataset.field) || "";
    const error = set.querySelector(":scope > p.error");
    error.textContent = message;
    error.hidden = !message;
    set.classList.toggle("refused", Boolean(message));
  }
}
