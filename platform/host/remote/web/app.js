// The vlxi show page: draws what the show sends over the WebSocket and sends the commands of
// its buttons and of the keyboard. No state of its own beyond what was last received.
//
// The show sends its clock in every update and at least twice a second when nothing changes, so
// a silent link is a dead one: after `silenceLimit` the page says it is lost, disables every
// control and connects again. Each command carries the show's clock as the page reckons it at the
// press, so one that reaches the show long after is dropped there instead of played.
//
// The page measures its link: a ping every second, which the show echoes at once with its clock.
// The round trip is on the badge, and the show's clock is reckoned from the quickest echo (the
// show read its clock about half a round trip before the echo came), so a press's age at the
// show is its time on the way there, not the whole round trip. The show answers every command as
// it takes it (played, dropped as late, refused): the page says "not played" for each one that
// did not play, and a phone vibrates for each, one way for played and another for not.
"use strict";

// The console's colours; its dark grey a little lighter on the page, for 4.5:1 on black.
const palette = [
  "#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500", "#aaaaaa",
  "#767676", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff", "#ffff55", "#ffffff",
];
const keypadKeys = [
  ["Esc", "Esc"], ["Tab", "Tab"], ["Up", "\u2191"], ["Backspace", "\u232b"],
  ["PgUp", "PgUp"], ["Left", "\u2190"], ["Down", "\u2193"], ["Right", "\u2192"],
  ["PgDn", "PgDn"], ["Home", "Home"], ["End", "End"], ["Enter", "Enter"],
  ["Ins", "Ins"], ["Del", "Del"], ["Space", "Space"], ["Alt+S", "Alt+S"],
];
// KeyboardEvent.key to the show's key names.
const keyNames = {
  Enter: "Enter", Escape: "Esc", Backspace: "Backspace", Tab: "Tab",
  ArrowUp: "Up", ArrowDown: "Down", ArrowLeft: "Left", ArrowRight: "Right",
  Home: "Home", End: "End", PageUp: "PgUp", PageDown: "PgDn", Insert: "Ins", Delete: "Del",
  F1: "F1", F2: "F2", F3: "F3", F4: "F4", F5: "F5", F6: "F6", F7: "F7", F8: "F8", F9: "F9",
  F10: "F10", " ": "Space",
};
// What the DMX connection's codes mean to the operator.
const dmxTexts = {
  "waiting": "waiting for olad",
  "no output port": "no output port",
  "connected": "sending",
};
const silenceLimit = 2000;   // ms without a word from the show: the link is lost
const refusalWindow = 2000;  // ms after a press within which a refusal the show counts is its own
const signShown = 3500;      // ms a sign of a press that did nothing stays
const connectLimit = 4000;   // ms for a new connection to open before it is tried again
const retryLimit = 1000;     // ms at most between tries: the page is live soon after the show is back
const zoomSteps = [1, 1.5, 2, 2.5, 3];
const lifetime = 1000;       // ms: the show drops a press older than this (webCommandLifetimeMs)
const slowTrip = 600;        // ms of round trip from which the badge warns, well before a press
                             // on its way that long (the whole trip one way) is dropped
const pingPeriod = 1000;     // ms between pings
const pingWord = "ping ";
const blackoutHold = 1000;   // ms after a press for blackout in which another press is a bounce
const asleepGap = 1500;      // ms the page's own timer stood still: the device slept, not the link
const signInAgainCode = 4401;  // the show's close code for a session it does not know
const buzz = { played: 25, notPlayed: [70, 60, 70, 60, 70] };

const $ = (id) => document.getElementById(id);
const show = { slots: [], selected: 0, active: 0, blackout: false, manual: false, random: false,
               rate: 0, share: 0, tempo: 0, beat: null, refused: null, link: null, heard: null };
