// The settings documents users/{uid} in Cloud Firestore; its own chunk, loaded on first use.
//
// The light client: one HTTP request per read or write. The full client keeps a listening channel open
// for a minute after every read, and all five pages share one web process and with it the browser's
// few connections per host: after the five start-up reads, a write waited up to that minute for a free
// connection, and a setting changed in that time reached the cloud late or was overtaken.
import type { FirebaseApp } from "firebase/app";
import { connectFirestoreEmulator, doc, getDoc, getFirestore, setDoc } from "firebase/firestore/lite";

import type { CloudSettings } from "./cloud";

export interface SettingsDocuments {
  load(uid: string): Promise<Record<string, unknown> | null>;
  save(uid: string, settings: CloudSettings): Promise<void>;
}

/** Firestore of the app; `emulator` is "host:port" of the Firestore emulator, or empty. */
export function connectDocuments(app: FirebaseApp, emulator: string): SettingsDocuments {
  const db = getFirestore(app);
  if (emulator) {
    const at = emulator.lastIndexOf(":");
    connectFirestoreEmulator(db, emulator.slice(0, at), Number(emulator.slice(at + 1)));
  }
  return {
    async load(uid) {
      const snapshot = await getDoc(doc(db, "users", uid));
      if (!snapshot.exists()) return null;
      const value: unknown = snapshot.get("settings");
      return value && typeof value === "object" ? (value as Record<string, unknown>) : null;
    },
    async save(uid, settings) {
      // A merge: the document's other fields stay.
      await setDoc(doc(db, "users", uid), { settings }, { merge: true });
    },
  };
}
