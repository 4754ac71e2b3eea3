// The Options window: languages, the look of the translation boxes, behaviour, updates and the account,
// a bar that starts a new selection, and the terms and privacy links. Every setting control writes
// through the settings store the moment it changes.
import { useEffect } from "preact/hooks";

import { CloseButton } from "../components/CloseButton";
import { DRAG_REGION } from "../components/dragRegion";
import { MainLogo } from "../components/MainLogo";
import { $settings, settingsStore } from "../stores";
import { mirrorCoreChangesToCloud } from "../stores/cloudSettings";
import { AccountSection } from "./options/AccountSection";
import { BehaviourSection } from "./options/BehaviourSection";
import { CreateScannerBar } from "./options/CreateScannerBar";
import { DisplaySection } from "./options/DisplaySection";
import { FooterLinks } from "./options/FooterLinks";
import { LanguageSection } from "./options/LanguageSection";
import { UpdateSection } from "./options/UpdateSection";
import "../styles/page-colors.css";
import "./options/options.css";

export function OptionsPage() {
  useEffect(() => {
    // The page that lives as long as the program keeps the cloud copy in step with every change.
    mirrorCoreChangesToCloud();
    settingsStore.initOnce().catch(() => {});
    // A window that never got its settings asks again whenever it is focused.
    const retry = () => {
      if (!$settings.get().settings) void settingsStore.refreshSettings();
    };
    window.addEventListener("focus", retry);
    return () => window.removeEventListener("focus", retry);
  }, []);

  return (
    <div class="options-page" data-page="Options">
      <header class="options-header" {...DRAG_REGION}>
        <MainLogo height={44} />
        <CloseButton />
      </header>
      <div class="options-body">
        <LanguageSection />
        <div class="options-divider" />
        <DisplaySection />
        <div class="options-divider" />
        <BehaviourSection />
        <div class="options-divider" />
        <UpdateSection />
        <AccountSection />
      </div>
      <CreateScannerBar />
      <FooterLinks />
    </div>
  );
}
