// The user's settings in the cloud document users/{uid}, field `settings`.
import { CLOUD_SETTINGS_KEYS, getCloud, type CloudSettings } from "../cloud/cloud";
import type { FrontendSettings } from "./types";

/** Delay between the last change on a page and its cloud write. */
export const CLOUD_SAVE_DELAY_MS = 1500;

export async function loadCloudSettings(uid: string): Promise<Record<string, unknown> | null> {
  return (await getCloud()).loadSettings(uid);
}

export async function saveCloudSettings(uid: string, settings: CloudSettings): Promise<void> {
  await (await getCloud()).saveSettings(uid, settings);
}

/** The nine keys the cloud keeps; `scannerHidden` never leaves the machine. */
export function cloudSettingsOf(settings: FrontendSettings): CloudSettings {
  const picked: Record<string, unknown> = {};
  for (const key of CLOUD_SETTINGS_KEYS) picked[key] = settings[key];
  return picked as unknown as CloudSettings;
}

let pendingSave: ReturnType<typeof setTimeout> | null = null;

/**
 * Writes these settings to the signed-in user's document 1,500 ms from now, replacing a write this page
 * has pending; so a burst of changes is written once, with the last settings. Signed out: nothing.
 */
export function scheduleCloudSave(settings: FrontendSettings): void {
  if (pendingSave !== null) clearTimeout(pendingSave);
  pendingSave = setTimeout(() => {
    pendingSave = null;
    void writeNow(cloudSettingsOf(settings));
  }, CLOUD_SAVE_DELAY_MS);
}

async function writeNow(settings: CloudSettings): Promise<void> {
  try {
    const cloud = await getCloud();
    const user = cloud.currentUser();
    if (user) await cloud.saveSettings(user.uid, settings);
  } catch {
    // The local settings stay in force; the next change writes again.
  }
}

/** Test support: forget a pending write. */
export function cancelCloudSaveForTests(): void {
  if (pendingSave !== null) clearTimeout(pendingSave);
  pendingSave = null;
}
