// The vlxi show page: draws what the show sends over the WebSocket and sends the commands of
// its buttons and of the keyboard. No state of its own beyond what was last received.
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

const $ = (id) => document.getElementById(id);
const show = { slots: [], rows: [] };
let socket = null;
let retry = 250;

function connect() {
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  socket = new WebSocket(scheme + "//" + location.host + "/ws");
  socket.onopen = () => { retry = 250; setLink("live", "on"); };
  socket.onmessage = (event) => update(JSON.parse(event.data));
  socket.onclose = () => {
    setLink("offline", "off");
    setTimeout(connect, retry);
    retry = Math.min(retry * 2, 4000);
  };
}

function setLink(text, state) {
  const link = $("link");
  link.textContent = text;
  link.className = "badge " + state;
}

function send(command) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(command);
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
  if ("tempo" in message)
    $("tempo").textContent = message.tempo ? (message.tempo / 100).toFixed(1) + " BPM" : "";
  if ("blackout" in message) {
    $("blackout").hidden = !message.blackout;
    document.body.classList.toggle("blackout", message.blackout);
  }
  if (message.dmx) {
    const [link, universe] = message.dmx;
    $("dmx").textContent = link === "off" ? "" :
      "DMX " + universe + (link === "connected" ? " connected" : " waiting");
  }
  if (message.rows) for (const [row, text, attributes] of message.rows) drawRow(row, text, attributes);
}

function lampElements(group) {
  const element = $(group);
  if (element.children.length === 0)
    for (let i = 0; i < 8; i++) element.appendChild(document.createElement("div")).className = "lamp";
  return element.children;
}

function drawLamps(left, right) {
  const lamps = $("lamps");
  lamps.dataset.left = left;
  lamps.dataset.right = right;
  [[lampElements("left-lamps"), left], [lampElements("right-lamps"), right]].forEach(([elements, byte]) => {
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

function fitScreen() {
  const screen = $("screen");
  const width = screen.parentElement.clientWidth;
  screen.style.fontSize = Math.max(4, Math.floor((width / 80 / 0.6) * 10) / 10) + "px";
}

// Buttons act on the press itself, not on release or click.
function onPress(element, action) {
  element.addEventListener("pointerdown", (event) => {
    if (event.button !== 0) return;
    event.preventDefault();
    action();  // first: the show hears of it before the button shows it
    element.classList.add("pressed");
    setTimeout(() => element.classList.remove("pressed"), 120);
  });
  element.addEventListener("contextmenu", (event) => event.preventDefault());
}

function button(parent, label, command, className) {
  const element = document.createElement("button");
  element.innerHTML = label;
  if (className) element.className = className;
  if (command) element.dataset.command = command;
  parent.appendChild(element);
  return element;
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
  for (let i = 1; i <= 9; i++) button($("rates"), String(i), "rate " + i);
  button($("rates"), "d", "rate 52");
  for (let i = 1; i <= 9; i++) button($("shares"), String(i), "random " + i);
  for (const [name, label] of keypadKeys) button($("keypad"), label, "key " + name);

  for (const element of document.querySelectorAll("[data-command]"))
    onPress(element, () => send(element.dataset.command));

  for (const tab of document.querySelectorAll("#tabs button"))
    onPress(tab, () => {
      document.body.dataset.tab = tab.dataset.tab;
      for (const other of document.querySelectorAll("#tabs button")) other.classList.toggle("on", other === tab);
      if (tab.dataset.tab === "keys") $("typing").focus();
      fitScreen();
    });
  document.body.dataset.tab = "play";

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
  for (let row = 1; row <= 25; row++) rowElement(row);
  fitScreen();
  window.addEventListener("resize", fitScreen);
  connect();
}

build();
