export interface BridgeSources {
  events: { kind: string; name: string; payload: string[] }[];
  records: Map<string, string[]>;
  enums: Map<string, string[]>;
  commands: string[];
}
export function readSources(root: string): BridgeSources;
export function generate(sources: BridgeSources): string;
