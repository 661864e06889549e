// Posiview's texts from the beacon's event stream, plus a track and the sky.
// Nothing runs between events but the silence watchdog, re-armed by each,
// and once a second the age of the last fix. Nothing is ever fetched.
"use strict";

const SILENCE_MS = 10000;  // Posiview's timeout: no line for 10 s
const TRACK_MS = 5 * 60 * 1000;
const RECONNECT_MS = 2000;
const PLACEHOLDER = "- --.-----";

const byId = (id) => document.getElementById(id);
const view = {
  main: byId("view"),
  east: byId("east"),
  north: byId("north"),
  speed: byId("speed"),
  hdop: byId("hdop"),
  utc: byId("utc"),
  age: byId("age"),
  speedUnit: byId("speed-unit"),
  satbar: byId("satbar"),
  state: byId("state"),
  track: byId("track"),
  trackText: byId("track-text"),
  trackLine: byId("track-line"),
  scaleBar: byId("scale-bar"),
  scaleText: byId("scale-text"),
  satellites: byId("satellites"),
};

let showDecimal = true;
let lastTpv = null;
let lastFixAt = null;
let watchdog = null;
let ageTimer = null;
let source = null;
const track = [];  // {at, lat, lon}

function twoDigits(n) {
  return String(n).padStart(2, "0");
}

// As Posiview: "E  8.35446°", the value padded to two integer digits.
function decimalText(letter, value) {
  return letter + (value < 10 ? " " : "") + " " + value.toFixed(5) + "\u00b0";
}

// As Posiview: "E 08°21'16\"", truncated, never rounded.
function dmsText(letter, value) {
  const degrees = Math.trunc(value);
  const fraction = value - degrees;
  const minutes = Math.trunc(fraction * 60);
  const seconds = Math.trunc(fraction * 3600) % 60;
  return letter + " " + twoDigits(degrees) + "\u00b0" + twoDigits(minutes) + "'" +
      twoDigits(seconds) + '"';
}

function coordinateText(positive, negative, degrees) {
  const letter = degrees < 0 ? negative : positive;
  // The status line's five decimals, so both show the same place.
  const value = Number(Math.abs(degrees).toFixed(5));
  return showDecimal ? decimalText(letter, value) : dmsText(letter, value);
}

function hasFix(tpv) {
  return tpv && tpv.mode >= 2 && typeof tpv.lat === "number" && typeof tpv.lon === "number";
}

function showPosition() {
  if (!lastTpv) return;
  if (hasFix(lastTpv)) {
    view.east.textContent = coordinateText("E", "W", lastTpv.lon);
    view.north.textContent = coordinateText("N", "S", lastTpv.lat);
  } else {
    view.east.textContent = "No data";
    view.north.textContent = "";
  }
}

// Counted here, so it goes on while the beacon or the receiver is quiet.
function showAge() {
  clearTimeout(ageTimer);
  if (lastFixAt === null) return;
  const seconds = Math.round((Date.now() - lastFixAt) / 1000);
  view.age.textContent = seconds < 120 ? seconds + " s" : Math.round(seconds / 60) + " min";
  ageTimer = setTimeout(showAge, 1000);
}

function showState(text) {
  view.state.textContent = text;
  view.main.classList.toggle("stale", text !== "connected");
}

function showSky(sky) {
  const used = Math.max(0, Math.min(10, sky.uSat || 0));
  view.satbar.setAttribute("aria-valuenow", String(used));
  view.satbar.setAttribute("aria-valuetext", (sky.uSat || 0) + " satellites used");
  view.satbar.querySelectorAll("span").forEach((cell, i) => cell.classList.toggle("on", i < used));
  view.hdop.textContent = typeof sky.hdop === "number" ? String(sky.hdop) : "";
  const rows = (sky.satellites || []).map((s) => {
    const row = document.createElement("tr");
    const cells = [
      String(s.PRN),
      typeof s.el === "number" ? s.el + "\u00b0" : "",
      typeof s.az === "number" ? s.az + "\u00b0" : "",
      s.ss ? s.ss + " dB-Hz" : "",
      s.used ? "yes" : "no",
    ];
    for (const text of cells) {
      const cell = document.createElement("td");
      cell.textContent = text;
      row.appendChild(cell);
    }
    return row;
  });
  view.satellites.replaceChildren(...rows);
}

// 1, 2 or 5 times a power of ten, at most `limit`.
function roundLength(limit) {
  const power = Math.pow(10, Math.floor(Math.log10(limit)));
  for (const step of [5, 2, 1]) {
    if (step * power <= limit) return step * power;
  }
  return power;
}

function drawTrack() {
  const now = Date.now();
  while (track.length && now - track[0].at > TRACK_MS) track.shift();
  if (!track.length) return;
  const latest = track[track.length - 1];
  const metresPerDegreeLat = 111132;
  const metresPerDegreeLon = 111320 * Math.cos(latest.lat * Math.PI / 180);
  const offsets = track.map((p) => [
    (p.lon - latest.lon) * metresPerDegreeLon,
    (p.lat - latest.lat) * metresPerDegreeLat,
  ]);
  const reach = Math.max(5, ...offsets.map(([e, n]) => Math.max(Math.abs(e), Math.abs(n))));
  const scale = 90 / reach;  // units of the 200-unit plot per metre
  view.trackLine.setAttribute("points", offsets
      .map(([e, n]) => (100 + e * scale).toFixed(1) + "," + (100 - n * scale).toFixed(1))
      .join(" "));
  const bar = roundLength(reach);
  view.scaleBar.setAttribute("x2", (10 + bar * scale).toFixed(1));
  const barText = bar >= 1000 ? bar / 1000 + " km" : bar + " m";
  view.scaleText.textContent = barText;
  view.trackText.textContent = "Track of the last " + Math.round((now - track[0].at) / 60000) +
      " minutes: " + track.length + " fixes, up to " + Math.round(reach) +
      " m from the latest; scale bar " + barText;
}

function takeEpoch(event) {
  const [tpv, sky] = event.data.split("\n").map((line) => JSON.parse(line));
  lastTpv = tpv;
  if (hasFix(tpv)) {
    lastFixAt = Date.now();
    track.push({at: lastFixAt, lat: tpv.lat, lon: tpv.lon});
    drawTrack();
  }
  showPosition();
  view.speed.textContent = typeof tpv.speed === "number" ? String(Math.round(tpv.speed * 3.6))
                                                         : "";
  view.speedUnit.hidden = view.speed.textContent === "";
  view.utc.textContent = typeof tpv.time === "string"
      ? tpv.time.slice(11, 13) + tpv.time.slice(14, 16) + tpv.time.slice(17, 19) : "";
  if (sky) showSky(sky);
  showAge();
  showState(hasFix(tpv) ? "connected" : "no fix");
  armWatchdog();
}

function armWatchdog() {
  clearTimeout(watchdog);
  watchdog = setTimeout(() => {
    showState("timeout");
    showAge();
  }, SILENCE_MS);
}

function connect() {
  source = new EventSource("/events");
  source.addEventListener("open", () => {
    showState("connected");
    armWatchdog();
  });
  source.addEventListener("epoch", takeEpoch);
  source.addEventListener("error", () => {
    clearTimeout(watchdog);
    showState("beacon unreachable");
    // EventSource retries a dropped stream by itself, but gives up on an
    // answer that is not a stream (a busy beacon's 503): start again then.
    if (source.readyState === EventSource.CLOSED) setTimeout(connect, RECONNECT_MS);
  });
}

byId("position").addEventListener("click", () => {
  showDecimal = !showDecimal;
  showPosition();
});

connect();
