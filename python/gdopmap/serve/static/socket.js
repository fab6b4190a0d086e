// The one WebSocket to the local server, and the page's requests on it.
//
// At most one request is in flight: while the server computes, the newest edit of every
// value waits, replacing older ones, and goes out when the answer comes back. A drag
// therefore never queues behind itself, and the map shown is at most one round trip behind
// the mouse. Changes of structure (a receiver added or removed) are never merged: they go
// out in the order they were made.

export class Connection {
  constructor(token, handlers) {
    // description(message), frame(frame, asked), refused(message), placement(report), closed()
    this.handlers = handlers;
    this.pending = null;
    this.seq = 0;
    this.inFlight = { seq: 0, t0: performance.now(), fields: [] };  // the first map comes unasked
    this.ws = new WebSocket(`ws://${location.host}/ws?token=${encodeURIComponent(token)}`);
    this.ws.binaryType = "arraybuffer";
    this.ws.onmessage = (event) => this.receive(event.data);
    this.ws.onclose = () => handlers.closed();
  }

  // Asks for ``part``: {changes, structure, quantity, time_index}; ``t0`` is the time of the
  // input it answers, for the latency the page reports.
  ask(part, t0) {
    const pending = this.pending || (this.pending = { changes: new Map(), structure: [] });
    for (const change of part.changes || []) pending.changes.set(`${change.field}/${change.key}`, change);
    pending.structure.push(...(part.structure || []));
    for (const key of ["quantity", "time_index", "layer"]) if (key in part) pending[key] = part[key];
    pending.t0 = t0;
    this.pump();
  }

  // A placement's order: answered by the search's reports, outside the queue of edits.
  order(placement) {
    if (this.ws.readyState === WebSocket.OPEN) this.ws.send(JSON.stringify({ placement }));
  }

  pump() {
    if (this.inFlight || !this.pending || this.ws.readyState !== WebSocket.OPEN) return;
    const { changes, structure, quantity, time_index, layer, t0 } = this.pending;
    const sent = [...changes.values()];
    const fields = sent.map((c) => c.field).concat(structure.length ? ["network"] : []);
    this.inFlight = { seq: ++this.seq, t0, fields };
    this.ws.send(JSON.stringify({ seq: this.seq, changes: sent, structure, quantity, time_index, layer }));
    this.pending = null;
  }

  receive(data) {
    if (typeof data === "string") {
      const message = JSON.parse(data);
      if (message.type === "scenario") {
        this.handlers.description(message);
      } else if (message.type === "placement") {
        this.handlers.placement(message);
      } else if (message.type === "refused") {
        const asked = this.answered(message.seq);
        this.handlers.refused(message, asked);
        this.pump();
      }
      return;
    }
    const frame = decodeFrame(data);
    const asked = this.answered(frame.header.seq);
    this.pump();  // the next request is computed while this map is drawn
    this.handlers.frame(frame, asked);
  }

  // The request a message answers; a map or refusal of a placement (its seq null) answers
  // none and leaves the one in flight waiting.
  answered(seq) {
    if (seq === null) return null;
    const asked = this.inFlight && this.inFlight.seq === seq ? this.inFlight : null;
    this.inFlight = null;
    return asked;
  }
}

// A map message: a little-endian uint32 header length, the JSON header (padded so that the
// codes start on a 4-byte boundary), then one uint16 code a node, rows from the south; then
// for a network with links each linked receiver's SNR, one int16 a node in hundredths of a dB.
function decodeFrame(buffer) {
  const headerLength = new DataView(buffer).getUint32(0, true);
  const header = JSON.parse(new TextDecoder().decode(new Uint8Array(buffer, 4, headerLength)));
  const nodes = header.rows * header.cols, start = 4 + headerLength;
  return { header, codes: new Uint16Array(buffer, start, nodes),
           snr: new Int16Array(buffer, start + 2 * nodes, nodes * header.snr_receivers.length) };
}
