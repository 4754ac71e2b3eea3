// The error of the last run, until the core clears it; each page sizes it its own way.
import "../styles/page-colors.css";
import "./error-banner.css";

export function ErrorBanner({ text, variant }: { text: string; variant: "scanner" | "results" }) {
  return (
    <div class={`error-banner error-banner-${variant}`} role="alert">
      {text}
    </div>
  );
}
