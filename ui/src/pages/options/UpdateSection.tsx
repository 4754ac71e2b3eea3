// UPDATES: the version, a check, and download-and-install with a restart once it is installed.
import { useEffect, useState } from "preact/hooks";

import { useTexts } from "../../i18n/useTexts";
import { appVersion, checkForUpdate, downloadAndInstallUpdate, errorText, restart } from "../../shell/shell";

type UpdateState =
  | { kind: "idle" | "checking" | "up-to-date" | "ready" }
  | { kind: "available" | "downloading"; version: string }
  | { kind: "error"; message: string };

export function UpdateSection() {
  const { t } = useTexts();
  const [version, setVersion] = useState("");
  const [state, setState] = useState<UpdateState>({ kind: "idle" });

  useEffect(() => {
    appVersion().then(setVersion, () => {});
  }, []);

  const check = async () => {
    setState({ kind: "checking" });
    try {
      const update = await checkForUpdate();
      setState(update ? { kind: "available", version: update.version } : { kind: "up-to-date" });
    } catch (e) {
      setState({ kind: "error", message: errorText(e) });
    }
  };
  const install = async (updateVersion: string) => {
    setState({ kind: "downloading", version: updateVersion });
    try {
      await downloadAndInstallUpdate();
      setState({ kind: "ready" });
    } catch (e) {
      setState({ kind: "error", message: errorText(e) });
    }
  };

  const busy = state.kind === "checking" || state.kind === "downloading";
  const buttonText =
    state.kind === "checking" ? t("options.update.checking")
    : state.kind === "downloading" ? t("options.update.downloading")
    : t("options.update.checkForUpdates");

  return (
    <section data-update-state={state.kind}>
      <h2 class="options-heading">{t("options.sections.updates")}</h2>
      <div class="setting-row">
        <span>{t("options.update.version", { version })}</span>
        {state.kind !== "ready" && (
          <button type="button" class="small-button" disabled={busy} onClick={() => void check()}>
            {buttonText}
          </button>
        )}
      </div>
      {state.kind === "up-to-date" && <p class="update-note">{t("options.update.upToDate")}</p>}
      {state.kind === "available" && (
        <>
          <p class="update-available">{t("options.update.available", { version: state.version })}</p>
          <button type="button" class="update-button" onClick={() => void install(state.version)}>
            {t("options.update.downloadAndInstall")}
          </button>
        </>
      )}
      {state.kind === "ready" && (
        <>
          <p class="update-available">{t("options.update.readyToRestart")}</p>
          <button type="button" class="update-button" onClick={() => void restart().catch(() => {})}>
            {t("options.update.restartNow")}
          </button>
        </>
      )}
      {state.kind === "error" && <p class="update-error">{state.message}</p>}
    </section>
  );
}
