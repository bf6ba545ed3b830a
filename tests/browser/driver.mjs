// A browser for the tests of the show page: the system's Chromium, headless, driven through
// puppeteer-core, taking one JSON command per line on standard input and answering each with
// one JSON line on standard output ({"ok": true, "value": ...} or {"ok": false, "error": ...}).
//
// The test that starts it keeps the program's terminal read while it waits for an answer, so
// the page and the console can be looked at side by side.
//
//   {"op": "open", "page": "a", "url": "...", "width": 390, "height": 844, "touch": true}
//   {"op": "eval", "page": "a", "js": "expression"}            the expression's value
//   {"op": "waitFor", "page": "a", "js": "expression", "timeoutMs": 10000}
//   {"op": "tap", "page": "a", "selector": "css", "times": 1, "intervalMs": 0}
//                                  touches the element's centre; value: when each touch began
//   {"op": "swipe", "page": "a", "selector": "css", "dx": 0, "dy": -120}
//                                  a finger put on the element's centre, moved by dx, dy, lifted
//   {"op": "drag", "page": "a", "x": 2, "y": 400, "dx": 250, "dy": 0}
//                                  a finger put down at a point of the screen, moved, lifted
//   {"op": "pinch", "page": "a", "selector": "css", "spread": 120}
//                                  two fingers on the element's centre moved apart, lifted
//   {"op": "press", "page": "a", "key": "Tab"}                 a key of a real keyboard
//   {"op": "freeze", "page": "a", "ms": 3000}   the page frozen (as a phone's sleep freezes it), then woken
//   {"op": "touchStart", "page": "a", "selector": "css"}       a finger put down and left there
//   {"op": "touchEnd", "page": "a"}                            and lifted
//   {"op": "installability", "page": "a"}   why the browser would not install the page ("" if it would)
//   {"op": "type", "page": "a", "selector": "css", "text": "..."}
//   {"op": "click", "page": "a", "selector": "css"}            and waits for the navigation
//   {"op": "screenshot", "page": "a", "path": "out.png"}
//   {"op": "close", "page": "a"}
//   {"op": "quit"}
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import puppeteer from "puppeteer-core";

function chromiumOnPath() {
  for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
    } catch {
      // not this one
    }
  }
  throw new Error("no chromium on PATH (scripts/install-deps.sh installs it)");
}

const profile = mkdtempSync(join(tmpdir(), "vlxi-chromium-"));
const args = [
  "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
  "--disable-dev-shm-usage",
];
if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
// A test's own flags, as the one certificate it trusts.
if (process.env.VLXI_CHROMIUM_FLAGS) args.push(...process.env.VLXI_CHROMIUM_FLAGS.split(" "));
const browser = await puppeteer.launch({
  executablePath: chromiumOnPath(),
  headless: true,
  userDataDir: profile,
  args,
});
const pages = new Map();

function pageNamed(name) {
  const page = pages.get(name);
  if (!page) throw new Error(`no page ${name}`);
  return page;
}

