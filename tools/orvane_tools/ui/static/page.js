// The page of orvane-track --ui: boxes drawn on the start frame, then the track watched live.
// Frames are pulled one at a time, the next only after the last was painted, so the server
// encodes no more frames than this page can show and never queues any.
"use strict";

const $ = (id) => document.getElementById(id);
const view = $("view");
const ctx = view.getContext("2d");
const plot = $("plot");
const COLORS = ["#6f6", "#fd5", "#6cf", "#f8c", "#fa6", "#c9f", "#9fd", "#f66"];
const HANDLE = 8; // CSS pixels round a corner that grab it for resizing
const POLL_MS = 200;
const FRAME_MS = 1000 / 30; // frames are pulled no faster than this, nor than the screen paints

let state = null;
let phase = "starting";
let version = 0;
let bitmap = null;
let frameSize = [0, 0];
let framesShown = 0;
let ended = false;
let boxes = []; // [x, y, w, h] in image pixels, while selecting
let selected = -1;
let drag = null;
let speedSet = false;

function sleep(ms) { return new Promise((resolve) => setTimeout(resolve, ms)); }

function nextPaint() {
  // a hidden or throttled tab may not paint at all; the timeout keeps the pull going slowly
  return Promise.race([new Promise((r) => requestAnimationFrame(() => r())), sleep(250)]);
}

async function post(path, body) {
  const response = await fetch(path, {
    method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body),
  });
  const answer = await response.json().catch(() => ({}));
  $("error").textContent = response.ok ? "" : (answer.error || `error ${response.status}`);
  return response.ok;
}

// ---- frames --------------------------------------------------------------------------------

async function pump() {
  let asked = 0;
  while (!ended) {
    const early = asked + FRAME_MS - performance.now();
    if (early > 0) await sleep(early);
    asked = performance.now();
    let response;
    try {
      // no more pixels than the page shows: less to encode, send and decode
      const shownWidth = Math.round(view.getBoundingClientRect().width * devicePixelRatio);
      response = await fetch(`/api/frame?after=${version}&width=${shownWidth}`,
                             { cache: "no-store" });
    } catch (e) {
      if (phase === "done") break;
      await sleep(500);
      continue;
    }
    if (response.status === 200) {
      const image = await createImageBitmap(await response.blob());
      version = Number(response.headers.get("X-Frame-Version"));
      frameSize = [Number(response.headers.get("X-Frame-Width")),
                   Number(response.headers.get("X-Frame-Height"))];
      if (bitmap) bitmap.close();
      bitmap = image;
      framesShown += 1;
      document.body.dataset.framesShown = String(framesShown);
      document.body.dataset.frameIndex = response.headers.get("X-Frame-Index");
      $("shown").textContent = `${framesShown} frames shown: the newest one, at most one ` +
        "a screen refresh";
      draw();
      await nextPaint();
    } else if (response.status !== 204) {
      await sleep(500);
    } else if (phase === "done") {
      await sleep(300);
    }
  }
}

function draw() {
  if (!bitmap) return;
  // the canvas keeps the frame's own size, so boxes are in the frame's pixels whatever the
  // size of the picture that came
  if (view.width !== frameSize[0] || view.height !== frameSize[1]) {
    view.width = frameSize[0];
    view.height = frameSize[1];
  }
  ctx.drawImage(bitmap, 0, 0, view.width, view.height);
  if (phase !== "select") return;
  const scale = view.width / view.getBoundingClientRect().width || 1;
  ctx.lineWidth = Math.max(1, 1.5 * scale);
  ctx.font = `${Math.round(13 * scale)}px sans-serif`;
  boxes.forEach((box, i) => {
    const [x, y, w, h] = box;
    ctx.strokeStyle = COLORS[i % COLORS.length];
    ctx.fillStyle = ctx.strokeStyle;
    ctx.lineWidth = (i === selected ? 2.5 : 1.5) * scale;
    ctx.strokeRect(x + 0.5, y + 0.5, w, h);
    ctx.fillText(String(i + 1), x, y - 4 * scale);
    if (i === selected) {
      const s = 4 * scale;
      for (const [cx, cy] of corners(box)) ctx.fillRect(cx - s, cy - s, 2 * s, 2 * s);
    }
  });
}

// ---- drawing the boxes ---------------------------------------------------------------------

function corners([x, y, w, h]) { return [[x, y], [x + w, y], [x, y + h], [x + w, y + h]]; }

function imagePoint(event) {
  const r = view.getBoundingClientRect();
  return [(event.clientX - r.left) * view.width / r.width,
          (event.clientY - r.top) * view.height / r.height];
}

