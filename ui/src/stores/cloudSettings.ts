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

let pendingSave: { timer: ReturnType<typeof setTimeout>; settings: FrontendSettings } | null = null;

/** What this page last read from or wrote to the signed-in user's document. */
let cloudCopy: { uid: string; settings: Record<string, unknown> } | null = null;
let mirroring = false;

/**
 * Writes these settings to the signed-in user's document 1,500 ms from now, replacing a write this page
 * has pending; so a burst of changes is written once, with the last settings. Signed out: nothing.
 */
export function scheduleCloudSave(settings: FrontendSettings): void {
  if (pendingSave !== null) clearTimeout(pendingSave.timer);
  pendingSave = {
    settings,
    timer: setTimeout(() => {
      pendingSave = null;
      void writeNow(cloudSettingsOf(settings));
    }, CLOUD_SAVE_DELAY_MS),
  };
}

/** Writes this page's pending settings at once, so that a read that follows sees them. */
export async function flushCloudSave(): Promise<void> {
  if (pendingSave === null) return;
  const { timer, settings } = pendingSave;
  clearTimeout(timer);
  pendingSave = null;
  await writeNow(cloudSettingsOf(settings));
}

/** This page's writes, one after the other, so that the last change is the one the document keeps. */
let writing: Promise<void> = Promise.resolve();

function writeNow(settings: CloudSettings): Promise<void> {
  writing = writing.then(() => writeOne(settings));
  return writing;
}

async function writeOne(settings: CloudSettings): Promise<void> {
  try {
    const cloud = await getCloud();
    const user = cloud.currentUser();
    if (!user) return;
    // Counted as the document's from now on: a change announced while the write is under way is
    // compared with what the document will hold.
    const before = cloudCopy;
    const written = { uid: user.uid, settings: { ...settings } };
    cloudCopy = written;
    try {
      await cloud.saveSettings(user.uid, settings);
    } catch {
      if (cloudCopy === written) cloudCopy = before;
    }
  } catch {
    // The local settings stay in force; the next change writes again.
  }
}

/** The document's settings as this page just read them (null: the document has none). */
export function rememberCloudCopy(uid: string, settings: Record<string, unknown> | null): void {
  cloudCopy = settings ? { uid, settings: { ...settings } } : null;
}

/** Signed out: nothing is known of any document. */
export function forgetCloudCopy(): void {
  cloudCopy = null;
}

/**
 * Makes this page keep the cloud copy in step with the core: a change that reaches the page only as the
 * core's settings:updated (the core's own close handlers, another window's controls) is written like a
 * change made here. One page does it, so a change is not written once per window.
 */
export function mirrorCoreChangesToCloud(): void {
  mirroring = true;
}

/**
 * The core's settings as settings:updated brought them: when this page mirrors them and they differ
 * in a key the cloud keeps from what the document holds once this page's waiting write is made, they
 * are written (as a setter's change is), so a write still waiting never lands a value the core has
 * since changed. Nothing is written while the page knows no document and has none coming, since then
 * no stale copy can come back.
 */
export function followCoreSettings(settings: FrontendSettings): void {
  if (!mirroring) return;
  const expected = pendingSave ? cloudSettingsOf(pendingSave.settings) : cloudCopy?.settings;
  if (!expected) return;
  const known = expected as unknown as Record<string, unknown>;
  const wanted = cloudSettingsOf(settings);
  if (CLOUD_SETTINGS_KEYS.some((key) => known[key] !== wanted[key])) scheduleCloudSave(settings);
}

/** Test support: forget a pending write and what the page knew of the document. */
export function cancelCloudSaveForTests(): void {
  if (pendingSave !== null) clearTimeout(pendingSave.timer);
  pendingSave = null;
  cloudCopy = null;
  mirroring = false;
  writing = Promise.resolve();
}
