// For the Auth emulator only: firebase.ts applies this to the kept sign-in in builds made for the
// emulators, and a build configured for a real cloud project leaves it out. It subclasses the SDK's
// persistence through its private `_get`: the SDK is pinned to an exact version in package.json, and
// tests/browser/emulator-build.test.mjs checks that the SDK of that version still reads the sign-in
// through it.
import type { Persistence } from "firebase/auth";

/** A stored user record with its ID token marked expired, so that the SDK refreshes it before use. */
export function withIdTokenExpired(record: unknown): unknown {
  if (!record || typeof record !== "object") return record;
  const tokens = (record as { stsTokenManager?: unknown }).stsTokenManager;
  if (!tokens || typeof tokens !== "object") return record;
  return { ...record, stsTokenManager: { ...tokens, expirationTime: 0 } };
}

type StoragePersistence = new () => { _get(key: string): Promise<unknown> };

/**
 * The Auth emulator stamps every account it imports at its start with that moment and refuses the ID
 * tokens issued before it ("TOKEN_EXPIRED"); the SDK then drops the kept sign-in at start-up although
 * its refresh token is still good. Against the emulator, the user kept from before this page started is
 * therefore read with its ID token marked expired, until a new record replaces it: the SDK refreshes
 * the token before checking it, and the sign-in outlives an emulator restart (as it outlives a program
 * restart with a real project).
 */
export function refreshingKeptToken(persistence: Persistence): Persistence {
  const Base = persistence as unknown as StoragePersistence;
  class RefreshingKeptToken extends Base {
    private readonly keptAtStart = new Map<string, string>();
    override async _get(key: string): Promise<unknown> {
      const value = await super._get(key);
      const text = JSON.stringify(value ?? null);
      if (!this.keptAtStart.has(key)) this.keptAtStart.set(key, text);
      return this.keptAtStart.get(key) === text ? withIdTokenExpired(value) : value;
    }
  }
  return RefreshingKeptToken as unknown as Persistence;
}
