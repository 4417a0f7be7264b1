import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import type { TestProject } from "vitest/node";
import { chromiumPath } from "./browser";
import { serveFolder } from "./staticServer";

const webDir = join(dirname(fileURLToPath(import.meta.url)), "../..");

declare module "vitest" {
  export interface ProvidedContext {
    pagesUrl: string;
    galleryUrl: string;
  }
}

// In a process of its own, as `npm run build` runs it: a build inside the test
// runner would take its NODE_ENV and come out as a development build.
function buildPages(mode: "production" | "gallery", outDir: string): void {
  const vite = join(webDir, "node_modules/vite/bin/vite.js");
  execFileSync(process.execPath, [vite, "build", "--mode", mode, "--outDir", outDir, "--emptyOutDir", "--logLevel", "warn"], {
    cwd: webDir,
    env: { ...process.env, NODE_ENV: "production" },
    stdio: "inherit",
  });
}

// Builds the pages and the component gallery into a folder of their own and serves
// each on 127.0.0.1.
export default async function setup(project: TestProject) {
  if (!existsSync(chromiumPath)) {
    throw new Error(
      `The browser tests need Debian's chromium at ${chromiumPath}: install the Debian package "chromium" ` +
        "(apt-get install --no-install-recommends chromium), or run scripts/setup.",
    );
  }
  const folder = mkdtempSync(join(tmpdir(), "dravik-web-e2e-"));
  const pagesDir = join(folder, "dist");
  const galleryDir = join(folder, "dist-gallery");
  buildPages("production", pagesDir);
  buildPages("gallery", galleryDir);
  const pages = await serveFolder(pagesDir);
  const gallery = await serveFolder(galleryDir);
  project.provide("pagesUrl", pages.url);
  project.provide("galleryUrl", gallery.url);
  return async () => {
    await pages.close();
    await gallery.close();
    rmSync(folder, { recursive: true, force: true });
  };
}
