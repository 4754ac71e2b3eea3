// Terms and privacy pages of the product web site, in the system browser.
import { useTexts } from "../../i18n/useTexts";
import { openUrl } from "../../shell/shell";
import { siteUrl } from "../../site";

export function FooterLinks() {
  const { t } = useTexts();
  return (
    <div class="options-footer">
      <button type="button" class="link-button footer-link" onClick={() => openUrl(siteUrl("/terms")).catch(() => {})}>
        {t("options.footer.termsOfService")}
      </button>
      <button type="button" class="link-button footer-link" onClick={() => openUrl(siteUrl("/privacy")).catch(() => {})}>
        {t("options.footer.privacyPolicy")}
      </button>
    </div>
  );
}