let socket = null;
let retry = 250;
let heard = 0;          // performance.now() of the last message
let clockOffset = null; // page clock minus show clock, the smallest seen on this connection
let online = false;
let beating = false;    // the show sends its clock, so silence means a lost link
let wasOnline = false;
let refusablePress = -Infinity;  // performance.now() of the last press the show may refuse
let signTimer = null;
let pending = [];       // the presses sent on this connection that the show has not answered yet
let pings = new Map();  // ping number to performance.now() when it was sent
let pingNumber = 0;
let trip = null;        // the last round trip, ms
let quickest = Infinity;  // the quickest round trip on this connection, whose echo sets the clock
let echoOffset = null;  // page clock minus show clock, from the quickest echo
let lastWatch = performance.now();
let woke = -Infinity;   // when the page's timer last found it had slept
let blackoutPressed = -Infinity;  // performance.now() of this page's last press for blackout
// The console's zoom is kept where the browser keeps data for pages (not in every private mode).
const stored = { get: (key) => { try { return localStorage.getItem(key); } catch { return null; } },
                 set: (key, value) => { try { localStorage.setItem(key, value); } catch { /* kept for this visit */ } } };
let zoom = Number(stored.get("vlxi-zoom")) || 1;

function connect() {
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  const opening = new WebSocket(scheme + "//" + location.host + "/ws");
  socket = opening;
  clockOffset = null;
  echoOffset = null;
  quickest = Infinity;
  trip = null;
  pending = [];
  pings.clear();
  show.refused = null;  // a new connection's first update says how many so far
  const giveUp = setTimeout(() => { if (socket === opening && !online) abandon(); }, connectLimit);
  opening.onmessage = (event) => {
    if (socket !== opening) return;
    heard = performance.now();
    const message = JSON.parse(event.data);
    if (message.clock) {
      beating = true;
      const offset = heard - message.clock;
      if (clockOffset === null || offset < clockOffset) clockOffset = offset;
    }
    if (message.echo) noteEcho(message.echo[0], message.echo[1]);
    if (!online) { retry = 250; setOnline(true); ping(); }
    if (message.answers) noteAnswers(message.answers);
    update(message);
  };
  opening.onclose = (event) => {
    clearTimeout(giveUp);
    if (socket !== opening) return;
    socket = null;
    dropPending();
    // The show does not know this page's session (it started again, or the session ended): its
    // sign-in form, where the browser may offer the secret it keeps.
    if (event.code === signInAgainCode) { location.reload(); return; }
    if (event.reason) setOnline(false, "refused", event.reason);
    else setOnline(false, offlineState());
    setTimeout(connect, event.reason ? 4000 : retry);
    retry = Math.min(retry * 2, retryLimit);
  };
}

// Drops a connection that went silent (or never opened) without waiting for it to close: a
// stalled peer may leave it open for minutes.
function abandon() {
  const old = socket;
  socket = null;
  dropPending();
  if (old) {
    old.onmessage = old.onclose = null;
    old.close();
  }
  setOnline(false, offlineState());
  setTimeout(connect, retry);
  retry = Math.min(retry * 2, retryLimit);
}

// A device that slept stopped the page's timers too: the silence is the page's own, and the
// link gets its full time again from the wake (no "lost" flashing up while it answers).
function watchLink() {
  const now = performance.now();
  if (now - lastWatch > asleepGap) { woke = now; ping(); }
  lastWatch = now;
  if (!online && linkState === "waking" && now - woke > silenceLimit) setOnline(false, "lost");
  if (online && beating && now - Math.max(heard, woke) > silenceLimit) abandon();
}

function ping() {
  if (!socket || socket.readyState !== WebSocket.OPEN) return;
  pingNumber++;
  pings.set(pingNumber, performance.now());
  if (pings.size > 8) pings.delete(pings.keys().next().value);
  socket.send(pingWord + pingNumber);  // no command: the show only echoes it
}

// The round trip, and the show's clock reckoned from the quickest echo: the show read it about
// half a round trip before the echo came.
function noteEcho(number, showClock) {
  const sentAt = pings.get(number);
  if (sentAt === undefined) return;
  pings.delete(number);
  trip = heard - sentAt;
  if (trip <= quickest) {
    quickest = trip;
    echoOffset = (sentAt + heard) / 2 - showClock;
  }
  drawLink();
}

// The show's answers, one letter per command in the order they were sent.
function noteAnswers(answers) {
  for (const answer of answers) {
    const press = pending.shift();
    if (!press) break;
    if (answer === "p") {
      vibrate(buzz.played);
    } else if (answer === "w") {
      // The console waits where this cannot act: what its message line says, as the show's count
      // of refusals would tell.
      refusablePress = -Infinity;
      vibrate(buzz.notPlayed);
      showSign("Not now: the console is waiting (a prompt, a message, the editor or Alt+S)",
               (rowElement(24).dataset.text || "").trim());
    } else {
      vibrate(buzz.notPlayed);
      showSign("Not played: " + press.label,
               answer === "l" ? "it reached the show too late: the link is slow" + (trip === null ? "" : " (round trip " + tripText(trip) + ")")
                              : "the show did not take it");
    }
  }
}

