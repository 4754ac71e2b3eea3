// The Scanner, Overlay and Results pages in Debian's Chromium with a stub bridge that plays the core's
// events: boxes where the groups say, text that fits, boxes kept across updates, the drag region
// marking, and the rectangle a mouse drag on the overlay sends.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { builtFrontEnd, launchBrowser, screenshotPath, serve, settled, stubBridge } from "./harness.mjs";

const SETTINGS = {
  target_language: "de", source_language: "general", continuous_mode: true, dual_window: false,
  scanner_locked: false, scanner_hidden: false, emit_image: true, translation_provider: "google",
  translation_context: "", subtitle_mode: false,
};
const TITLEBAR = 34;

const GROUPS = [
  { id: 1, x: 10, y: 12, w: 140, h: 60, text: "Guten Morgen", translated_text: "Good morning", word_indices: [0, 1] },
  { id: 2, x: 260, y: 20, w: 120, h: 90, text: "Ein langer Satz",
    translated_text: "A rather long sentence that has to wrap over several lines in its box", word_indices: [2] },
  { id: 3, x: 30, y: 140, w: 60, h: 22, text: "Ausgang", translated_text: null, word_indices: [3] },
  { id: 4, x: 120, y: 150, w: 300, h: 90, text: "Hi", translated_text: "Hi", word_indices: [4] },
  { id: 5, x: 400, y: 130, w: 40, h: 10, text: "x", translated_text: "Unbreakablewordthatcannotfitanywhere", word_indices: [5] },
];

