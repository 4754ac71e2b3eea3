// An in-memory stand-in for the account service and the settings documents, behaving as the store
// logic relies on: ID-token listeners fire on sign-in, forced refresh and sign-out; auth-state listeners
// on sign-in and sign-out; documents merge their `settings` field.
import type { Cloud, CloudSettings, CloudUser } from "../cloud/cloud";

type Listener = (user: CloudUser | null) => void;

export class MemoryCloud implements Cloud {
  /** users/{uid} documents. */
  readonly documents = new Map<string, Record<string, unknown>>();
  /** Every write: uid and settings. */
  readonly writes: { uid: string; settings: CloudSettings }[] = [];
  forcedRefreshes = 0;
  failReads = false;
  /** While set, a write waits for it before it lands (a slow connection). */
  writesHeld: Promise<void> | null = null;
  private readonly accounts = new Map<string, { uid: string; password: string }>();
  private readonly tokenListeners = new Set<Listener>();
  private readonly stateListeners = new Set<Listener>();
  private user: CloudUser | null = null;
  private tokenGeneration = 0;

  onIdTokenChanged(listener: Listener) {
    this.tokenListeners.add(listener);
    queueMicrotask(() => listener(this.user));
    return () => void this.tokenListeners.delete(listener);
  }
  onAuthStateChanged(listener: Listener) {
    this.stateListeners.add(listener);
    queueMicrotask(() => listener(this.user));
    return () => void this.stateListeners.delete(listener);
  }
  currentUser() {
    return this.user;
  }
  async createAccountWithEmail(email: string, password: string) {
    if (this.accounts.has(email)) throw new Error("auth/email-already-in-use");
    this.accounts.set(email, { uid: `uid-${this.accounts.size + 1}`, password });
    await this.signInWithEmail(email, password);
  }
  async signInWithEmail(email: string, password: string) {
    const account = this.accounts.get(email);
    if (!account || account.password !== password) throw new Error("auth/invalid-credential");
    this.signIn(account.uid, email);
  }
  async signInWithGoogleAccessToken(accessToken: string) {
    this.signIn(`google-${accessToken}`, null);
  }
  async deleteCurrentUser() {
    await this.signOut();
  }
  async signOut() {
    this.user = null;
    this.notify(this.tokenListeners);
    this.notify(this.stateListeners);
  }
  async loadSettings(uid: string) {
    if (this.failReads) throw new Error("unavailable");
    const settings = this.documents.get(uid)?.settings;
    return settings && typeof settings === "object" ? (settings as Record<string, unknown>) : null;
  }
  async saveSettings(uid: string, settings: CloudSettings) {
    if (this.writesHeld) await this.writesHeld;
    this.writes.push({ uid, settings });
    const doc = this.documents.get(uid) ?? {};
    this.documents.set(uid, { ...doc, settings: { ...(doc.settings as object | undefined), ...settings } });
  }

  private signIn(uid: string, email: string | null) {
    const cloud = this;
    this.user = {
      uid,
      email,
      displayName: null,
      async getIdToken(forceRefresh?: boolean) {
        if (forceRefresh) {
          cloud.forcedRefreshes++;
          cloud.tokenGeneration++;
          queueMicrotask(() => cloud.notify(cloud.tokenListeners));
        }
        return `token-${uid}-${cloud.tokenGeneration}`;
      },
    };
    this.notify(this.tokenListeners);
    this.notify(this.stateListeners);
  }
  private notify(listeners: Set<Listener>) {
    for (const listener of listeners) listener(this.user);
  }
}
