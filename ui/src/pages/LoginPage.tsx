// The Login window: e-mail and password sign-in or account creation at the cloud account service, or a
// Google sign-in through the core's browser flow. Its window starts hidden and shows once the account
// listener reports nobody signed in; once someone is signed in it shows Options and hides itself;
// handing the token to the core is the account listener's business (authStore).
import { useEffect, useRef, useState } from "preact/hooks";

import { getCloud } from "../cloud/cloud";
import { MainLogo } from "../components/MainLogo";
import { Tagged } from "../i18n/Tagged";
import { useTexts } from "../i18n/useTexts";
import { hideCurrentWindow, invoke, openUrl, showWindow } from "../shell/shell";
import { siteUrl } from "../site";
import { $auth, useSelector } from "../stores";
import { loginErrorText } from "./login/errors";
import { GoogleMark } from "./login/GoogleMark";
import "./login/login.css";

interface GoogleSignInResult {
  oauthIdToken: string | null;
  oauthAccessToken: string | null;
}

async function goToOptions(): Promise<void> {
  await showWindow("Options");
  await hideCurrentWindow();
}

function EyeIcon(props: { open: boolean }) {
  return (
    <svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true">
      <path d="M1 12s4-7 11-7 11 7 11 7-4 7-11 7S1 12 1 12z" />
      <circle cx="12" cy="12" r="3" />
      {!props.open && <path d="M3 3l18 18" />}
    </svg>
  );
}

export function LoginPage() {
  const { t } = useTexts();
  const user = useSelector($auth, (s) => s.user);
  const loading = useSelector($auth, (s) => s.loading);

  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [signUp, setSignUp] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [passwordShown, setPasswordShown] = useState(false);
  const [waiting, setWaiting] = useState(false);
  // Identifies the current Google attempt: a cancelled attempt's late answer finds it moved on.
  const generation = useRef(0);

  // The window starts hidden and is shown only once the account listener knows that nobody is signed
  // in: with a kept sign-in, Login never flashes before Options takes its place.
  // Signed in, the form forgets the password: after a sign-out the next person at the machine finds the
  // form as a new start leaves it, with only the e-mail address filled in.
  useEffect(() => {
    if (loading) return;
    if (user) {
      setPassword("");
      setPasswordShown(false);
      setSignUp(false);
      goToOptions().catch(() => {});
    } else showWindow("Login").catch(() => {});
  }, [loading, user]);

  const submitEmail = async (e: Event) => {
    e.preventDefault();
    setBusy(true);
    setError(null);
    try {
      const cloud = await getCloud();
      if (signUp) await cloud.createAccountWithEmail(email, password);
      else await cloud.signInWithEmail(email, password);
      await goToOptions();
    } catch (err) {
      console.error("Email auth error:", err);
      setError(loginErrorText(err));
    } finally {
      setBusy(false);
    }
  };

  const signInWithGoogle = async () => {
    const attempt = ++generation.current;
    setBusy(true);
    setWaiting(true);
    setError(null);
    try {
      const result = await invoke<GoogleSignInResult>("google_sign_in");
      if (generation.current !== attempt) return;
      await (await getCloud()).signInWithGoogleAccessToken(result.oauthAccessToken ?? "");
      await goToOptions();
    } catch (err) {
      if (generation.current !== attempt) return;
      console.error("Google auth error:", err);
      setError(loginErrorText(err));
    } finally {
      if (generation.current === attempt) {
        setBusy(false);
        setWaiting(false);
      }
    }
  };

  const cancelGoogle = () => {
    generation.current++;
    setBusy(false);
    setWaiting(false);
    setError(null);
  };

  if (loading) {
    return (
      <div class="login-page" data-page="Login">
        <div class="login-spinner" role="progressbar" />
      </div>
    );
  }

  const submitText = busy ? t("login.pleaseWait") : signUp ? t("login.createAccount") : t("login.signIn");
  return (
    <div class="login-page" data-page="Login">
      <div class="login-column">
        <MainLogo width={260} />
        <p class="login-subtitle">{signUp ? t("login.createAnAccount") : t("login.signInToContinue")}</p>

        {waiting ? (
          <div class="google-row">
            <button type="button" class="google-button waiting" disabled>
              <GoogleMark />
              {t("login.waitingForBrowser")}
            </button>
            <button type="button" class="login-cancel" onClick={cancelGoogle}>
              {t("common.cancel")}
            </button>
          </div>
        ) : (
          <button type="button" class="google-button" disabled={busy} onClick={() => void signInWithGoogle()}>
            <GoogleMark />
            {t("login.continueWithGoogle")}
          </button>
        )}

        <div class="login-divider">{t("login.or")}</div>

        <form class="login-form" onSubmit={(e) => void submitEmail(e)}>
          <input class="login-input" type="email" name="email" placeholder={t("login.emailPlaceholder")} required
            disabled={busy} value={email} onInput={(e) => setEmail((e.currentTarget as HTMLInputElement).value)} />
          <div class="password-box">
            <input class="login-input" type={passwordShown ? "text" : "password"} name="password"
              placeholder={t("login.passwordPlaceholder")} required disabled={busy} value={password}
              onInput={(e) => setPassword((e.currentTarget as HTMLInputElement).value)} />
            <button type="button" class="eye-button" tabIndex={-1}
              aria-label={passwordShown ? t("login.hidePassword") : t("login.showPassword")}
              onClick={() => setPasswordShown((shown) => !shown)}>
              <EyeIcon open={!passwordShown} />
            </button>
          </div>
          {error && <p class="login-error">{error}</p>}
          <button type="submit" class="login-submit" disabled={busy}>
            {submitText}
          </button>
        </form>

        <button type="button" class="login-mode" onClick={() => {
          setSignUp((on) => !on);
          setError(null);
        }}>
          {signUp ? t("login.alreadyHaveAccount") : t("login.dontHaveAccount")}
        </button>

        <p class="login-legal">
          <Tagged
            text={t("login.legalText")}
            elements={{
              termsLink: (inner) => (
                <button type="button" key="terms" onClick={() => openUrl(siteUrl("/terms")).catch(() => {})}>{inner}</button>
              ),
              privacyLink: (inner) => (
                <button type="button" key="privacy" onClick={() => openUrl(siteUrl("/privacy")).catch(() => {})}>{inner}</button>
              ),
            }}
          />
        </p>
      </div>
    </div>
  );
}