let server;
let browser;
before(async () => {
  server = await serve(builtFrontEnd());
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

/** A window of the given page: its own context (storage, bridge), viewport and settings. */
async function openWindow(hash, { width = 480, height = 300, settings = SETTINGS, label = "Scanner", scale = 1 } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, deviceScaleFactor: scale, locale: "en-US" });
  await context.addInitScript({
    content: `(${stubBridge})(${JSON.stringify(settings)}, ${JSON.stringify({ "shell:window.current": label })})`,
  });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${server.origin}/index.html${hash}`);
  await page.waitForSelector("[data-page]");
  return { context, page, errors };
}

const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__emit(e, p), [event, payload]);
const calls = (page, cmd) => page.evaluate((c) => window.__calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
const waitForListeners = (page, count) =>
  page.waitForFunction((n) => window.__calls.filter((c) => c.cmd === "shell:event.listen").length >= n, count);

/** Every box: its page rectangle, text, font size, colours and whether its text overflows. */
function boxes(page) {
  return page.$$eval(".translation-box", (elements) =>
    elements.map((box) => {
      const r = box.getBoundingClientRect();
      const outer = box.querySelector(".autofit");
      const inner = box.querySelector(".autofit-text");
      return {
        x: r.left, y: r.top, w: r.width, h: r.height,
        text: inner.textContent,
        size: parseFloat(getComputedStyle(inner).fontSize),
        color: getComputedStyle(inner).color,
        background: getComputedStyle(box).backgroundColor,
        overflows: inner.scrollHeight > outer.clientHeight || inner.scrollWidth > outer.clientWidth,
        // Would one pixel more still fit? Then the fit stopped too early.
        fitsLarger: (() => {
          const before = inner.style.fontSize;
          inner.style.fontSize = `${parseFloat(before) + 1}px`;
          const fits = inner.scrollHeight <= outer.clientHeight && inner.scrollWidth <= outer.clientWidth;
          inner.style.fontSize = before;
          return fits;
        })(),
      };
    }),
  );
}

/** The desktop layer's rule: does a primary press at this element start a window move? */
const startsWindowMove = (page, selector) =>
  page.$eval(selector, (target) => {
    const region = target.closest("[data-drag-region]");
    if (!region || region.getAttribute("data-drag-region") === "false") return false;
    return !target.closest("select, button, input, textarea, a, [contenteditable]");
  });

describe("Scanner page", () => {
  test("draws the groups at their captured-region coordinates, fitted, and keeps boxes across updates", async () => {
    const { context, page, errors } = await openWindow("#/selector");
    try {
      await page.waitForSelector(".titlebar");
      await waitForListeners(page, 8);
      await emit(page, "update-image", "data:image/png;base64,iVBORw0KGgo=");
      await emit(page, "update-translation-groups", GROUPS);
      await page.waitForFunction((n) => document.querySelectorAll(".translation-box").length === n, GROUPS.length);

      // The image is never drawn in the scanner; boxes sit at x, y below the title bar.
      assert.equal(await page.$$eval("img", (imgs) => imgs.length), 0);
      const drawn = await boxes(page);
      assert.deepEqual(drawn.map((b) => [b.x, b.y, b.w, b.h]), GROUPS.map((g) => [g.x, g.y + TITLEBAR, g.w, g.h]));
      assert.deepEqual(drawn.map((b) => b.text), ["Good morning", GROUPS[1].translated_text, "Ausgang", "Hi", GROUPS[4].translated_text]);
      for (const [i, b] of drawn.entries()) {
        assert.ok(b.size >= 5 && b.size <= 60, `box ${i} size ${b.size}`);
        if (b.size > 6) assert.equal(b.overflows, false, `box ${i} overflows at ${b.size}px`);
        if (b.size < 60 && b.size > 5) assert.equal(b.fitsLarger, false, `box ${i} would fit at ${b.size + 1}px`);
      }
      assert.equal(drawn[1].size > 6 && drawn[1].size < 20, true, `wrapped sentence at ${drawn[1].size}px`);
      assert.equal(drawn[3].size, 60); // a short word in a large box
      assert.equal(drawn[4].size, 6); // fits at no size: clipped at the minimum
      assert.equal(drawn[0].background, "rgba(27, 36, 59, 0.5)");
      assert.equal(drawn[0].color, "rgb(255, 255, 255)");
      await page.screenshot({ path: screenshotPath("scanner-groups"), omitBackground: true });

      // Same ids, two texts changed and one box resized: the elements stay, only those refit. A size
      // planted in an unchanged box survives the update only if nothing refits that box.
      await page.$$eval(".translation-box", (els) => els.forEach((el, i) => (el.dataset.mark = String(i))));
      await page.$eval(".translation-box:nth-child(2) .autofit-text", (e) => (e.style.fontSize = "7px"));
      const updated = GROUPS.map((g) => ({ ...g }));
      updated[0].translated_text = "Morning";
      updated[2].translated_text = "Exit through the door on the left";
      updated[3] = { ...updated[3], w: 100, h: 30 };
      await emit(page, "update-translation-groups", updated);
      // The resized box refits from its size observer, which reports after the frame's animation
      // callbacks: wait for that fit too, not only for the new text.
      await page.waitForFunction(() => {
        const texts = document.querySelectorAll(".translation-box .autofit-text");
        return texts[0].textContent === "Morning" && parseFloat(texts[3].style.fontSize) < 30;
      });
      const marks = await page.$$eval(".translation-box", (els) => els.map((el) => el.dataset.mark));
      assert.deepEqual(marks, ["0", "1", "2", "3", "4"]);
      const after = await boxes(page);
      assert.ok(after[0].size > drawn[0].size, "shorter text grows");
      assert.ok(after[2].size < 12, "longer text shrinks");
      assert.ok(after[3].size < 30 && !after[3].overflows, "smaller box refits");
      assert.equal(after[1].size, 7);
      assert.equal(after[4].size, drawn[4].size);

      // A new id is a new box; a gone id goes.
      await emit(page, "update-translation-groups", [{ ...updated[1] }, { ...updated[0], id: 9 }]);
      await page.waitForFunction(() => document.querySelectorAll(".translation-box").length === 2);
      assert.deepEqual(await page.$$eval(".translation-box", (els) => els.map((el) => el.dataset.mark ?? null)), ["1", null]);

      // Colours from the Options page; an empty payload restores the default.
      await emit(page, "text-color-changed", "#ffcc00");
      await emit(page, "backdrop-color-changed", "rgba(200, 0, 0, 0.25)");
      await page.waitForFunction(() => getComputedStyle(document.querySelector(".autofit-text")).color === "rgb(255, 204, 0)");
      assert.equal((await boxes(page))[0].background, "rgba(200, 0, 0, 0.25)");
      await emit(page, "text-color-changed", "");
      await page.waitForFunction(() => getComputedStyle(document.querySelector(".autofit-text")).color === "rgb(255, 255, 255)");

      // The attribution, with the provider google and groups.
      await page.getByText("Powered by Google Translate").waitFor();
      await emit(page, "update-translation-groups", []);
      await page.getByText("Powered by Google Translate").waitFor({ state: "detached" });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("the title bar moves the window but its controls never do", async () => {
    const { context, page } = await openWindow("#/selector");
    try {
      await page.waitForSelector(".titlebar select");
      const bar = await page.$eval(".titlebar", (el) => el.getBoundingClientRect().toJSON());
      assert.deepEqual([bar.x, bar.y, bar.width, bar.height], [0, 0, 480, TITLEBAR]);
      assert.equal(await startsWindowMove(page, ".titlebar"), true);
      for (const selector of [".titlebar select", ".controls", ".language-select-wrapper", ".titlebar-centered-spinner"])
        assert.equal(await startsWindowMove(page, selector), selector === ".titlebar-centered-spinner", selector);
      assert.equal(await startsWindowMove(page, ".scanner-content"), false);

      // The select shows the target language and sends a choice.
      assert.equal(await page.$eval(".titlebar select", (s) => s.value), "de");
      assert.equal(await page.$eval(".titlebar select", (s) => s.options.length), 47);
      assert.equal(await page.$eval(".titlebar select option[value=de]", (o) => o.textContent), "German (de)");
      await page.selectOption(".titlebar select", "ja");
      await page.waitForFunction(() => window.__calls.some((c) => c.cmd === "set_target_language"));
      assert.deepEqual(await calls(page, "set_target_language"), [{ lang: "ja" }]);
      // Continuous mode: no run button, the small spinner in the bar, no large one.
      assert.equal(await page.$$eval(".run-button", (b) => b.length), 0);
      assert.equal(await page.$$eval(".spinner-large", (s) => s.length), 0);
      await page.screenshot({ path: screenshotPath("scanner-titlebar"), clip: { x: 0, y: 0, width: 480, height: 40 } });
    } finally {
      await context.close();
    }
  });

  test("the language select goes at a title bar of 219 px and comes back at 220 px", async () => {
    const { context, page } = await openWindow("#/selector", { width: 219, height: 200 });
    try {
      await page.waitForSelector(".titlebar");
      assert.equal(await page.$eval(".language-select-wrapper", (w) => getComputedStyle(w).display), "none");
      await page.setViewportSize({ width: 220, height: 200 });
      await page.waitForFunction(() => getComputedStyle(document.querySelector(".language-select-wrapper")).display !== "none");
      const width = await page.$eval(".titlebar select", (s) => s.getBoundingClientRect().width);
      assert.equal(width, 66); // 30 % of the bar, not below 65 px
      await page.setViewportSize({ width: 800, height: 200 });
      await page.waitForFunction(() => document.querySelector(".titlebar select").getBoundingClientRect().width === 140);
    } finally {
      await context.close();
    }
  });

  test("manual mode: the run button sends run_pipeline, the large spinner sits over the content", async () => {
    const settings = { ...SETTINGS, continuous_mode: false };
    const { context, page } = await openWindow("#/selector", { settings });
    try {
      await page.waitForSelector(".run-button");
      await waitForListeners(page, 8);
      assert.equal(await page.getAttribute(".run-button", "title"), "Run translation");
      assert.equal(await startsWindowMove(page, ".run-button"), false);
      await page.click(".run-button");
      await page.waitForFunction(() => window.__calls.some((c) => c.cmd === "run_pipeline"));
      assert.equal(await page.$$eval(".titlebar-centered-spinner", (s) => s.length), 0);
      assert.equal(await page.$eval(".spinner-large", (s) => s.classList.contains("spinner-hidden")), true);
      await emit(page, "pipeline-running", true);
      await page.waitForSelector(".spinner-large:not(.spinner-hidden)");
      assert.equal(await page.getAttribute(".pipeline-loading-indicator", "title"), "Translating…");
      await emit(page, "pipeline-error", "translation service returned 503 Service Unavailable");
      await emit(page, "update-translation-groups", GROUPS.slice(0, 2));
      await page.waitForSelector(".error-banner");
      // The banner takes its height at the top and pushes the boxes down.
      const banner = await page.$eval(".error-banner", (b) => b.getBoundingClientRect().height);
      const firstBox = await page.$eval(".translation-box", (b) => b.getBoundingClientRect().top);
      assert.equal(firstBox, TITLEBAR + banner + GROUPS[0].y);
      await page.screenshot({ path: screenshotPath("scanner-manual-error"), omitBackground: true });
      await emit(page, "pipeline-running", false);
      await page.waitForSelector(".spinner-large.spinner-hidden", { state: "attached" });
      await emit(page, "pipeline-error", null);
      await page.waitForSelector(".error-banner", { state: "detached" });
    } finally {
      await context.close();
    }
  });

  test("locked: a see-through strip without controls; dual window: only the title bar", async () => {
    const locked = await openWindow("#/selector", { settings: { ...SETTINGS, scanner_locked: true } });
    try {
      await locked.page.waitForSelector(".scanner-locked-strip");
      assert.equal(await locked.page.$$eval(".titlebar, select, button, [data-drag-region]", (e) => e.length), 0);
      assert.equal(await locked.page.$eval(".scanner-locked-strip", (s) =>
        [s.getBoundingClientRect().height, getComputedStyle(s).backgroundColor].join()), "34,rgba(0, 0, 0, 0)");
    } finally {
      await locked.context.close();
    }
    const dual = await openWindow("#/selector", { settings: { ...SETTINGS, dual_window: true } });
    try {
      await dual.page.waitForSelector(".titlebar");
      await waitForListeners(dual.page, 6); // no translation view, no colour events
      await emit(dual.page, "update-translation-groups", GROUPS);
      await emit(dual.page, "pipeline-error", "boom");
      await settled(dual.page);
      assert.equal(await dual.page.$$eval(".translation-box, .error-banner, .google-attribution, .spinner-large", (e) => e.length), 0);
    } finally {
      await dual.context.close();
    }
  });
});

describe("Overlay page", () => {
  const created = (page) => calls(page, "create_selection_window");

  async function drag(page, from, to) {
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move((from.x + to.x) / 2, (from.y + to.y) / 2);
    await page.mouse.move(to.x, to.y);
    await page.mouse.up();
  }

  for (const scale of [1, 1.5]) {
    test(`a mouse drag sends the rectangle in page pixels, rounded (device scale ${scale})`, async () => {
      const { context, page, errors } = await openWindow("#/overlay", { width: 800, height: 500, label: "Overlay", scale });
      try {
        await page.getByText("Drag to select. Press Esc to cancel.").waitFor();
        await drag(page, { x: 100.4, y: 200.6 }, { x: 300.5, y: 250.2 });
        await page.waitForFunction(() => window.__calls.some((c) => c.cmd === "create_selection_window"));
        assert.deepEqual(await created(page), [{ x: 100, y: 201, w: 200, h: 50 }]);
        await page.waitForSelector(".overlay-selection", { state: "detached" });

        // The reverse drag sends the same rectangle.
        await drag(page, { x: 300.5, y: 250.2 }, { x: 100.4, y: 200.6 });
        await page.waitForFunction(() => window.__calls.filter((c) => c.cmd === "create_selection_window").length === 2);
        assert.deepEqual((await created(page))[1], { x: 100, y: 201, w: 200, h: 50 });
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });
  }

  test("too small, other buttons and Escape send no rectangle; Escape hides the overlay", async () => {
    const { context, page } = await openWindow("#/overlay", { width: 800, height: 500, label: "Overlay" });
    try {
      await page.getByText("Drag to select. Press Esc to cancel.").waitFor();
      // 7.9 x 40: nothing sent, the rectangle stays with its rounded size.
      await drag(page, { x: 50, y: 10 }, { x: 57.9, y: 50 });
      await page.waitForSelector(".overlay-size-label");
      assert.equal(await page.textContent(".overlay-size-label"), "8 × 40");
      // 10 px below the top: the label at top 0, then 8 px further up.
      assert.equal(await page.$eval(".overlay-size-label", (l) => l.getBoundingClientRect().top), -8);
      for (const button of ["right", "middle"]) {
        await page.mouse.move(400, 300);
        await page.mouse.down({ button });
        await page.mouse.move(600, 450);
        await page.mouse.up({ button });
      }
      assert.equal(await page.textContent(".overlay-size-label"), "8 × 40");

      // A drag in progress, for the picture.
      await page.mouse.move(200, 120);
      await page.mouse.down();
      await page.mouse.move(520, 330);
      assert.equal(await page.textContent(".overlay-size-label"), "320 × 210");
      const shown = await page.$eval(".overlay-selection", (s) => s.getBoundingClientRect().toJSON());
      assert.deepEqual([shown.x, shown.y, shown.width, shown.height], [200, 120, 320, 210]);
      await page.screenshot({ path: screenshotPath("overlay-dragging"), omitBackground: true });

      await page.keyboard.press("Escape");
      await page.waitForSelector(".overlay-selection", { state: "detached" });
      await page.mouse.up();
      assert.deepEqual(await calls(page, "set_overlay_selection"), [{ show: false }]);
      assert.deepEqual(await created(page), []);
    } finally {
      await context.close();
    }
  });
});

describe("Results page", () => {
  /** A capture with text-like bars where the groups are. */
  const capture = (page) =>
    page.evaluate(() => {
      const canvas = document.createElement("canvas");
      canvas.width = 460;
      canvas.height = 240;
      const g = canvas.getContext("2d");
      g.fillStyle = "#f4efe6";
      g.fillRect(0, 0, 460, 240);
      g.fillStyle = "#333";
      g.font = "20px sans-serif";
      g.fillText("Guten Morgen", 14, 38);
      g.fillText("Ein langer Satz", 262, 50);
      g.fillText("Ausgang", 30, 158);
      return canvas.toDataURL("image/png");
    });

  test("draws the boxes on the capture when images are on, packs them without", async () => {
    const { context, page, errors } = await openWindow("", { width: 500, height: 320, label: "Results" });
    try {
      await page.waitForSelector(".results-titlebar");
      await waitForListeners(page, 8);
      const image = await capture(page);
      await emit(page, "update-image", image);
      await emit(page, "update-translation-groups", GROUPS.slice(0, 4));
      await page.waitForSelector("img[alt='Overlay Capture']");
      await page.waitForFunction(() => document.querySelector("img").complete);
      const img = await page.$eval("img", (i) => i.getBoundingClientRect().toJSON());
      assert.deepEqual([img.x, img.y, img.width, img.height], [0, TITLEBAR, 460, 240]);
      const onImage = await boxes(page);
      assert.deepEqual(onImage.map((b) => [b.x, b.y]), GROUPS.slice(0, 4).map((g) => [g.x, g.y + TITLEBAR]));
      assert.ok(onImage.every((b) => !b.overflows));
      assert.equal(await startsWindowMove(page, ".results-titlebar"), true);
      assert.equal(await startsWindowMove(page, ".close-button"), false);
      await page.screenshot({ path: screenshotPath("results-with-image"), omitBackground: true });

      // Images off: never drawn, even as new ones arrive; boxes packed at the corner.
      await page.evaluate((s) => window.__emit("settings:updated", { ...s, emit_image: false }), SETTINGS);
      await emit(page, "update-image", image);
      await page.waitForSelector("img", { state: "detached" });
      const packed = await boxes(page);
      assert.deepEqual(packed.map((b) => [b.x, b.y]), GROUPS.slice(0, 4).map((g) => [g.x - 10, g.y - 12 + TITLEBAR]));
      await emit(page, "pipeline-error", "translation service returned 401 Unauthorized");
      await page.waitForSelector(".error-banner");
      await page.screenshot({ path: screenshotPath("results-packed-error"), omitBackground: true });

      // The close button asks the shell to close this window.
      await page.getByRole("button", { name: "Close" }).click();
      await page.waitForFunction(() => window.__calls.some((c) => c.cmd === "shell:window.close"));
      assert.deepEqual(await calls(page, "shell:window.close"), [{ label: "Results" }]);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("with no groups and no image the window paints only its title bar", async () => {
    const { context, page } = await openWindow("", { width: 300, height: 200, label: "Results" });
    try {
      await page.waitForSelector(".results-titlebar");
      const painted = await page.screenshot({ omitBackground: true, clip: { x: 0, y: 40, width: 300, height: 160 } });
      // A PNG of fully transparent pixels compresses to almost nothing.
      assert.ok(painted.length < 1500, `content area paints ${painted.length} bytes`);
      assert.equal(await page.$eval(".translation-view", (v) => v.getBoundingClientRect().width), 0);
    } finally {
      await context.close();
    }
  });
});

test("colour events other than #rrggbb and rgba(R, G, B, A) are ignored: nothing is fetched", async () => {
  const { createServer } = await import("node:http");
  const fetched = [];
  const bait = createServer((req, res) => {
    fetched.push(req.url);
    res.writeHead(404).end();
  });
  await new Promise((resolve) => bait.listen(0, "127.0.0.1", resolve));
  const url = `url(http://127.0.0.1:${bait.address().port}/x.png)`;
  try {
    for (const [hash, label] of [["#/selector", "Scanner"], ["", "Results"]]) {
      const { context, page, errors } = await openWindow(hash, { label });
      try {
        await waitForListeners(page, 7);
        await emit(page, "update-translation-groups", GROUPS);
        await page.waitForFunction(() => document.querySelectorAll(".translation-box").length === 5);
        for (const payload of [url, `rgba(0, 0, 0, 0.5) ${url}`, `#000000 ${url}`])
          for (const event of ["backdrop-color-changed", "text-color-changed"]) await emit(page, event, payload);
        // A valid colour after them: once it shows, the ones before were handled.
        await emit(page, "backdrop-color-changed", "rgba(0, 128, 0, 0.75)");
        await page.waitForFunction(() => getComputedStyle(document.querySelector(".translation-box")).backgroundColor === "rgba(0, 128, 0, 0.75)");
        const drawn = await boxes(page);
        assert.ok(drawn.every((b) => b.color === "rgb(255, 255, 255)"), `${label}: ${JSON.stringify(drawn.map((b) => b.color))}`);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    }
    assert.deepEqual(fetched, []);
  } finally {
    await new Promise((resolve) => bait.close(resolve));
  }
});
