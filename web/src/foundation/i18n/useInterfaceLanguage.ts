import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { sendEvent } from "../state/sendEvent";
import { useAppSelector } from "../state/StateProvider";
import type { Language } from "../state/types";

// Keeps the page's texts on the state's interface language.
export function useInterfaceLanguage() {
  const stateLanguage = useAppSelector((state) => state?.interface_language);
  const { i18n } = useTranslation();
  useEffect(() => {
    if (stateLanguage) void i18n.changeLanguage(stateLanguage);
  }, [stateLanguage, i18n]);
  return {
    language: stateLanguage || i18n.language || "en",
    onLanguageChange: (code: Language): void => {
      void sendEvent("ActionChangeInterfaceLanguage", code);
    },
  };
}
