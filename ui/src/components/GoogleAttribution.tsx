// The translation service's attribution, shown while Google Translate provides the shown translations.
import "../styles/page-colors.css";
import "./google-attribution.css";

export const GOOGLE_PROVIDER = "google";

export function showsAttribution(provider: string, groupCount: number): boolean {
  return provider === GOOGLE_PROVIDER && groupCount > 0;
}

export function GoogleAttribution({ variant }: { variant: "corner" | "footer" }) {
  return <div class={`google-attribution google-attribution-${variant}`}>Powered by Google Translate</div>;
}