// Presses the show never answered, on a link now gone: they did not play (a press that reaches
// the show later is dropped as late).
function dropPending() {
  if (pending.length) {
    vibrate(buzz.notPlayed);
    showSign("Not played: " + pending.map((press) => press.label).join(", "), "the link to the show was lost");
  }
  pending = [];
}

function vibrate(pattern) {
  try { if (navigator.vibrate) navigator.vibrate(pattern); } catch { /* not on this device */ }
}

function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

function tripText(ms) {
  return ms < 1000 ? Math.round(ms) + " ms" : (ms / 1000).toFixed(1) + " s";
}

// The badge: live, with the round trip; a warning from `slowTrip` on.
function drawLink() {
  if (!online) return;
  const slow = trip !== null && trip >= slowTrip;
  setText($("connection"), slow ? "slow" : "live");
  setText($("trip"), trip === null ? "" : tripText(trip));
  $("connection-badge").className = "badge " + (slow ? "slow" : "on");
  $("connection-badge").title = slow ? "Slow link to the show: a press may reach it too late to play" : "Connection to the show (round trip)";
}

const bannerTexts = {
  connecting: "Connecting to the show\u2026",
  lost: "Link to the show lost: nothing pressed here is played. Reconnecting\u2026",
};

// A link that ends as the device wakes (a phone's sleep ends its connections) is the device's
// doing: the page connects again quietly ("waking": controls off, no red banner) and calls the
// link lost only when the show has not answered within `silenceLimit` of the wake.
function offlineState() {
  if (!wasOnline) return "connecting";
  const now = performance.now();
  if (now - lastWatch > asleepGap) woke = now;
  return now - woke < silenceLimit ? "waking" : "lost";
}

let linkState = "connecting";
function setOnline(on, state, reason) {
  online = on;
  linkState = on ? "live" : state;
  if (on) wasOnline = true;
  setText($("connection"), on ? "live" : state);
  setText($("trip"), "");
  $("connection-badge").className = "badge " + (on ? "on" : state === "waking" ? "off waking" : "off");
  if (on) drawLink();
  document.body.classList.toggle("offline", !on);
  document.body.classList.toggle("waking", state === "waking");
  const banner = $("banner");
  banner.hidden = on || state === "waking";
  banner.textContent = on ? "" : reason ? reason + " (trying again\u2026)" : bannerTexts[state];
  for (const element of document.querySelectorAll("[data-command], [data-blackout], .lamp"))
    element.toggleAttribute("disabled", !on);
}

// What a command is called on the page.
function pressLabel(command) {
  const [word, number] = command.split(" ");
  const names = { slot: "slot " + number, tap: "TAP", blackout: number === "0" ? "undo blackout" : "Blackout",
                  key: "key " + command.slice(4), rate: "timer rate \u00d7" + number, random: "random share " + number,
                  lamp: "lamp " + number, halve: "\u00d72 tempo", double: "\u00bd tempo",
                  "delay/up": "Delay Up", "delay/down": "Delay Dn" };
  return names[word] || command;
}

// A command with the show's clock at the moment of the press, as the page reckons it.
function send(command) {
  if (!online || !socket || socket.readyState !== WebSocket.OPEN) return;
  const offset = echoOffset !== null ? echoOffset : clockOffset;
  const stamp = offset === null || !beating ? "" : "@" + Math.max(0, Math.round(performance.now() - offset)) + " ";
  socket.send(stamp + command);
  pending.push({ label: pressLabel(command), at: performance.now() });
  // Blackout, tap and keys act wherever the console waits; the rest only in its main loop.
  if (!/^(tap|blackout|key )/.test(command)) refusablePress = performance.now();
}

// For a few seconds near the controls: why a press did nothing, and what the console says.
function showSign(text, why) {
  const sign = $("sign");
  sign.querySelector(".text").textContent = text;
  sign.querySelector(".why").textContent = why || "";
  sign.hidden = false;
  clearTimeout(signTimer);
  signTimer = setTimeout(() => { sign.hidden = true; }, signShown);
}

