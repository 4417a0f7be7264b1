import type { IpcCommandName } from "@/generated/bridge";
import { invoke } from "./ipc";
import type { IpcCommands } from "./ipcCommands";

// The page's side of crash reporting: an error that nothing in the page caught
// goes to the back end's crash reporter as an envelope (a header line, an item
// header line and the event), and what the page logged as a warning or an error
// goes along as a breadcrumb, kept by the back end for the next report.

export const envelopeCommand = "plugin:crash-report|envelope" satisfies IpcCommandName;
export const breadcrumbCommand = "plugin:crash-report|breadcrumb" satisfies IpcCommandName;

export interface PageBreadcrumb {
  timestamp: string;
  level: "warning" | "error";
  category: string;
  message: string;
}

// What one breadcrumb or one error message may carry: a page stuck in a loop
// of errors must not flood the back end.
const textLimit = 2000;
const breadcrumbLimit = 200;
const stackLimit = 16_000;

const clip = (text: string, limit: number) => (text.length > limit ? `${text.slice(0, limit)}…` : text);

function describe(value: unknown): string {
  if (value instanceof Error) return `${value.name}: ${value.message}`;
  if (typeof value === "string") return value;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

// A breadcrumb keeps the page's own words, never the values logged with them (a form's fields,
// an API key a person typed): the first text and, of the rest, only what kind each is.
export function breadcrumbMessage(args: unknown[]): string {
  const parts = args.map((value, index) => {
    if (index === 0 && typeof value === "string") return value;
    if (value instanceof Error) return `[${value.name}]`;
    return `[${value === null ? "null" : typeof value}]`;
  });
  return clip(parts.join(" "), breadcrumbLimit);
}

// 32 hexadecimal digits; getRandomValues, unlike randomUUID, needs no secure context.
function eventId(): string {
  return Array.from(crypto.getRandomValues(new Uint8Array(16)), (byte) => byte.toString(16).padStart(2, "0")).join("");
}

// The envelope of one error: its type and message, the stack as the engine wrote
// it, and the page's path (never its query, which could carry anything).
export function errorEnvelope(error: unknown, mechanism: "onerror" | "onunhandledrejection", now = new Date()): string {
  const id = eventId();
  const type = error instanceof Error ? error.name : "Error";
  const value = clip(error instanceof Error ? error.message : describe(error), textLimit);
  const stack = error instanceof Error && typeof error.stack === "string" ? clip(error.stack, stackLimit) : undefined;
  const event = {
    event_id: id,
    timestamp: now.toISOString(),
    platform: "javascript",
    level: "error",
    logger: "page",
    request: { url: location.pathname },
    exception: { values: [{ type, value, mechanism: { type: mechanism, handled: false }, ...(stack ? { stacktrace: stack } : {}) }] },
  };
  return [JSON.stringify({ event_id: id, sent_at: now.toISOString() }), JSON.stringify({ type: "event" }), JSON.stringify(event)].join(
    "\n",
  );
}

// Calls to the back end never fail the page, and a failure is not reported again.
const send = <C extends typeof envelopeCommand | typeof breadcrumbCommand>(command: C, args: IpcCommands[C]["args"]) =>
  void invoke(command, args).catch(() => {});

let installed = false;

// Once per page, before the page's own code runs.
export function installCrashReporter(): void {
  if (installed) return;
  installed = true;
  window.addEventListener("error", (event) => {
    send(envelopeCommand, { envelope: errorEnvelope(event.error ?? event.message, "onerror") });
  });
  window.addEventListener("unhandledrejection", (event) => {
    send(envelopeCommand, { envelope: errorEnvelope(event.reason, "onunhandledrejection") });
  });
  for (const level of ["warn", "error"] as const) {
    const original = console[level].bind(console);
    console[level] = (...args: unknown[]) => {
      original(...args);
      const breadcrumb: PageBreadcrumb = {
        timestamp: new Date().toISOString(),
        level: level === "warn" ? "warning" : "error",
        category: "console",
        message: breadcrumbMessage(args),
      };
      send(breadcrumbCommand, { breadcrumb });
    };
  }
}
