import { expect, it, vi } from "vitest";

const steps: string[] = [];
const never = () => new Promise<void>(() => {});

vi.mock("./i18n/setup", () => ({
  setupTexts: async () => {
    await Promise.resolve();
    steps.push("texts");
  },
}));
vi.mock("./stores/authStore", () => ({ authStore: { initOnce: () => (steps.push("auth"), never()) } }));
vi.mock("./stores/settingsStore", () => ({
  settingsStore: { initOnce: () => (steps.push("settings"), Promise.reject(new Error("refused"))) },
}));
vi.mock("./stores/resultsStore", () => ({ resultsStore: { initOnce: () => (steps.push("results"), never()) } }));

it("sets up texts, then auth, then both stores without waiting for them, then renders", async () => {
  const { startPage } = await import("./start");
  await startPage(() => steps.push("render"));
  expect(steps).toEqual(["texts", "auth", "settings", "results", "render"]);
});
