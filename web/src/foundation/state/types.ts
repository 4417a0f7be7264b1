// The application state and every record that crosses the bridge, in the JSON form the
// back end writes them: generated from the back end's own records (src/generated/bridge.ts).

import type { Language } from "@/generated/bridge";

export type * from "@/generated/bridge";

// The transcription languages in the back end's order, for the pages' lists.
export const languageCodes = [
  "auto",
  "ar",
  "zh",
  "nl",
  "en",
  "fi",
  "fr",
  "de",
  "hi",
  "it",
  "ja",
  "ko",
  "no",
  "pl",
  "pt",
  "pa",
  "ro",
  "ru",
  "es",
  "sv",
  "tr",
  "uk",
  "vi",
] as const satisfies readonly Language[];
// Every language the back end knows is listed here.
type Holds<T extends true> = T;
export type LanguageCodesHold = Holds<[Exclude<Language, (typeof languageCodes)[number]>] extends [never] ? true : false>;
