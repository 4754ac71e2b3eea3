// Hash routing: the path after "#" in the window's URL ("index.html#/options"); no hash is "/".
import { useEffect, useState } from "preact/hooks";

/** The route path of a location hash: "" and "#" give "/", "#options" and "#/options" give "/options". */
export function routePath(hash: string): string {
  const path = hash.replace(/^#/, "").split("?")[0]!;
  if (path === "") return "/";
  return path.startsWith("/") ? path : `/${path}`;
}

/** The current route path; re-renders on every hash change. */
export function useRoutePath(): string {
  const [path, setPath] = useState(() => routePath(location.hash));
  useEffect(() => {
    const follow = () => setPath(routePath(location.hash));
    window.addEventListener("hashchange", follow);
    follow();
    return () => window.removeEventListener("hashchange", follow);
  }, []);
  return path;
}
