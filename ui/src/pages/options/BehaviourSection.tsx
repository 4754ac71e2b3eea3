// BEHAVIOUR: six switches, each writing its setting through the settings store.
import { useTexts } from "../../i18n/useTexts";
import { $settings, settingsStore, useSelector, type FrontendSettings } from "../../stores";
import { ToggleSwitch } from "./ToggleSwitch";

type SwitchField = "continuousMode" | "subtitleMode" | "dualWindow" | "scannerHidden" | "emitImage" | "scannerLocked";

const ROWS: readonly { field: SwitchField; texts: string; set: (value: boolean) => Promise<void> }[] = [
  { field: "continuousMode", texts: "continuousMode", set: settingsStore.setContinuousMode },
  { field: "subtitleMode", texts: "subtitleMode", set: settingsStore.setSubtitleMode },
  { field: "dualWindow", texts: "dualWindow", set: settingsStore.setDualWindow },
  { field: "scannerHidden", texts: "hideScanner", set: settingsStore.setScannerHidden },
  { field: "emitImage", texts: "emitImage", set: settingsStore.setEmitImage },
  { field: "scannerLocked", texts: "lockScanner", set: settingsStore.setScannerLocked },
];

function SwitchRow(props: { row: (typeof ROWS)[number]; settings: FrontendSettings | null }) {
  const { t } = useTexts();
  const { row, settings } = props;
  const label = t(`options.behaviour.${row.texts}`);
  // The image is only shown in the results window.
  const inactive = row.field === "emitImage" && !settings?.dualWindow;
  return (
    <div class={`switch-row${inactive ? " inactive" : ""}`} data-setting={row.field}>
      <div class="switch-texts">
        <span class="switch-label">{label}</span>
        <span class="switch-description">{t(`options.behaviour.${row.texts}Desc`)}</span>
      </div>
      {settings && (
        <ToggleSwitch on={settings[row.field]} label={label} disabled={inactive}
          onToggle={() => void row.set(!settings[row.field])} />
      )}
    </div>
  );
}

export function BehaviourSection() {
  const { t } = useTexts();
  const settings = useSelector($settings, (s) => s.settings);
  return (
    <section>
      <h2 class="options-heading">{t("options.sections.behaviour")}</h2>
      {ROWS.map((row) => (
        <SwitchRow key={row.field} row={row} settings={settings} />
      ))}
    </section>
  );
}
