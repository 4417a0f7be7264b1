import "@/styles/global.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";
import { interfaceTexts } from "@/foundation/i18n/instance";
import { Gallery } from "./Gallery";

// ?theme=dark shows the dark scheme; the page starts light.
const theme = new URLSearchParams(window.location.search).get("theme") === "dark" ? "dark" : "light";
document.documentElement.classList.add(theme);

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <I18nextProvider i18n={interfaceTexts} defaultNS="settings">
      <Gallery theme={theme} />
    </I18nextProvider>
  </StrictMode>,
);
