// Firebase Authentication and Cloud Firestore behind the `Cloud` interface. Authentication is loaded as
// its own chunk when a page starts its account listener; Firestore, the larger part, only when a page
// first reads or writes the settings document (after a sign-in), so the main bundle stays small.
import { initializeApp, type FirebaseApp } from "firebase/app";
import {
  GoogleAuthProvider,
  browserLocalPersistence,
  connectAuthEmulator,
  createUserWithEmailAndPassword,
  deleteUser,
  initializeAuth,
  inMemoryPersistence,
  indexedDBLocalPersistence,
  onAuthStateChanged,
  onIdTokenChanged,
  signInWithCredential,
  signInWithEmailAndPassword,
  signOut,
  type Auth,
  type Persistence,
  type User,
} from "firebase/auth";

import type { Cloud, CloudUser } from "./cloud";
import type { SettingsDocuments } from "./documents";
import { refreshingKeptToken } from "./emulatorPersistence";

/** The cloud project's web configuration and, for development and tests, the emulators to use. */
export interface FirebaseSettings {
  apiKey: string;
  authDomain: string;
  projectId: string;
  storageBucket: string;
  messagingSenderId: string;
  appId: string;
  /** "host:port" of the Auth emulator, or empty for the real service. */
  authEmulator: string;
  /** "host:port" of the Firestore emulator, or empty for the real service. */
  firestoreEmulator: string;
}

// Without build settings the front-end talks to local emulators of a demo- project, which never reaches
// a real project (see ui/README.md).
const DEVELOPMENT_DEFAULT: FirebaseSettings = {
  apiKey: "demo-api-key",
  authDomain: "demo-ulmaren.firebaseapp.com",
  projectId: "demo-ulmaren",
  storageBucket: "",
  messagingSenderId: "",
  appId: "",
  authEmulator: "127.0.0.1:9099",
  firestoreEmulator: "127.0.0.1:8080",
};

/**
 * Whether this build may talk to the Auth emulator: fixed when the front-end is built, so that a build
 * configured for a real cloud project (a project id and no emulator) carries none of the emulator's
 * workarounds; the bundler drops them as dead code.
 */
const EMULATOR_BUILD = !import.meta.env.VITE_FIREBASE_PROJECT_ID || !!import.meta.env.VITE_FIREBASE_AUTH_EMULATOR;

/** The configuration the build was made with (VITE_FIREBASE_* settings), else the development default. */
export function buildTimeConfig(): FirebaseSettings {
  const env = import.meta.env;
  if (!env.VITE_FIREBASE_PROJECT_ID) return DEVELOPMENT_DEFAULT;
  return {
    apiKey: env.VITE_FIREBASE_API_KEY ?? "",
    authDomain: env.VITE_FIREBASE_AUTH_DOMAIN ?? "",
    projectId: env.VITE_FIREBASE_PROJECT_ID,
    storageBucket: env.VITE_FIREBASE_STORAGE_BUCKET ?? "",
    messagingSenderId: env.VITE_FIREBASE_MESSAGING_SENDER_ID ?? "",
    appId: env.VITE_FIREBASE_APP_ID ?? "",
    authEmulator: env.VITE_FIREBASE_AUTH_EMULATOR ?? "",
    firestoreEmulator: env.VITE_FIRESTORE_EMULATOR ?? "",
  };
}

function asCloudUser(user: User | null): CloudUser | null {
  return user;
}

export function createFirebaseCloud(settings: FirebaseSettings, appName?: string): Cloud {
  const { authEmulator, firestoreEmulator, ...options } = settings;
  const app: FirebaseApp = initializeApp(options, appName);
  // The sign-in lives in the web view's local storage, which every window shares and which tells the
  // other windows of a change by an event. (Kept in IndexedDB, every page would poll it every 800 ms,
  // all day long in a tray program.) A sign-in that earlier versions kept in IndexedDB is moved over
  // by the SDK when a page starts.
  const kept = (p: Persistence) => (EMULATOR_BUILD && authEmulator ? refreshingKeptToken(p) : p);
  const auth: Auth = initializeAuth(app, {
    persistence:
      typeof localStorage === "undefined" ? inMemoryPersistence : [kept(browserLocalPersistence), kept(indexedDBLocalPersistence)],
  });
  if (authEmulator) connectAuthEmulator(auth, `http://${authEmulator}`, { disableWarnings: true });
  let documents: Promise<SettingsDocuments> | null = null;
  const settingsDocuments = () => (documents ??= import("./documents").then((m) => m.connectDocuments(app, firestoreEmulator)));

  return {
    onIdTokenChanged: (listener) => onIdTokenChanged(auth, (u) => listener(asCloudUser(u))),
    onAuthStateChanged: (listener) => onAuthStateChanged(auth, (u) => listener(asCloudUser(u))),
    currentUser: () => asCloudUser(auth.currentUser),
    async signInWithEmail(email, password) {
      await signInWithEmailAndPassword(auth, email, password);
    },
    async createAccountWithEmail(email, password) {
      await createUserWithEmailAndPassword(auth, email, password);
    },
    async signInWithGoogleAccessToken(accessToken) {
      await signInWithCredential(auth, GoogleAuthProvider.credential(null, accessToken));
    },
    async deleteCurrentUser() {
      if (auth.currentUser) await deleteUser(auth.currentUser);
    },
    signOut: () => signOut(auth),
    loadSettings: async (uid) => (await settingsDocuments()).load(uid),
    saveSettings: async (uid, cloudSettings) => (await settingsDocuments()).save(uid, cloudSettings),
  };
}
