// Leaving the account from the Options window: sign out (the core's local settings are cleared first),
// show Login, hide Options. Deleting the account asks the translation service, then the account service,
// and signs out whatever they answer.
import { getCloud } from "../../cloud/cloud";
import { hideCurrentWindow, invoke, showWindow } from "../../shell/shell";
import { authStore } from "../../stores";

export async function signOutToLogin(): Promise<void> {
  await authStore.signOut();
  await showWindow("Login");
  await hideCurrentWindow();
}

export async function deleteAccount(): Promise<void> {
  try {
    await invoke("delete_account");
  } catch {
    // The account service's user is deleted and the user signed out all the same.
  }
  try {
    await (await getCloud()).deleteCurrentUser();
  } catch {
    // E.g. a sign-in too old for deletion: signing out still leaves this machine.
  }
  await signOutToLogin();
}
