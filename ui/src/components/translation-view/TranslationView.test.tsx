import { act, cleanup, render } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import type { TranslationGroup } from "../../stores/types";
import type { FakeBridge } from "../../testing/fakeBridge";
import { freshPage, settle } from "../../testing/freshPage";
import { TranslationView } from "./TranslationView";

const GROUPS: TranslationGroup[] = [
  { id: 0, x: 100, y: 50, w: 40, h: 20, text: "Hallo", translated_text: "Hello", word_indices: [0] },
  { id: 1, x: 300, y: 80, w: 60, h: 30, text: "Ausgang", translated_text: null, word_indices: [1] },
];

describe("TranslationView", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    ({ bridge } = freshPage());
    localStorage.clear();
  });
  afterEach(cleanup);

  const boxes = (c: Element) =>
    [...c.querySelectorAll<HTMLElement>(".translation-box")].map((b) => ({
      left: b.style.left, top: b.style.top, width: b.style.width, height: b.style.height,
      background: b.style.background, text: b.textContent,
    }));

  it("packs boxes at the corner without an image, keeps coordinates with one", () => {
    const { container, rerender } = render(<TranslationView imageSrc="" groups={GROUPS} alt="Overlay Capture" />);
    const view = container.querySelector<HTMLElement>(".translation-view")!;
    expect([view.style.width, view.style.height]).toEqual(["260px", "60px"]);
    expect(boxes(container).map((b) => [b.left, b.top, b.text])).toEqual([["0px", "0px", "Hello"], ["200px", "30px", "Ausgang"]]);
    expect(container.querySelector("img")).toBeNull();

    rerender(<TranslationView imageSrc="data:image/png;base64,AAAA" groups={GROUPS} alt="Overlay Capture" />);
    expect(container.querySelector("img")!.getAttribute("src")).toBe("data:image/png;base64,AAAA");
    expect(container.querySelector("img")!.getAttribute("alt")).toBe("Overlay Capture");
    expect([view.style.width, view.style.height]).toEqual(["", ""]);
    expect(boxes(container).map((b) => [b.left, b.top])).toEqual([["100px", "50px"], ["300px", "80px"]]);

    rerender(<TranslationView imageSrc="data:image/png;base64,AAAA" groups={GROUPS} hideImage />);
    expect(container.querySelector("img")).toBeNull();
    expect([view.style.width, view.style.height]).toEqual(["100%", "100%"]);
    expect(boxes(container).map((b) => [b.left, b.top, b.width, b.height])).toEqual([
      ["100px", "50px", "40px", "20px"], ["300px", "80px", "60px", "30px"]]);
  });

  it("follows the colour events while shown and releases them when removed", async () => {
    const { container, unmount } = render(<TranslationView imageSrc="" groups={GROUPS} />);
    await act(settle);
    expect(bridge.listenerCount("text-color-changed")).toBe(1);
    expect(bridge.listenerCount("backdrop-color-changed")).toBe(1);
    const text = () => container.querySelector<HTMLElement>(".autofit-text")!.style.color;
    const backdrop = () => container.querySelector<HTMLElement>(".translation-box")!.style.background;
    expect([text(), backdrop()]).toEqual(["#ffffff", "rgba(27, 36, 59, 0.50)"]);

    await act(() => {
      bridge.emit("text-color-changed", "#ff0000");
      bridge.emit("backdrop-color-changed", "rgba(0, 0, 0, 0.80)");
    });
    expect([text(), backdrop()]).toEqual(["#ff0000", "rgba(0, 0, 0, 0.80)"]);
    await act(() => {
      bridge.emit("text-color-changed", "");
      bridge.emit("backdrop-color-changed", "");
    });
    expect([text(), backdrop()]).toEqual(["#ffffff", "rgba(27, 36, 59, 0.50)"]);

    unmount();
    await settle();
    expect(bridge.listenerCount("text-color-changed")).toBe(0);
    expect(bridge.listenerCount("backdrop-color-changed")).toBe(0);
  });

  it("takes only the colour forms Options sends; anything else keeps the current colour", async () => {
    const { container } = render(<TranslationView imageSrc="" groups={GROUPS} />);
    await act(settle);
    const text = () => container.querySelector<HTMLElement>(".autofit-text")!.style.color;
    const backdrop = () => container.querySelector<HTMLElement>(".translation-box")!.style.background;
    await act(() => {
      bridge.emit("text-color-changed", "#FF8000");
      bridge.emit("backdrop-color-changed", "rgba(255, 128, 0, 0.05)");
    });
    const chosen = [text(), backdrop()];
    expect(chosen).toEqual(["#FF8000", "rgba(255, 128, 0, 0.05)"]);
    const refused = [
      "url(http://127.0.0.1:9/x.png)", "red", "#fff", "#ff800", "#ff80000", "rgb(1, 2, 3)", "rgba(256, 0, 0, 0.5)",
      "rgba(0, 0, 0, 1.5)", "rgba(0, 0, 0, 0.5) url(x.png)", "rgba(0, 0, 0, 0.5); background: url(x)", 7, {},
    ];
    for (const payload of refused) {
      await act(() => {
        bridge.emit("text-color-changed", payload);
        bridge.emit("backdrop-color-changed", payload);
      });
      expect([text(), backdrop()], String(payload)).toEqual(chosen);
    }
  });

  it("starts from the colours chosen earlier, as every window keeps them", async () => {
    localStorage.setItem("quessaoculet.textColor", "#ffff00");
    localStorage.setItem("quessaoculet.backdropColor", "rgba(0, 0, 0, 1.00)");
    const { container, unmount } = render(<TranslationView imageSrc="" groups={GROUPS} />);
    await act(settle);
    expect(container.querySelector<HTMLElement>(".autofit-text")!.style.color).toBe("#ffff00");
    expect(container.querySelector<HTMLElement>(".translation-box")!.style.background).toBe("rgba(0, 0, 0, 1.00)");
    unmount();
    // A kept value of another form is not taken.
    localStorage.setItem("quessaoculet.backdropColor", "url(x.png)");
    const again = render(<TranslationView imageSrc="" groups={GROUPS} />);
    await act(settle);
    expect(again.container.querySelector<HTMLElement>(".translation-box")!.style.background).toBe("rgba(27, 36, 59, 0.50)");
  });

  it("releases a subscription that is granted only after the view is gone", async () => {
    const { unmount } = render(<TranslationView imageSrc="" groups={[]} />);
    unmount();
    await settle();
    expect(bridge.listenerCount("text-color-changed")).toBe(0);
  });

  it("keeps the default colours where the window may not listen", async () => {
    bridge.refuseListen = true;
    const { container } = render(<TranslationView imageSrc="" groups={GROUPS} />);
    await act(settle);
    expect(container.querySelector<HTMLElement>(".autofit-text")!.style.color).toBe("#ffffff");
  });
});
