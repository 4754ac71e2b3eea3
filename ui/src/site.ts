// The product web site (a build setting, VITE_PRODUCT_SITE_URL); the pages link to its terms and privacy
// pages. The default host is reserved and never resolves: release builds set the real site.
const DEFAULT_SITE = "https://www.ulmaren.invalid";

export function siteUrl(path: "/terms" | "/privacy"): string {
  const base = import.meta.env.VITE_PRODUCT_SITE_URL || DEFAULT_SITE;
  return base.replace(/\/+$/, "") + path;
}