// The show refused a command as its console waited (a prompt, a message, the editor or Alt+S):
// when this page pressed one just before, the operator is told that it did nothing, with the
// console's message line, which says what it waits for.
function noteRefused(count) {
  const rose = show.refused !== null && count > show.refused;
  show.refused = count;
  if (!rose || performance.now() - refusablePress > refusalWindow) return;
  refusablePress = -Infinity;
  vibrate(buzz.notPlayed);
  showSign("Not now: the console is waiting (a prompt, a message, the editor or Alt+S)",
           (rowElement(24).dataset.text || "").trim());
}

function update(message) {
  if (message.lamps) drawLamps(message.lamps[0], message.lamps[1]);
  if (message.slots) show.slots = message.slots;
  if ("selected" in message) show.selected = message.selected;
  if (message.active) {
    show.active = message.active[0];
    $("active").textContent = message.active[0] ? message.active[0] + " " + message.active[1] : "-";
  }
  if (message.slots || "selected" in message || message.active) drawSlots();
  if ("stepUs" in message) $("step").textContent = (message.stepUs / 1000).toFixed(1) + " ms";
  if ("tempo" in message) show.tempo = message.tempo;
  if ("rate" in message) show.rate = message.rate;
  if ("share" in message) show.share = message.share;
  if ("mode" in message) {
    show.manual = message.mode === "manual";
    show.random = message.mode === "random";
    document.body.classList.toggle("manual", show.manual);
    // Lamps are controls only in manual mode: only then are they Tab stops.
    for (const lamp of document.querySelectorAll(".lamp")) {
      lamp.setAttribute("aria-label", "Lamp " + lamp.dataset.lamp + (show.manual ? ": touch to switch" : ""));
      lamp.tabIndex = show.manual ? 0 : -1;
    }
  }
  if (message.link) show.link = message.link;
  if (message.listen) show.heard = message.listen;
  if ("rate" in message || "share" in message || "mode" in message || "tempo" in message ||
      message.link || message.listen) drawRates();
  if ("blackout" in message) drawBlackout(message.blackout);
  if ("refused" in message) noteRefused(message.refused);
  if ("beat" in message) {
    if (show.beat !== null && message.beat !== show.beat) flashBeat();
    show.beat = message.beat;
  }
  if (message.dmx) {
    const [state, universe] = message.dmx;
    $("dmx").textContent = state === "off" ? "" : "DMX " + universe + " " + (dmxTexts[state] || state);
    $("dmx").dataset.state = state;
  }
  if (message.link) {
    const [on, peers, , lost] = message.link;
    // The session's tempo is the tempo shown beside it (drawRates): here only the peers, short
    // enough for a phone's width beside the tempo.
    $("session").textContent = !on ? "" : "Link, " +
      (lost ? "last peer left" : peers + (peers === 1 ? " peer" : " peers"));
  }
  if (message.listen) {
    // The heard beat: its state, tempo, confidence, bars left, and the input's level.
    const [state, tempo, sure, bars, level, clipping] = message.listen;
    const bpm = (tempo / 100).toFixed(1) + " BPM";
    $("listen").textContent = state === "off" ? "" :
      state === "locked" ? "heard " + bpm + ", " + sure + "% sure" :
      state === "holding" ? "heard " + bpm + " held, " + bars + (bars === 1 ? " bar" : " bars") + " left" :
      state === "lost" ? "heard beat lost, tempo kept" : "listening, " + state;
    if (clipping && state !== "off") $("listen").textContent += ", clipping";
    $("listen").dataset.state = state;
    $("level").hidden = state === "off";
    $("level").value = level;
    $("level").title = "Input level " + level + " dB";
  }
  if (message.rows) for (const [row, text, attributes] of message.rows) drawRow(row, text, attributes);
}

function drawBlackout(on) {
  show.blackout = on;
  document.body.classList.toggle("blackout", on);
  const button = $("blackout-button");
  button.setAttribute("aria-pressed", String(on));
  button.querySelector(".state").textContent = on ? "BLACKOUT" : "Blackout";
  button.querySelector(".hint").textContent = on ? "ON" : "off";
}

