// Stub until the Login page is built: the title and the legal text with its two links.
import { Tagged } from "../i18n/Tagged";
import { useTexts } from "../i18n/useTexts";
import { stubStyle } from "./stubStyle";

export function LoginPage() {
  const { t } = useTexts();
  return (
    <div data-page="Login" style={{ ...stubStyle, background: "var(--login-bg)" }}>
      <h2>{t("login.signInToContinue")}</h2>
      <p>
        <Tagged
          text={t("login.legalText")}
          elements={{
            termsLink: (inner) => <a key="terms">{inner}</a>,
            privacyLink: (inner) => <a key="privacy">{inner}</a>,
          }}
        />
      </p>
    </div>
  );
}
