import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, statSync, writeFileSync } from "node:fs";
import { basename, dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { defineConfig, type HtmlTagDescriptor, type Plugin } from "vite";

const root = dirname(fileURLToPath(import.meta.url));

// The global style sheet asks for these six files under /fonts/Geist/webfonts/ (the
// package names the upright variable font differently); nothing else is shipped.
// They are placed among the public files, which the build copies as they are.
const geistFonts: Record<string, string> = {
  "Geist[wght].woff2": "Geist-Variable.woff2",
  "Geist-Italic[wght].woff2": "Geist-Italic[wght].woff2",
  "Geist-Regular.woff2": "Geist-Regular.woff2",
  "Geist-Medium.woff2": "Geist-Medium.woff2",
  "Geist-SemiBold.woff2": "Geist-SemiBold.woff2",
  "Geist-Bold.woff2": "Geist-Bold.woff2",
};

function placeGeistFonts(): void {
  const from = join(root, "node_modules/geist/dist/fonts/geist-sans");
  const to = join(root, "public/fonts/Geist/webfonts");
  mkdirSync(to, { recursive: true });
  for (const [name, source] of Object.entries(geistFonts)) {
    const target = join(to, name);
    const bytes = readFileSync(join(from, source));
    if (existsSync(target) && statSync(target).size === bytes.length) continue;
    // A rename, so that a build running beside this one never reads half a file.
    const part = `${target}.${process.pid}.part`;
    writeFileSync(part, bytes);
    renameSync(part, target);
  }
}

// The development server injects an inline script for hot reloading, which the
// pages' content-security policy refuses; the policy applies to built pages only.
function policyOnlyInBuildsPlugin(): Plugin {
  return {
    name: "dravik-policy-only-in-builds",
    apply: "serve",
    transformIndexHtml(html) {
      return html.replace(/\s*<meta http-equiv="Content-Security-Policy"[^>]*>/, "");
    },
  };
}

// The settings and onboarding pages ask for these while their script loads rather than
// after it ran: the texts of the language every page loads (English, also the fallback
// of every other), each file there is, and the upright font under the very address the
// style sheet asks for. Added after the build's own rewriting, so they stand as written.
const preloadingPages = ["settings.html", "onboarding.html"];

function preloadTags(): HtmlTagDescriptor[] {
  const texts = readdirSync(join(root, "public/locales/en"))
    .filter((name) => name.endsWith(".json"))
    .sort()
    .map((name) => ({ href: `./locales/en/${name}`, as: "fetch" }));
  const font = { href: "/fonts/Geist/webfonts/Geist%5Bwght%5D.woff2", as: "font", type: "font/woff2" };
  return [...texts, font].map((attrs) => ({
    tag: "link",
    attrs: { rel: "preload", ...attrs, crossorigin: "anonymous" },
    injectTo: "head",
  }));
}

function preloadPlugin(): Plugin {
  return {
    name: "dravik-preloads",
    transformIndexHtml: {
      order: "post",
      handler: (_html, { filename }) => (preloadingPages.includes(basename(filename)) ? preloadTags() : []),
    },
  };
}

// What only the settings and onboarding pages use, kept out of the recorder's load.
const windowManagementModules = [
  "/src/models/",
  "/src/foundation/useAudioDevices.ts",
  "/src/foundation/i18n/InterfaceLanguageSelect.tsx",
  "/src/foundation/lib/mergeRefs.ts",
  "/src/foundation/ui/AlertDialog.tsx",
  "/src/foundation/ui/Blocks.tsx",
  "/src/foundation/ui/ConfirmDialog.tsx",
  "/src/foundation/ui/Input.tsx",
  "/src/foundation/ui/SearchInput.tsx",
  "/src/foundation/ui/Textarea.tsx",
  "/src/foundation/window/",
];

const pages = {
  recorder: resolve(root, "recorder.html"),
  settings: resolve(root, "settings.html"),
  onboarding: resolve(root, "onboarding.html"),
};

export default defineConfig(({ mode }) => {
  placeGeistFonts();
  return {
    // Relative paths: the pages lie at the top of the embedded folder with assets/ beside them.
    base: "./",
    plugins: [react(), policyOnlyInBuildsPlugin(), preloadPlugin()],
    resolve: { alias: { "@": resolve(root, "src") } },
    server: { port: 1420, strictPort: true },
    build: {
      // The component gallery exists for the browser tests only and never enters dist/.
      outDir: mode === "gallery" ? "dist-gallery" : "dist",
      emptyOutDir: true,
      chunkSizeWarningLimit: 1500,
      rollupOptions: {
        input: mode === "gallery" ? { gallery: resolve(root, "gallery.html") } : pages,
        output: {
          // One chunk for the foundation every page loads, one for what the settings
          // and onboarding pages share; libraries follow the code that uses them.
          manualChunks(id: string) {
            if (windowManagementModules.some((path) => id.includes(path))) return "window-management";
            if (id.includes("/src/foundation/") || id.endsWith("/src/styles/global.css")) return "global";
            return undefined;
          },
        },
      },
    },
  };
});
