// A fresh page for store tests: a fake bridge, an in-memory cloud and stores with nothing initialised.
import { useCloud } from "../cloud/cloud";
import { resetAuthStoreForTests } from "../stores/authStore";
import { cancelCloudSaveForTests } from "../stores/cloudSettings";
import { resetResultsStoreForTests } from "../stores/resultsStore";
import { resetSettingsStoreForTests } from "../stores/settingsStore";
import { CORE_DEFAULTS, installFakeBridge } from "./fakeBridge";
import { MemoryCloud } from "./memoryCloud";

export function freshPage() {
  const bridge = installFakeBridge();
  bridge.handlers.set("request_settings", () => ({ ...CORE_DEFAULTS }));
  for (const cmd of ["set_auth_token", "apply_settings", "clear_local_settings"]) bridge.handlers.set(cmd, () => null);
  const cloud = new MemoryCloud();
  useCloud(cloud);
  resetAuthStoreForTests();
  resetResultsStoreForTests();
  resetSettingsStoreForTests();
  cancelCloudSaveForTests();
  return { bridge, cloud };
}

/** Lets pending promise callbacks run (fake timers do not advance microtasks by themselves). */
export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
