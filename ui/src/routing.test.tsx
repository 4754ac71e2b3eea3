import { act, cleanup, render } from "@testing-library/preact";
import { render as renderNow } from "preact";
import { afterEach, describe, expect, it } from "vitest";

import { App } from "./App";
import { setupTexts } from "./i18n/setup";
import { routePath } from "./routing";
import { installFakeBridge } from "./testing/fakeBridge";

describe("routes", () => {
  afterEach(() => {
    cleanup();
    location.hash = "";
  });

  it.each([
    { hash: "", page: "Results" },
    { hash: "#/", page: "Results" },
    { hash: "#/selector", page: "Scanner" },
    { hash: "#/overlay", page: "Overlay" },
    { hash: "#/options", page: "Options" },
    { hash: "#/login", page: "Login" },
  ])("$hash shows the $page page", async ({ hash, page }) => {
    installFakeBridge();
    await setupTexts();
    location.hash = hash;
    // Preact's own render, outside act(): what a window's page has right after its first render, before
    // any deferred effect ran. The page and its name on the body come together.
    const container = document.body.appendChild(document.createElement("div"));
    delete document.body.dataset.route;
    renderNow(<App />, container);
    try {
      expect(container.querySelector("[data-page]")?.getAttribute("data-page")).toBe(page);
      expect(document.body.dataset.route).toBe(page);
    } finally {
      renderNow(null, container);
      container.remove();
    }
  });

  it("renders nothing for an unknown path, and follows hash changes", async () => {
    installFakeBridge();
    await setupTexts();
    location.hash = "#/nowhere";
    const { container } = render(<App />);
    expect(container.innerHTML).toBe("");
    await act(async () => {
      location.hash = "#/login";
      window.dispatchEvent(new HashChangeEvent("hashchange"));
    });
    expect(container.querySelector("[data-page]")?.getAttribute("data-page")).toBe("Login");
  });

  it.each([
    ["", "/"],
    ["#", "/"],
    ["#/options", "/options"],
    ["#options", "/options"],
    ["#/login?x=1", "/login"],
  ])("routePath(%j) is %j", (hash, path) => {
    expect(routePath(hash)).toBe(path);
  });
});
