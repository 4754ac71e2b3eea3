// The signed-in cloud account and the hand-over of its ID token to the core.
import { getCloud, type CloudUser } from "../cloud/cloud";
import { invoke, listen } from "../shell/shell";
import { flushCloudSave, forgetCloudCopy, loadCloudSettings, rememberCloudCopy } from "./cloudSettings";
import { releaseOnUnload } from "./lifetime";
import { createStore, patch } from "./store";

export interface AuthState {
  user: CloudUser | null;
  loading: boolean;
}

export const $auth = createStore<AuthState>({ user: null, loading: true });

/**
 * A rejected token makes the runner fail every 5 seconds; each page forces at most one token refresh
 * per minute so the account service is not asked by every window at that pace.
 */
export const FORCED_REFRESH_INTERVAL_MS = 60_000;

let initialised = false;
let lastForcedRefresh = Number.NEGATIVE_INFINITY;

/** Hands the token to the core, then applies the user's cloud settings when the document has them. */
async function onSignedIn(user: CloudUser): Promise<void> {
  try {
    await invoke("set_auth_token", { token: await user.getIdToken() });
  } catch {
    return;
  }
  try {
    // A change of this page still waiting for its write must not be undone by the older document.
    await flushCloudSave();
    const settings = await loadCloudSettings(user.uid);
    rememberCloudCopy(user.uid, settings);
    if (settings) await invoke("apply_settings", { settings });
  } catch {
    // The local settings stay in force.
  }
}

async function refreshTokenAfterRejection(): Promise<void> {
  const user = $auth.get().user;
  if (!user) return;
  const now = Date.now();
  if (now - lastForcedRefresh < FORCED_REFRESH_INTERVAL_MS) return;
  lastForcedRefresh = now;
  try {
    await invoke("set_auth_token", { token: await user.getIdToken(true) });
  } catch {
    // The next rejection after the interval tries again.
  }
}

async function initOnce(): Promise<void> {
  if (initialised) return;
  initialised = true;
  const cloud = await getCloud();
  cloud.onIdTokenChanged((user) => {
    if (user) void onSignedIn(user);
    else {
      forgetCloudCopy();
      invoke("set_auth_token", { token: null }).catch(() => {});
    }
  });
  cloud.onAuthStateChanged((user) => patch($auth, { user, loading: false }));
  // Not awaited: the Overlay window may not listen, and the page does not wait for it.
  listen<string | null>("pipeline-error", (e) => {
    if (typeof e.payload === "string" && e.payload.includes("401")) void refreshTokenAfterRejection();
  }).then(releaseOnUnload, () => {});
}

/** Resets the core's local settings, then signs out of the account service. */
async function signOut(): Promise<void> {
  try {
    await invoke("clear_local_settings");
  } catch {
    // Sign out all the same.
  }
  await (await getCloud()).signOut();
}

export const authStore = { $state: $auth, initOnce, signOut };

/** Test support: a fresh page's state. */
export function resetAuthStoreForTests(): void {
  initialised = false;
  lastForcedRefresh = Number.NEGATIVE_INFINITY;
  $auth.set({ user: null, loading: true });
}