function hit([px, py]) {
  const tolerance = HANDLE * view.width / view.getBoundingClientRect().width;
  let best = null; // the nearest corner within reach, so that a small box's corners stay apart
  for (let i = boxes.length - 1; i >= 0; i--) {
    corners(boxes[i]).forEach(([cx, cy], c) => {
      const d = Math.max(Math.abs(cx - px), Math.abs(cy - py));
      if (d <= tolerance && (!best || d < best.d)) best = { index: i, mode: "resize", corner: c, d };
    });
  }
  if (best) return best;
  for (let i = boxes.length - 1; i >= 0; i--) {
    const [x, y, w, h] = boxes[i];
    if (px >= x && px <= x + w && py >= y && py <= y + h) return { index: i, mode: "move" };
  }
  return null;
}

function clampBox([x, y, w, h]) {
  const W = view.width, H = view.height;
  x = Math.round(Math.min(Math.max(x, 0), W - 1));
  y = Math.round(Math.min(Math.max(y, 0), H - 1));
  w = Math.round(Math.min(Math.max(w, 0), W - x));
  h = Math.round(Math.min(Math.max(h, 0), H - y));
  return [x, y, w, h];
}

function fromPoints(ax, ay, bx, by) {
  return clampBox([Math.min(ax, bx), Math.min(ay, by), Math.abs(bx - ax), Math.abs(by - ay)]);
}

view.addEventListener("pointerdown", (event) => {
  if (phase !== "select" || event.button !== 0) return;
  view.focus();
  view.setPointerCapture(event.pointerId);
  const p = imagePoint(event);
  const found = hit(p);
  if (found) {
    selected = found.index;
    drag = { ...found, start: p, original: boxes[found.index].slice() };
  } else {
    boxes.push([Math.round(p[0]), Math.round(p[1]), 0, 0]);
    selected = boxes.length - 1;
    drag = { index: selected, mode: "new", start: p };
  }
  refreshBoxes();
});

view.addEventListener("pointermove", (event) => {
  if (!drag) {
    if (phase === "select") {
      const found = hit(imagePoint(event));
      view.style.cursor = !found ? "crosshair" : found.mode === "move" ? "move" : "nwse-resize";
    }
    return;
  }
  const [px, py] = imagePoint(event);
  const [sx, sy] = drag.start;
  if (drag.mode === "new") {
    boxes[drag.index] = fromPoints(sx, sy, px, py);
  } else if (drag.mode === "move") {
    const [x, y, w, h] = drag.original;
    const nx = Math.min(Math.max(x + px - sx, 0), view.width - w);
    const ny = Math.min(Math.max(y + py - sy, 0), view.height - h);
    boxes[drag.index] = [Math.round(nx), Math.round(ny), w, h];
  } else {
    const fixed = corners(drag.original)[3 - drag.corner]; // the opposite corner stays put
    boxes[drag.index] = fromPoints(fixed[0], fixed[1], px, py);
  }
  refreshBoxes();
});

function endDrag() {
  if (!drag) return;
  const box = boxes[drag.index];
  if (box && (box[2] < 2 || box[3] < 2)) {
    if (drag.mode === "new") boxes.splice(drag.index, 1);
    else boxes[drag.index] = drag.original;
    selected = -1;
  }
  drag = null;
  refreshBoxes();
}
view.addEventListener("pointerup", endDrag);
view.addEventListener("pointercancel", endDrag);

view.addEventListener("keydown", (event) => {
  if (phase === "select" && selected >= 0 && (event.key === "Delete" || event.key === "Backspace")) {
    removeBox(selected);
    event.preventDefault();
  }
});

function removeBox(i) {
  boxes.splice(i, 1);
  selected = -1;
  refreshBoxes();
}

function refreshBoxes() {
  const list = $("boxes");
  list.replaceChildren(...boxes.map((box, i) => {
    const item = document.createElement("li");
    item.dataset.box = box.join(",");
    item.className = i === selected ? "selected" : "";
    const text = document.createElement("span");
    text.className = "box";
    text.textContent = box.join(", ");
    text.addEventListener("click", () => { selected = i; refreshBoxes(); });
    const remove = document.createElement("button");
    remove.textContent = "delete";
    remove.className = "delete";
    remove.addEventListener("click", () => removeBox(i));
    item.append(text, remove);
    return item;
  }));
  $("track").disabled = phase !== "select" || boxes.length === 0;
  draw();
}

// ---- buttons -------------------------------------------------------------------------------

$("track").addEventListener("click", async () => {
  const speed = Number($("speed").value);
  if (await post("/api/track", { boxes, speed })) {
    selected = -1;
    phase = "tracking"; // until the next state says otherwise
    render();
  }
});
for (const action of ["pause", "resume", "step", "reselect", "stop"]) {
  $(action).addEventListener("click", () => post("/api/control", { action }).then(poll));
}
$("speed").addEventListener("change", () => {
  post("/api/control", { action: "speed", speed: Number($("speed").value) });
});

// ---- state ---------------------------------------------------------------------------------

