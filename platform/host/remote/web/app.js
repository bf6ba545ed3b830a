// The vlxi show page: draws what the show sends over the WebSocket and sends the commands of
// its buttons and of the keyboard. No state of its own beyond what was last received.
//
// The show sends its clock in every update and at least twice a second when nothing changes, so
// a silent link is a dead one: after `silenceLimit` the page says it is lost, disables every
// control and connects again. Each command carries the show's clock as the page reckons it at the
// press, so one that reaches the show long after is dropped there instead of played.
"use strict";

const palette = [
  "#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500", "#aaaaaa",
  "#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff", "#ffff55", "#ffffff",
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

const $ = (id) => document.getElementById(id);
const show = { slots: [], selected: 0, active: 0, blackout: false, manual: false, random: false,
               rate: 0, share: 0, tempo: 0, beat: null, refused: null };
let socket = null;
let retry = 250;
let heard = 0;          // performance.now() of the last message
let clockOffset = null; // page clock minus show clock, the smallest seen on this connection
let online = false;
let beating = false;    // the show sends its clock, so silence means a lost link
let wasOnline = false;
let refusablePress = -Infinity;  // performance.now() of the last press the show may refuse
let signTimer = null;
// The console's zoom is kept where the browser keeps data for pages (not in every private mode).
const stored = { get: (key) => { try { return localStorage.getItem(key); } catch { return null; } },
                 set: (key, value) => { try { localStorage.setItem(key, value); } catch { /* kept for this visit */ } } };
let zoom = Number(stored.get("vlxi-zoom")) || 1;

function connect() {
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  const opening = new WebSocket(scheme + "//" + location.host + "/ws");
  socket = opening;
  clockOffset = null;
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
    if (!online) { retry = 250; setOnline(true); }
    update(message);
  };
  opening.onclose = (event) => {
    clearTimeout(giveUp);
    if (socket !== opening) return;
    socket = null;
    if (event.reason) setOnline(false, "refused", event.reason);
    else setOnline(false, wasOnline ? "lost" : "connecting");
    setTimeout(connect, event.reason ? 4000 : retry);
    retry = Math.min(retry * 2, retryLimit);
  };
}

// Drops a connection that went silent (or never opened) without waiting for it to close: a
// stalled peer may leave it open for minutes.
function abandon() {
  const old = socket;
  socket = null;
  if (old) {
    old.onmessage = old.onclose = null;
    old.close();
  }
  setOnline(false, wasOnline ? "lost" : "connecting");
  setTimeout(connect, retry);
  retry = Math.min(retry * 2, retryLimit);
}

function watchLink() {
  if (online && beating && performance.now() - heard > silenceLimit) abandon();
}

const bannerTexts = {
  connecting: "Connecting to the show\u2026",
  lost: "Link to the show lost: nothing pressed here is played. Reconnecting\u2026",
};

function setOnline(on, state, reason) {
  online = on;
  if (on) wasOnline = true;
  const connection = $("connection");
  connection.textContent = on ? "live" : state;
  connection.className = "badge " + (on ? "on" : "off");
  document.body.classList.toggle("offline", !on);
  const banner = $("banner");
  banner.hidden = on;
  banner.textContent = on ? "" : reason ? reason + " (trying again\u2026)" : bannerTexts[state];
  for (const element of document.querySelectorAll("[data-command], [data-blackout], .lamp"))
    element.toggleAttribute("disabled", !on);
}

// A command with the show's clock at the moment of the press, as the page reckons it.
function send(command) {
  if (!online || !socket || socket.readyState !== WebSocket.OPEN) return;
  const stamp = clockOffset === null || !beating ? "" : "@" + Math.max(0, Math.round(performance.now() - clockOffset)) + " ";
  socket.send(stamp + command);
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
  if ("tempo" in message) {
    show.tempo = message.tempo;
    $("tempo").textContent = message.tempo ? (message.tempo / 100).toFixed(1) + " BPM" : "";
  }
  if ("rate" in message) show.rate = message.rate;
  if ("share" in message) show.share = message.share;
  if ("mode" in message) {
    show.manual = message.mode === "manual";
    show.random = message.mode === "random";
    document.body.classList.toggle("manual", show.manual);
    for (const lamp of document.querySelectorAll(".lamp"))
      lamp.setAttribute("aria-label", "Lamp " + lamp.dataset.lamp + (show.manual ? ": touch to switch" : ""));
  }
  if ("rate" in message || "share" in message || "mode" in message || "tempo" in message) drawRates();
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
    const [on, peers, tempo, lost] = message.link;
    // Before a peer came there is no session tempo: only the peers (none) are told.
    $("session").textContent = !on ? "" : "Link " +
      (tempo ? (tempo / 100).toFixed(1) + " BPM, " : "") +
      (lost ? "last peer left, tempo kept" : peers + (peers === 1 ? " peer" : " peers"));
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

// The timer rate is marked while it plays (a tapped tempo replaces it), the random share always.
function drawRates() {
  $("rate").textContent = show.tempo || !show.rate ? "" : "\u00d7" + show.rate;
  $("share").textContent = show.random ? "random " + show.share + "/10" : "";
  for (const button of $("rates").children)
    button.classList.toggle("on", !show.tempo && button.dataset.command === "rate " + show.rate);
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
      lamp.disabled = !online;
    }
  return element.children;
}

function drawLamps(left, right) {
  const lamps = $("lamps");
  lamps.dataset.left = left;
  lamps.dataset.right = right;
  [[lampElements("left-lamps", 1), left], [lampElements("right-lamps", 9), right]].forEach(([elements, byte]) => {
    for (let i = 0; i < 8; i++) elements[i].classList.toggle("on", ((byte >> i) & 1) === 1);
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
  for (const other of document.querySelectorAll("#tabs button")) other.classList.toggle("on", other.dataset.tab === name);
  fitScreen();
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
  // Blackout says what it wants, on or off, from what the page shows: a press that is sent
  // twice, or after another page's, never turns it back.
  onPress($("blackout-button"), () => send("blackout " + (show.blackout ? 0 : 1)));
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
  document.addEventListener("visibilitychange", keepAwake);
  keepAwake();
  connect();
}

build();
