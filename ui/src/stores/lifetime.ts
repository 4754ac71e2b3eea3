// Subscriptions that live as long as the page: released when the document unloads.
import type { Unlisten } from "../shell/shell";

export function releaseOnUnload(release: Unlisten): void {
  window.addEventListener("pagehide", () => release(), { once: true });
}
