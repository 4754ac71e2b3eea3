// The routes: the hash part of the window's URL picks the page. A path that matches no route renders
// nothing.
import { useLayoutEffect } from "preact/hooks";

import { LoginPage } from "./pages/LoginPage";
import { OptionsPage } from "./pages/OptionsPage";
import { OverlayPage } from "./pages/OverlayPage";
import { ResultsPage } from "./pages/ResultsPage";
import { ScannerPage } from "./pages/ScannerPage";
import { useRoutePath } from "./routing";

export const ROUTES = [
  { path: "/", name: "Results", page: ResultsPage },
  { path: "/selector", name: "Scanner", page: ScannerPage },
  { path: "/overlay", name: "Overlay", page: OverlayPage },
  { path: "/options", name: "Options", page: OptionsPage },
  { path: "/login", name: "Login", page: LoginPage },
] as const;

export function App() {
  const path = useRoutePath();
  const route = ROUTES.find((r) => r.path === path);
  // The page's name on the body lets the desktop tests see which page a window shows. Set in the same
  // commit as the page itself, so nobody finds the page without its name.
  useLayoutEffect(() => {
    document.body.dataset.route = route?.name ?? "";
  }, [route]);
  if (!route) return null;
  const Page = route.page;
  return <Page />;
}
