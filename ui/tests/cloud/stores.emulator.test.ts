// The stores with the real Firebase SDK against the emulators: sign-in hands the token to the core, the
// cloud settings are applied, changes are written back, sign-out clears local settings and the token.
// Without the Firestore emulator the documents come from the in-memory stand-in (and the tests that
// need real documents say they were skipped).
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { useCloud, type Cloud } from "../../src/cloud/cloud";
import { createFirebaseCloud } from "../../src/cloud/firebase";
import { $auth, authStore } from "../../src/stores/authStore";
import { settingsStore } from "../../src/stores/settingsStore";
import { freshPage } from "../../src/testing/freshPage";
import { MemoryCloud } from "../../src/testing/memoryCloud";

const authEmulator = process.env.ULMAREN_AUTH_EMULATOR ?? "";
const firestoreEmulator = process.env.ULMAREN_FIRESTORE_EMULATOR ?? "";
if (!authEmulator) console.warn("SKIPPED: no Auth emulator (run through tests/cloud/with-emulators.sh)");
if (!firestoreEmulator) console.warn("SKIPPED (documents): no Firestore emulator; documents use the in-memory stand-in");

// happy-dom is not loaded here: the stores need a window for their unload hook and the fake bridge.
if (typeof window === "undefined") {
  const target = new EventTarget();
  Object.assign(globalThis, { window: Object.assign(target, { addEventListener: target.addEventListener.bind(target) }) });
}

// Without the Firestore emulator every connection shares this stand-in for the documents.
const documents = new MemoryCloud();

function connect(name: string): Cloud {
  const real = createFirebaseCloud(
    { apiKey: "demo-api-key", authDomain: "demo-ulmaren.firebaseapp.com", projectId: "demo-ulmaren",
      storageBucket: "", messagingSenderId: "", appId: "", authEmulator,
      firestoreEmulator: firestoreEmulator || "" },
    name,
  );
  if (firestoreEmulator) return real;
  return { ...real, loadSettings: (uid) => documents.loadSettings(uid), saveSettings: (uid, s) => documents.saveSettings(uid, s) };
}

async function until<T>(probe: () => T | undefined | false | Promise<T | false>, what: string, ms = 20_000): Promise<T> {
  const end = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const SETTINGS = { targetLanguage: "ja", sourceLanguage: "general", continuousMode: false, dualWindow: true,
  scannerLocked: false, emitImage: true, translationProvider: "google", translationContext: "anime",
  subtitleMode: true };

describe.skipIf(!authEmulator)("stores against the emulators", () => {
  const email = `user-${Date.now()}@example.com`;
  let seeder: Cloud;
  let uid = "";

  beforeAll(async () => {
    // Another device: creates the account and its cloud settings.
    seeder = connect(`seeder-${Date.now()}`);
    await seeder.createAccountWithEmail(email, "secret-password");
    uid = seeder.currentUser()!.uid;
    await seeder.saveSettings(uid, SETTINGS);
    await seeder.signOut();
  });
  afterAll(() => useCloud(null));

  it("signs in, hands the token to the core, applies the cloud settings, writes changes, signs out", async () => {
    const { bridge } = freshPage();
    const cloud = connect(`page-${Date.now()}`);
    useCloud(cloud);
    bridge.handlers.set("set_target_language", () => null);

    await authStore.initOnce();
    await settingsStore.initOnce();
    await until(() => bridge.commands("set_auth_token").some((a) => a.token === null), "the signed-out token");
    expect($auth.get()).toMatchObject({ user: null, loading: false });

    await cloud.signInWithEmail(email, "secret-password");
    const token = await until(
      () => bridge.commands("set_auth_token").map((a) => a.token).find((t) => typeof t === "string"),
      "the ID token",
    );
    expect(String(token).split(".")).toHaveLength(3); // a JWT from the account service
    const applied = await until(() => bridge.commands("apply_settings")[0], "apply_settings");
    expect(applied).toEqual({ settings: SETTINGS });
    expect($auth.get().user).toMatchObject({ uid, email });

    // A change on this page reaches the document 1.5 s later.
    await settingsStore.setTargetLanguage("ko");
    await until(async () => (await cloud.loadSettings(uid))?.targetLanguage === "ko", "the cloud write");

    bridge.calls.length = 0;
    await authStore.signOut();
    await until(() => bridge.commands("set_auth_token").length > 0, "the null token after sign-out");
    expect(bridge.calls.map((c) => c.cmd)[0]).toBe("clear_local_settings");
    expect(bridge.commands("set_auth_token")).toEqual([{ token: null }]);
    await until(() => $auth.get().user === null || undefined, "the signed-out state");
  });

  it.skipIf(!firestoreEmulator)("merges the settings into the document and keeps its other fields", async () => {
    const cloud = connect(`merge-${Date.now()}`);
    await cloud.signInWithEmail(email, "secret-password");
    expect(await cloud.loadSettings("nobody")).toBeNull(); // also connects this app to the emulator
    const { doc, getFirestore, setDoc, getDoc } = await import("firebase/firestore/lite");
    const { getApps } = await import("firebase/app");
    const app = getApps().find((a) => a.name.startsWith("merge-"))!;
    await setDoc(doc(getFirestore(app), "users", uid), { plan: "free" }, { merge: true });
    await cloud.saveSettings(uid, { ...SETTINGS, emitImage: false });
    const stored = (await getDoc(doc(getFirestore(app), "users", uid))).data();
    expect(stored).toEqual({ plan: "free", settings: { ...SETTINGS, emitImage: false } });
    await cloud.signOut();
  });
});