const PHASE_TEXT = {
  starting: "starting…",
  select: "draw a box round each target, then press Track",
  tracking: "tracking",
  paused: "paused",
};

function render() {
  const s = state;
  const selecting = phase === "select";
  const running = phase === "tracking" || phase === "paused";
  let text = PHASE_TEXT[phase] || "";
  if (phase === "done") text = s.message === "end of input" ? "finished: end of input" : s.message;
  if (ended && phase !== "done") text = "the run has ended";
  $("phase").textContent = text;
  $("phase").dataset.phase = ended ? "done" : phase;
  $("select-panel").classList.toggle("hidden", !selecting);
  $("track").disabled = !selecting || boxes.length === 0;
  $("pause").disabled = phase !== "tracking";
  $("resume").disabled = phase !== "paused";
  $("step").disabled = phase !== "paused";
  $("reselect").disabled = !running;
  $("stop").disabled = ended || phase === "done";
  if (!s) return;
  if (phase === "done" && s.saved) {
    $("saved").textContent = s.saved.length ? `saved: ${s.saved.join(", ")}`
      : "nothing was saved (no --csv, --json or --out)";
  }
  if (!selecting) $("error").textContent = s.error || "";
  else if (s.error) $("error").textContent = s.error;

  const bar = $("position");
  if (s.count) {
    bar.classList.remove("hidden");
    bar.max = s.count;
    bar.value = Math.max(0, s.index + 1);
    $("position-text").textContent = `frame ${s.index + 1} / ${s.count}`;
  } else {
    bar.classList.add("hidden");
    $("position-text").textContent = s.index >= 0 ? `frame ${s.index + 1}` : "";
  }
  $("rate").textContent = s.rate ? `${s.rate.toFixed(1)} frames/s` : "";

  const body = $("targets").tBodies[0];
  body.replaceChildren(...s.targets.map((t) => {
    const row = document.createElement("tr");
    row.id = `target-${t.id}`;
    const cells = [t.id, t.state + (t.suppressed ? " (suppressed)" : ""), t.reason,
                   t.speed == null ? "" : t.speed.toFixed(1),
                   t.confidence == null ? "" : t.confidence.toFixed(2)];
    for (const value of cells) {
      const cell = document.createElement("td");
      cell.textContent = String(value);
      row.append(cell);
    }
    row.cells[1].className = `state state-${t.state}`;
    row.cells[1].dataset.state = t.state;
    return row;
  }));
  drawPlot(s.history);
}

function drawPlot(history) {
  const g = plot.getContext("2d");
  g.clearRect(0, 0, plot.width, plot.height);
  g.strokeStyle = "#333";
  g.beginPath();
  for (const level of [0, 0.5, 1]) {
    const y = plot.height - 4 - level * (plot.height - 8);
    g.moveTo(0, y); g.lineTo(plot.width, y);
  }
  g.stroke();
  const ids = Object.keys(history || {});
  ids.forEach((id, k) => {
    const values = history[id];
    if (values.length < 2) return;
    g.strokeStyle = COLORS[(Number(id) - 1) % COLORS.length] || COLORS[k % COLORS.length];
    g.lineWidth = 1.5;
    g.beginPath();
    let pen = false;
    values.forEach((v, i) => {
      if (v == null) { pen = false; return; }
      const x = (i / (values.length - 1)) * plot.width;
      const y = plot.height - 4 - Math.min(Math.max(v, 0), 1) * (plot.height - 8);
      if (pen) g.lineTo(x, y); else g.moveTo(x, y);
      pen = true;
    });
    g.stroke();
  });
}

function setSpeeds(s) {
  if (speedSet) return;
  const select = $("speed");
  select.replaceChildren(...s.speeds.map((v) => {
    const option = document.createElement("option");
    option.value = String(v);
    option.textContent = v === 0 ? "as fast as possible"
      : v === 1 ? `the clip's own rate (${s.fps.toFixed(s.fps % 1 ? 2 : 0)} frames/s)`
      : `${v} x the clip's rate`;
    return option;
  }));
  select.value = String(s.speed);
  select.parentElement.classList.toggle("hidden", s.kind === "camera");
  speedSet = true;
}

let failures = 0;
async function poll() {
  let s;
  try {
    const response = await fetch("/api/state", { cache: "no-store" });
    s = await response.json();
  } catch (e) {
    failures += 1;
    if (failures >= 3 || phase === "done") { ended = true; render(); }
    return;
  }
  failures = 0;
  const previous = phase;
  state = s;
  phase = s.phase;
  setSpeeds(s);
  if (phase === "select" && previous !== "select") {
    boxes = s.boxes.map((b) => b.slice());
    selected = -1;
    refreshBoxes();
  }
  render();
  if (previous === "select" && phase !== "select") draw();
}

async function pollLoop() {
  while (!ended) {
    await poll();
    await sleep(POLL_MS);
  }
}

pollLoop();
pump();
