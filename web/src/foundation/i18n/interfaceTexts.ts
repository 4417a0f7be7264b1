import i18next, { type i18n, type InitOptions, type Module } from "i18next";
import LanguageDetector from "i18next-browser-languagedetector";
import HttpBackend from "i18next-http-backend";
import { initReactI18next } from "react-i18next";

export const interfaceNamespaces = ["settings", "recorder", "onboarding"] as const;
export type InterfaceNamespace = (typeof interfaceNamespaces)[number];

// Languages with text files. Any other language, also one the web view reports,
// falls back to English at once instead of asking for files that do not exist.
export const interfaceLanguages = ["en", "pl"] as const;

export const interfaceTextOptions: InitOptions = {
  fallbackLng: "en",
  supportedLngs: [...interfaceLanguages],
  // Loading and language events on the console, in development only.
  debug: import.meta.env.DEV && import.meta.env.MODE !== "test",
  ns: [...interfaceNamespaces],
  defaultNS: "settings",
  interpolation: { escapeValue: false },
  backend: { loadPath: "/locales/{{lng}}/{{ns}}.json" },
  detection: {
    order: ["querystring", "cookie", "localStorage", "sessionStorage", "navigator", "htmlTag"],
    lookupQuerystring: "lng",
    caches: ["localStorage"],
  },
};

// One text instance per page. Tests hand in a loader of their own.
export function createInterfaceTexts(backend: Module = HttpBackend): i18n {
  const instance = i18next.createInstance();
  instance.use(backend).use(LanguageDetector).use(initReactI18next);
  // Screen readers speak the page in the language its root element names.
  instance.on("languageChanged", () => {
    if (typeof document !== "undefined") document.documentElement.lang = instance.resolvedLanguage ?? "en";
  });
  void instance.init(interfaceTextOptions);
  return instance;
}