async function centreOf(page, selector, scroll = true) {
  const element = await page.waitForSelector(selector, { visible: true, timeout: 10000 });
  if (scroll) await element.scrollIntoView();
  const box = await element.boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function run(command) {
  switch (command.op) {
    case "open": {
      const context = command.fresh ? await browser.createBrowserContext() : browser.defaultBrowserContext();
      const page = await context.newPage();
      await page.setViewport({
        width: command.width ?? 390, height: command.height ?? 844,
        deviceScaleFactor: command.scale ?? 1, isMobile: !!command.touch, hasTouch: !!command.touch,
      });
      page.on("pageerror", (error) => process.stderr.write(`page error: ${error.message}\n`));
      const response = await page.goto(command.url, { waitUntil: "load" });
      pages.set(command.page, page);
      return response ? response.status() : 0;
    }
    case "eval":
      return await pageNamed(command.page).evaluate(command.js);
    case "waitFor":
      await pageNamed(command.page).waitForFunction(command.js, {
        timeout: command.timeoutMs ?? 10000, polling: "mutation",
      });
      return true;
    case "tap": {
      const page = pageNamed(command.page);
      await page.bringToFront();
      const { x, y } = await centreOf(page, command.selector);
      const times = [];
      const start = Date.now();
      for (let i = 0; i < (command.times ?? 1); i++) {
        const due = start + i * (command.intervalMs ?? 0);
        const wait = due - Date.now();
        if (wait > 0) await sleep(wait);
        times.push(Date.now());
        await page.touchscreen.tap(x, y);
      }
      return times;
    }
    case "swipe": {
      const page = pageNamed(command.page);
      await page.bringToFront();
      const { x, y } = await centreOf(page, command.selector, false);
      const steps = 8;
      await page.touchscreen.touchStart(x, y);
      for (let i = 1; i <= steps; i++) {
        await sleep(16);
        await page.touchscreen.touchMove(x + (command.dx ?? 0) * i / steps, y + (command.dy ?? 0) * i / steps);
      }
      await page.touchscreen.touchEnd();
      return true;
    }
    case "drag": {
      const page = pageNamed(command.page);
      await page.bringToFront();
      const steps = 8;
      await page.touchscreen.touchStart(command.x, command.y);
      for (let i = 1; i <= steps; i++) {
        await sleep(16);
        await page.touchscreen.touchMove(command.x + command.dx * i / steps, command.y + command.dy * i / steps);
      }
      await page.touchscreen.touchEnd();
      return true;
    }
    case "pinch": {
      const page = pageNamed(command.page);
      await page.bringToFront();
      const { x, y } = await centreOf(page, command.selector, false);
      const half = command.spread / 2;
      const a = await page.touchscreen.touchStart(x - 10, y);
      const b = await page.touchscreen.touchStart(x + 10, y);
      for (let i = 1; i <= 8; i++) {
        await sleep(16);
        await a.move(x - 10 - half * i / 8, y - half * i / 16);
        await b.move(x + 10 + half * i / 8, y + half * i / 16);
      }
      await a.end();
      await b.end();
      return true;
    }
    case "press": {
      const page = pageNamed(command.page);
      await page.bringToFront();
      await page.keyboard.press(command.key);
      return true;
    }
    case "freeze": {
      const client = await pageNamed(command.page).createCDPSession();
      await client.send("Page.setWebLifecycleState", { state: "frozen" });
      await sleep(command.ms);
      await client.send("Page.setWebLifecycleState", { state: "active" });
      await client.detach();
      return true;
    }
    case "touchStart": {
      const page = pageNamed(command.page);
      await page.bringToFront();
      const { x, y } = await centreOf(page, command.selector, false);
      await page.touchscreen.touchStart(x, y);
      return true;
    }
    case "touchEnd":
      await pageNamed(command.page).touchscreen.touchEnd();
      return true;
    case "installability": {
      const client = await pageNamed(command.page).createCDPSession();
      const { installabilityErrors } = await client.send("Page.getInstallabilityErrors");
      await client.detach();
      return installabilityErrors.map((e) => e.errorId).join(" ");
    }
    case "type": {
      const page = pageNamed(command.page);
      await page.bringToFront();
      await page.type(command.selector, command.text);
      return true;
    }
    case "click": {
      const page = pageNamed(command.page);
      await page.bringToFront();
      const [response] = await Promise.all([
        page.waitForNavigation({ waitUntil: "load" }),
        page.click(command.selector),
      ]);
      return response ? response.status() : 0;
    }
    case "screenshot":
      await pageNamed(command.page).bringToFront();
      await pageNamed(command.page).screenshot({ path: command.path });
      return command.path;
    case "close":
      await pageNamed(command.page).close();
      pages.delete(command.page);
      return true;
    default:
      throw new Error(`unknown op ${command.op}`);
  }
}

async function quit() {
  await browser.close().catch(() => {});
  rmSync(profile, { recursive: true, force: true });
}

const lines = createInterface({ input: process.stdin });
process.stdout.write(JSON.stringify({ ok: true, value: "ready" }) + "\n");
for await (const line of lines) {
  if (!line.trim()) continue;
  let command;
  try {
    command = JSON.parse(line);
  } catch (error) {
    process.stdout.write(JSON.stringify({ ok: false, error: `not JSON: ${error.message}` }) + "\n");
    continue;
  }
  if (command.op === "quit") break;
  try {
    const value = await run(command);
    process.stdout.write(JSON.stringify({ ok: true, value: value ?? null }) + "\n");
  } catch (error) {
    process.stdout.write(JSON.stringify({ ok: false, error: String(error && error.message || error) }) + "\n");
  }
}
await quit();
process.exit(0);
