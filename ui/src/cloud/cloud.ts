// The one door to the cloud account service and the settings document. Pages and stores reach the
// cloud only through `getCloud()`; the Firebase implementation is a separate, lazily loaded chunk, and
// tests install a stand-in with `useCloud()`.

/** The signed-in account as pages see it. */
export interface CloudUser {
  readonly uid: string;
  readonly email: string | null;
  readonly displayName: string | null;
  getIdToken(forceRefresh?: boolean): Promise<string>;
}

/** The nine user settings as the cloud document keeps them (camelCase; never `scannerHidden`). */
export interface CloudSettings {
  targetLanguage: string;
  sourceLanguage: string;
  continuousMode: boolean;
  dualWindow: boolean;
  scannerLocked: boolean;
  emitImage: boolean;
  translationProvider: string;
  translationContext: string;
  subtitleMode: boolean;
}

export const CLOUD_SETTINGS_KEYS = [
  "targetLanguage",
  "sourceLanguage",
  "continuousMode",
  "dualWindow",
  "scannerLocked",
  "emitImage",
  "translationProvider",
  "translationContext",
  "subtitleMode",
] as const satisfies readonly (keyof CloudSettings)[];

export type Unsubscribe = () => void;

export interface Cloud {
  /** Fires on sign-in, on every token refresh and on sign-out. */
  onIdTokenChanged(listener: (user: CloudUser | null) => void): Unsubscribe;
  /** Fires with the signed-in user or null, first when the sign-in state is known. */
  onAuthStateChanged(listener: (user: CloudUser | null) => void): Unsubscribe;
  currentUser(): CloudUser | null;
  signInWithEmail(email: string, password: string): Promise<void>;
  createAccountWithEmail(email: string, password: string): Promise<void>;
  /** Signs in with a Google credential built from an OAuth access token alone. */
  signInWithGoogleAccessToken(accessToken: string): Promise<void>;
  /** Deletes the current account at the account service. */
  deleteCurrentUser(): Promise<void>;
  signOut(): Promise<void>;
  /** The `settings` field of users/{uid}; null when the document or the field does not exist. */
  loadSettings(uid: string): Promise<Record<string, unknown> | null>;
  /** Writes { settings } to users/{uid} as a merge: other fields of the document stay. */
  saveSettings(uid: string, settings: CloudSettings): Promise<void>;
}

let override: Promise<Cloud> | null = null;
let firebase: Promise<Cloud> | null = null;

/** The cloud of this page: the stand-in a test installed, else Firebase (loaded on first use). */
export function getCloud(): Promise<Cloud> {
  if (override) return override;
  firebase ??= import("./firebase").then((m) => m.createFirebaseCloud(m.buildTimeConfig()));
  return firebase;
}

/** Replaces the cloud for tests (null restores Firebase). */
export function useCloud(cloud: Cloud | null): void {
  override = cloud ? Promise.resolve(cloud) : null;
}