// What leads the steps: a Link session with a tempo (before a peer came it has none and the
// timer plays on), or the heard beat while it is locked or held; null while the timer or a
// tapped tempo plays.
function leader() {
  if (show.link && show.link[0] && show.link[2]) return { tempo: show.link[2], what: "Link session's tempo" };
  if (show.heard && (show.heard[0] === "locked" || show.heard[0] === "holding"))
    return { tempo: show.heard[1], what: "Heard tempo" };
  return null;
}

// The page shows what plays: the tempo of whatever leads the steps (Link's, the heard beat's or a
// tapped one), and the timer rate only while it plays (a tempo replaces it); the random share
// always.
function drawRates() {
  const leads = leader();
  const tempo = leads ? leads.tempo : show.tempo;
  $("tempo").textContent = tempo ? (tempo / 100).toFixed(1) + " BPM" : "";
  $("tempo").title = leads ? leads.what : "Tapped tempo";
  const timerPlays = !tempo && !leads;
  $("rate").textContent = !timerPlays || !show.rate ? "" : "\u00d7" + show.rate;
  $("share").textContent = show.random ? "random " + show.share + "/10" : "";
  for (const button of $("rates").children)
    button.classList.toggle("on", timerPlays && button.dataset.command === "rate " + show.rate);
  for (const button of $("shares").children)
    button.classList.toggle("on", button.dataset.command === "random " + show.share);
}

function flashBeat() {
  const beat = $("beat");
  beat.classList.remove("flash");
  void beat.offsetWidth;  // starts the animation again
  beat.classList.add("flash");
}

function lampElements(group, first) {
  const element = $(group);
  if (element.children.length === 0)
    for (let i = 0; i < 8; i++) {
      const lamp = element.appendChild(document.createElement("button"));
      lamp.className = "lamp";
      lamp.dataset.lamp = first + i;
      lamp.setAttribute("aria-label", "Lamp " + (first + i));
      lamp.setAttribute("aria-pressed", "false");
      lamp.tabIndex = -1;
      lamp.disabled = !online;
    }
  return element.children;
}

function drawLamps(left, right) {
  const lamps = $("lamps");
  lamps.dataset.left = left;
  lamps.dataset.right = right;
  [[lampElements("left-lamps", 1), left], [lampElements("right-lamps", 9), right]].forEach(([elements, byte]) => {
    for (let i = 0; i < 8; i++) {
      const lit = ((byte >> i) & 1) === 1;
      if (elements[i].classList.contains("on") === lit) continue;
      elements[i].classList.toggle("on", lit);
      elements[i].setAttribute("aria-pressed", String(lit));
    }
  });
}

function drawSlots() {
  const buttons = $("slots").children;
  for (let i = 0; i < 20; i++) {
    const name = (show.slots[i] || "").trim();
    const button = buttons[i];
    button.querySelector(".name").textContent = name || "\u2014";
    button.classList.toggle("empty", !name);
    button.classList.toggle("active", show.active === i + 1);
    button.classList.toggle("selected", show.selected === i + 1);
  }
}

function rowElement(row) {
  const screen = $("screen");
  while (screen.children.length < 25) screen.appendChild(document.createElement("div")).className = "row";
  return screen.children[row - 1];
}

function drawRow(row, text, attributes) {
  const element = rowElement(row);
  const glyphs = Array.from(text);
  element.textContent = "";
  let start = 0;
  while (start < glyphs.length) {
    const attribute = attributes.substr(start * 2, 2);
    let end = start + 1;
    while (end < glyphs.length && attributes.substr(end * 2, 2) === attribute) end++;
    const span = document.createElement("span");
    const value = parseInt(attribute, 16);
    span.style.color = palette[value & 15];
    if (value >> 4) span.style.backgroundColor = palette[(value >> 4) & 7];
    span.textContent = glyphs.slice(start, end).join("");
    element.appendChild(span);
    start = end;
  }
  element.dataset.text = text;
  nameFunctionKey(glyphs.slice(15, 32).join(""));
}

// F1 to F10 go by the names the console's help panel gives them (columns 16 to 32: "F1   Both Up").
function nameFunctionKey(helpText) {
  const named = /^F(10|[1-9]) +(\S.*?) *$/.exec(helpText);
  if (!named) return;
  const button = document.querySelector('#fkeys [data-command="key F' + named[1] + '"] .name');
  if (button) button.textContent = named[2];
}

