import { applyPatch, type Operation } from "fast-json-patch";
import type { AppStateContext, PatchOperation } from "./types";

// Path components that would reach an object's prototype or constructor instead of
// the state's own data. No field of the state bears these names.
const refusedComponents = new Set(["__proto__", "constructor", "prototype"]);

function refusedPointer(pointer: string | undefined): boolean {
  if (pointer === undefined) return false;
  return pointer
    .split("/")
    .slice(1)
    .some((component) => refusedComponents.has(component.replace(/~1/g, "/").replace(/~0/g, "~")));
}

// The state that results from applying the operations, in order, to a copy of
// `state`; `state` itself is never changed. Throws when an operation is malformed,
// does not apply (missing path, failed test) or names a refused path.
export function applyStatePatch(state: AppStateContext, operations: PatchOperation[]): AppStateContext {
  for (const operation of operations) {
    if (refusedPointer(operation.path) || refusedPointer(operation.from)) {
      throw new Error(`Refused patch path ${JSON.stringify(operation.from ?? operation.path)}`);
    }
  }
  const copy: unknown = JSON.parse(JSON.stringify(state));
  const result: unknown = applyPatch(copy, operations as Operation[], true, true, true).newDocument;
  if (result === null || typeof result !== "object" || Array.isArray(result)) {
    throw new Error("The patch did not leave a state object");
  }
  return result as AppStateContext;
}
