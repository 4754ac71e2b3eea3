// Collects the licences of the npm packages the bundle contains into one text file, for the program's
// third-party notices. Only packages with a module in the output count; each is listed once, by name,
// with its version, its declared licence and the licence file it ships (LICENSE, LICENCE, COPYING, ...).
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, sep } from "node:path";

import type { Plugin } from "vite";

interface BundledPackage {
  name: string;
  version: string;
  license: string;
  text: string;
}

const NODE_MODULES = `${sep}node_modules${sep}`;

// The package folder a module file belongs to: the part after the last node_modules/ is the package
// name, one segment or two for a scoped one.
function packageRoot(file: string): string | null {
  const at = file.lastIndexOf(NODE_MODULES);
  if (at < 0) return null;
  const rest = file.slice(at + NODE_MODULES.length).split(sep);
  const segments = rest[0]?.startsWith("@") ? 2 : 1;
  if (rest.length <= segments) return null;
  return file.slice(0, at + NODE_MODULES.length) + rest.slice(0, segments).join(sep);
}

function readPackage(root: string): BundledPackage | null {
  const manifest = join(root, "package.json");
  if (!existsSync(manifest)) return null;
  const json = JSON.parse(readFileSync(manifest, "utf8")) as { name?: string; version?: string; license?: unknown };
  if (!json.name) return null;
  const licenceFile = readdirSync(root)
    .filter((name) => /^(licen[cs]e|copying|notice)([.-].*)?$/i.test(name))
    .sort()
    .map((name) => readFileSync(join(root, name), "utf8").trim())
    .join("\n\n");
  return {
    name: json.name,
    version: json.version ?? "",
    license: typeof json.license === "string" ? json.license : "see the package",
    text: licenceFile || `(the package ships no licence file; it is published under ${String(json.license ?? "an unstated licence")})`,
  };
}

/** Writes the notices of the bundled npm packages to `output` when the bundle is written. */
export function licenceNotices(output: string | undefined): Plugin {
  return {
    name: "ulmaren-licence-notices",
    apply: "build",
    generateBundle(_options, bundle) {
      if (!output) return;
      const roots = new Set<string>();
      for (const item of Object.values(bundle)) {
        if (item.type !== "chunk") continue;
        for (const id of item.moduleIds ?? Object.keys(item.modules)) {
          const root = packageRoot(id.replace(/^\0/, "").split("?")[0] ?? "");
          if (root) roots.add(root);
        }
      }
      const packages = [...roots]
        .map(readPackage)
        .filter((found): found is BundledPackage => found !== null)
        .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
      const seen = new Set<string>();
      const sections = packages
        .filter((found) => !seen.has(found.name) && seen.add(found.name))
        .map((found) => `== ${found.name} ${found.version} (${found.license}) ==\n\n${found.text}\n`);
      mkdirSync(dirname(output), { recursive: true });
      writeFileSync(
        output,
        "The program's pages bundle these npm packages, under the licences below.\n\n" + sections.join("\n"),
      );
    },
  };
}
