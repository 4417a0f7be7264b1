// Display texts of the catalogue's figures: `parameters` in billions, `size` in
// megabytes (1024 to the gigabyte). No value gives the empty text.

export function formatParameters(billions?: number | null): string {
  if (billions == null) return "";
  if (billions < 1) return `${Math.round(billions * 1000).toFixed(0)} M`;
  return `${billions.toFixed(2)} B`;
}

export function formatSize(megabytes?: number | null): string {
  if (megabytes == null) return "";
  return `${(megabytes / 1024).toFixed(2)} GB`;
}
