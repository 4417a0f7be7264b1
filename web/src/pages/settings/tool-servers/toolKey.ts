// The back end names each tool `<key>--<tool>` for the model, whose function names
// are at most 64 letters, digits, "_" or "-": a key keeps room for "--" and one
// character, holds no "--" and does not end in "-".
export const longestToolKey = 64 - 3;

// The key a server's name suggests: lower case, white space as "_", nothing but
// a-z, 0-9 and "_", single "_" between words, none at either end.
export function toolKeyFromName(name: string): string {
  if (name.trim() === "") return "";
  const key = name
    .toLowerCase()
    .replace(/\s+/g, "_")
    .replace(/[^a-z0-9_]/g, "")
    .replace(/_+/g, "_")
    .replace(/^_|_$/g, "");
  // A long name still gives a key the back end accepts.
  return key.slice(0, longestToolKey).replace(/_$/, "");
}

// Whether the back end would take a key that is not empty.
export function isUsableToolKey(key: string): boolean {
  return key.length <= longestToolKey && /^[A-Za-z0-9_-]+$/.test(key) && !key.includes("--") && !key.endsWith("-");
}

// A random UUID v4, from the web view's random source (randomUUID needs a secure context).
export function newUuid(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6]! & 0x0f) | 0x40;
  bytes[8] = (bytes[8]! & 0x3f) | 0x80;
  const hex = [...bytes].map((byte) => byte.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}