// The console fills its panel's width at zoom 1; larger zooms scroll within the panel.
function fitScreen() {
  const width = $("viewport").clientWidth;
  if (!width) return;
  const fit = Math.floor((width / 80 / 0.602) * 10) / 10;
  $("screen").style.fontSize = Math.max(4, Math.floor(fit * zoom * 10) / 10) + "px";
  $("zoom-level").textContent = zoom === 1 ? "fit" : Math.round(zoom * 100) + "%";
  $("zoom-out").disabled = zoom <= zoomSteps[0];
  $("zoom-in").disabled = zoom >= zoomSteps[zoomSteps.length - 1];
}

function zoomBy(step) {
  const at = Math.max(0, zoomSteps.indexOf(zoom));
  zoom = zoomSteps[Math.min(zoomSteps.length - 1, Math.max(0, at + step))];
  stored.set("vlxi-zoom", String(zoom));
  fitScreen();
}

// TAP acts the moment it is touched: its timing is the point. Every other control acts on a
// deliberate press (a click: the finger lifted where it came down), so a scroll or a drag that
// starts on it does nothing.
function onTouchDown(element, action) {
  const down = () => {
    if (element.disabled) return;
    action();  // first: the show hears of it before the button shows it
    element.classList.add("pressed");
    setTimeout(() => element.classList.remove("pressed"), 120);
  };
  // A finger: touchstart, which comes even where the browser gives no pointerdown (a touch that
  // stops a scroll still flinging elsewhere on the page).
  element.addEventListener("touchstart", (event) => {
    event.preventDefault();
    for (let i = 0; i < event.changedTouches.length; i++) down();
  }, { passive: false });
  element.addEventListener("pointerdown", (event) => {
    if (event.pointerType === "touch" || event.button !== 0) return;
    event.preventDefault();
    down();
  });
  element.addEventListener("click", (event) => event.preventDefault());
  // A keyboard: Space or Enter on the focused control acts as the touch does, at the key's press.
  element.addEventListener("keydown", (event) => {
    if (event.key !== " " && event.key !== "Enter") return;
    event.preventDefault();
    if (!event.repeat) down();
  });
}

function onPress(element, action) {
  element.addEventListener("click", (event) => {
    if (element.disabled) return;
    action(event);
  });
}

function button(parent, label, command, className) {
  const element = document.createElement("button");
  element.innerHTML = label;
  if (className) element.className = className;
  if (command) element.dataset.command = command;
  parent.appendChild(element);
  return element;
}

function showTab(name) {
  document.body.dataset.tab = name;
  for (const other of document.querySelectorAll("#tabs button")) {
    other.classList.toggle("on", other.dataset.tab === name);
    other.setAttribute("aria-selected", String(other.dataset.tab === name));
  }
  fitScreen();
}

// The browser's Back (a sideways swipe on some phones, the phone's back button) would leave the
// show: an entry of the page's own takes it, put back at the next touch after one was used. A
// browser skips entries made without a touch, so it is made at a touch.
let backGuarded = false;
function guardBack() {
  if (backGuarded) return;
  backGuarded = true;
  if (!history.state || !history.state.vlxiGuard) history.pushState({ vlxiGuard: true }, "");
}

// Blackout says what it wants, on or off, from what the page shows: a press that is sent twice, or
// after another page's, never turns it back. A second press soon after this page's press for
// blackout is a finger's bounce or a nervous double tap: it never undoes the blackout.
function pressBlackout() {
  const now = performance.now();
  if (now - blackoutPressed < blackoutHold) {
    if (show.blackout) showSign("Blackout holds", "press again after a second to undo it");
    return;
  }
  if (show.blackout) {
    send("blackout 0");
  } else {
    blackoutPressed = now;
    send("blackout 1");
  }
}

// Keeps the screen on while the page shows, where the browser allows it (on loopback and
// secure pages); elsewhere the device's own screen timeout applies.
let wakeLock = null;
async function keepAwake() {
  if (!("wakeLock" in navigator) || document.visibilityState !== "visible" || wakeLock) return;
  try {
    wakeLock = await navigator.wakeLock.request("screen");
    document.body.dataset.awake = "yes";
    wakeLock.addEventListener("release", () => { wakeLock = null; document.body.dataset.awake = "no"; });
  } catch {
    document.body.dataset.awake = "no";
  }
}

