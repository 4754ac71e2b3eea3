// ACCOUNT (only while signed in): who is signed in, sign out, and delete with a confirmation.
import { useState } from "preact/hooks";

import { useTexts } from "../../i18n/useTexts";
import { $auth, useSelector } from "../../stores";
import { deleteAccount, signOutToLogin } from "./account";

function Confirmation(props: { onCancel: () => void }) {
  const { t } = useTexts();
  const [deleting, setDeleting] = useState(false);
  const confirm = async () => {
    setDeleting(true);
    try {
      await deleteAccount();
    } catch {
      // Showing Login or hiding this window failed; the account is gone or signed out already.
    } finally {
      setDeleting(false);
    }
  };
  return (
    <div class="delete-confirmation">
      <p class="delete-warning">{t("options.account.deleteAccountWarning")}</p>
      <div class="delete-buttons">
        <button type="button" class="confirm-delete" disabled={deleting} onClick={() => void confirm()}>
          {deleting ? t("options.account.deleting") : t("options.account.confirmDelete")}
        </button>
        <button type="button" class="cancel-delete" disabled={deleting} onClick={props.onCancel}>
          {t("common.cancel")}
        </button>
      </div>
    </div>
  );
}

function SignedInAccount(props: { label: string }) {
  const { t } = useTexts();
  const [confirming, setConfirming] = useState(false);
  return (
    <>
      <div class="setting-row">
        {/* Cut with an ellipsis at rest; the pointer on it shows the whole address (and its tooltip). */}
        <span class="account-name" title={props.label}>
          {props.label}
        </span>
        <button type="button" class="small-button" onClick={() => void signOutToLogin().catch(() => {})}>
          {t("options.account.signOut")}
        </button>
      </div>
      {confirming ? (
        <Confirmation onCancel={() => setConfirming(false)} />
      ) : (
        <button type="button" class="link-button delete-link" onClick={() => setConfirming(true)}>
          {t("options.account.deleteAccount")}
        </button>
      )}
    </>
  );
}

export function AccountSection() {
  const { t } = useTexts();
  const user = useSelector($auth, (s) => s.user);
  if (!user) return null;
  return (
    <section>
      <div class="options-divider" />
      <h2 class="options-heading">{t("options.sections.account")}</h2>
      {/* A new user starts with the confirmation closed and nothing pending. */}
      <SignedInAccount key={user.uid} label={user.email || user.displayName || t("options.account.signedIn")} />
    </section>
  );
}
