import type { Language } from "../state/types";

export interface LanguageEntry {
  name: string;
  code: Language;
  flag: string;
}

// The flag emoji of a two-letter region: its regional-indicator letters.
function flagOf(region: string): string {
  return String.fromCodePoint(...[...region].map((letter) => 0x1f1e6 + letter.charCodeAt(0) - 65));
}

const entries: [string, Language, string | null][] = [
  ["Auto", "auto", null],
  ["Arabic", "ar", "SA"],
  ["Chinese", "zh", "CN"],
  ["Dutch", "nl", "NL"],
  ["English", "en", "GB"],
  ["Finnish", "fi", "FI"],
  ["French", "fr", "FR"],
  ["German", "de", "DE"],
  ["Hindi", "hi", "IN"],
  ["Italian", "it", "IT"],
  ["Japanese", "ja", "JP"],
  ["Korean", "ko", "KR"],
  ["Norwegian", "no", "NO"],
  ["Polish", "pl", "PL"],
  ["Portuguese", "pt", "PT"],
  ["Punjabi (Eastern)", "pa", "IN"],
  ["Romanian", "ro", "RO"],
  ["Russian", "ru", "RU"],
  ["Spanish", "es", "ES"],
  ["Swedish", "sv", "SE"],
  ["Turkish", "tr", "TR"],
  ["Ukrainian", "uk", "UA"],
  ["Vietnamese", "vi", "VN"],
];

// The transcription languages; "Auto" carries the globe with meridians.
export const languageList: LanguageEntry[] = entries.map(([name, code, region]) => ({
  name,
  code,
  flag: region === null ? "\u{1F310}" : flagOf(region),
}));