function build() {
  const slots = $("slots");
  for (let i = 1; i <= 20; i++) {
    const slot = button(slots, "", "slot " + i, "slot");
    slot.innerHTML = '<span class="number">' + i + '</span><span class="name">\u2014</span>';
    slot.dataset.slot = i;
  }
  for (let i = 1; i <= 10; i++)
    button($("fkeys"), '<span class="key">F' + i + '</span> <span class="name"></span>', "key F" + i);
  for (let i = 1; i <= 9; i++) button($("rates"), "\u00d7" + i, "rate " + i);
  button($("rates"), "\u00d752", "rate 52");
  for (let i = 1; i <= 9; i++) button($("shares"), String(i), "random " + i);
  for (const [name, label] of keypadKeys) button($("keypad"), label, "key " + name);

  for (const element of document.querySelectorAll("[data-command]")) {
    if (element.id === "tap") onTouchDown(element, () => { send("tap"); flashBeat(); });
    else if (!element.dataset.slot) onPress(element, () => send(element.dataset.command));
  }
  // An empty slot is not sent: at the console it would hold a message until a key is pressed
  // there, and every remote command would be refused meanwhile.
  for (const slot of $("slots").children)
    onPress(slot, () => {
      if ((show.slots[slot.dataset.slot - 1] || "").trim()) send(slot.dataset.command);
      else showSign("Slot " + slot.dataset.slot + " is empty: nothing to play");
    });
  onPress($("blackout-button"), pressBlackout);
  // In manual mode the lamps on the page switch as the lamp keys do.
  lampElements("left-lamps", 1);
  lampElements("right-lamps", 9);
  for (const lamp of document.querySelectorAll(".lamp"))
    onPress(lamp, () => { if (show.manual) send("lamp " + lamp.dataset.lamp); });

  for (const tab of document.querySelectorAll("#tabs button"))
    onPress(tab, (event) => {
      showTab(tab.dataset.tab);
      // A mouse means a real keyboard: the field may take it. A touch leaves the on-screen
      // keyboard closed until the field itself is touched.
      if (tab.dataset.tab === "keys" && event.pointerType === "mouse") $("typing").focus();
    });
  onPress($("zoom-in"), () => zoomBy(1));
  onPress($("zoom-out"), () => zoomBy(-1));
  if (!zoomSteps.includes(zoom)) zoom = 1;

  // Keyboard mode: what is typed in the field goes to the show, key by key, as the remotes'
  // vocabulary names the keys (the show refuses what a remote may not do, such as Alt+Q).
  const typing = $("typing");
  typing.addEventListener("keydown", (event) => {
    if (event.isComposing || event.key === "Unidentified" || event.key === "Process") return;
    // Tab moves on to the next control, as everywhere (the keypad's Tab sends the show one).
    if (event.key === "Tab") return;
    const name = keyNames[event.key] || (event.key.length === 1 ? event.key : null);
    if (!name) return;
    event.preventDefault();
    send("key " + (event.altKey && event.key.length === 1 ? "Alt+" + event.key.toUpperCase() : name));
  });
  // Soft keyboards that give no key codes still give the text.
  typing.addEventListener("input", () => {
    for (const character of Array.from(typing.value)) send("key " + (character === " " ? "Space" : character));
    typing.value = "";
  });

  drawSlots();
  drawBlackout(false);
  for (let row = 1; row <= 25; row++) rowElement(row);
  setOnline(false, "connecting");
  fitScreen();
  window.addEventListener("resize", fitScreen);
  setInterval(watchLink, 250);
  setInterval(ping, pingPeriod);
  document.addEventListener("visibilitychange", () => {
    keepAwake();
    if (document.visibilityState === "visible") { woke = performance.now(); ping(); }
  });
  // The frame is fixed: no pinch (the console has its own zoom), no Back by a swipe.
  for (const type of ["click", "touchend", "keydown"]) document.addEventListener(type, guardBack, true);
  window.addEventListener("popstate", () => { backGuarded = false; });
  document.addEventListener("gesturestart", (event) => event.preventDefault());
  keepAwake();
  connect();
}

build();
