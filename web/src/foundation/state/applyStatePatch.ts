import type { AppStateContext, PatchOperation } from "./types";

type Container = Record<string, unknown> | unknown[];

// Path components that would reach an object's prototype or constructor instead of
// the state's own data. No field of the state bears these names.
const refusedComponents = new Set(["__proto__", "constructor", "prototype"]);

// An array index as a pointer writes it: no sign, no leading zero.
const arrayIndex = /^(0|[1-9][0-9]*)$/;

function parsePointer(pointer: unknown, field: string): string[] {
  if (typeof pointer !== "string") throw new Error(`The operation's "${field}" is not a text`);
  if (pointer === "") return [];
  if (!pointer.startsWith("/")) throw new Error(`The pointer ${JSON.stringify(pointer)} does not begin with "/"`);
  return pointer
    .slice(1)
    .split("/")
    .map((escaped) => {
      const component = escaped.replace(/~1/g, "/").replace(/~0/g, "~");
      if (refusedComponents.has(component)) throw new Error(`Refused patch path ${JSON.stringify(pointer)}`);
      return component;
    });
}

const isContainer = (value: unknown): value is Container => value !== null && typeof value === "object";

function jsonEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (!isContainer(a) || !isContainer(b) || Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const other = b as unknown[];
    return a.length === other.length && a.every((item, i) => jsonEqual(item, other[i]));
  }
  const other = b as Record<string, unknown>;
  const keys = Object.keys(a);
  return keys.length === Object.keys(other).length && keys.every((key) => Object.hasOwn(other, key) && jsonEqual(a[key], other[key]));
}

// The index that `component` names in `array`; `end` admits "-" and the length, the
// place after the last element.
function indexIn(array: unknown[], component: string, end: boolean): number {
  if (end && component === "-") return array.length;
  if (!arrayIndex.test(component)) throw new Error(`${JSON.stringify(component)} is not an array index`);
  const index = Number(component);
  if (index > array.length || (!end && index === array.length)) throw new Error(`Index ${index} is outside the array`);
  return index;
}

function child(container: unknown, component: string): unknown {
  if (!isContainer(container)) throw new Error(`${JSON.stringify(component)} lies below a value that is not an object or array`);
  if (Array.isArray(container)) return container[indexIn(container, component, false)];
  if (!Object.hasOwn(container, component)) throw new Error(`No member ${JSON.stringify(component)}`);
  return container[component];
}

// Applies operations without changing the document it was given: each object and
// array on the way to a change is copied the first time an operation passes it, and
// only such copies are changed in place afterwards; everything else stays shared.
class Patcher {
  private readonly copies = new Set<Container>();
  root: unknown;

  constructor(document: unknown) {
    // The result is a new object even when no operation changes anything.
    this.root = this.copyOf(document);
  }

  private copyOf(value: unknown): unknown {
    if (!isContainer(value) || this.copies.has(value)) return value;
    const copy: Container = Array.isArray(value) ? value.slice() : { ...value };
    this.copies.add(copy);
    return copy;
  }

  get(path: string[]): unknown {
    return path.reduce<unknown>(child, this.root);
  }

  // The container of the last component of `path`, the containers above it copied.
  private parentOf(path: string[]): Container {
    let value = this.root;
    for (const component of path.slice(0, -1)) {
      const inner = this.copyOf(child(value, component));
      if (Array.isArray(value)) value[Number(component)] = inner;
      else (value as Record<string, unknown>)[component] = inner;
      value = inner;
    }
    if (!isContainer(value)) throw new Error(`${JSON.stringify(path.at(-1))} lies below a value that is not an object or array`);
    return value;
  }

  add(path: string[], value: unknown): void {
    if (path.length === 0) {
      this.root = this.copyOf(value);
      return;
    }
    const parent = this.parentOf(path);
    const last = path.at(-1)!;
    if (Array.isArray(parent)) parent.splice(indexIn(parent, last, true), 0, value);
    else parent[last] = value;
  }

  remove(path: string[]): unknown {
    if (path.length === 0) throw new Error("The whole document cannot be removed");
    const parent = this.parentOf(path);
    const last = path.at(-1)!;
    const removed = child(parent, last);
    if (Array.isArray(parent)) parent.splice(Number(last), 1);
    else delete parent[last];
    return removed;
  }

  replace(path: string[], value: unknown): void {
    if (path.length === 0) {
      this.root = this.copyOf(value);
      return;
    }
    const parent = this.parentOf(path);
    const last = path.at(-1)!;
    child(parent, last);
    if (Array.isArray(parent)) parent[Number(last)] = value;
    else parent[last] = value;
  }
}

function valueOf(operation: PatchOperation): unknown {
  if (operation.value === undefined) throw new Error(`The ${operation.op} operation has no value`);
  return operation.value;
}

const samePath = (a: string[], b: string[]) => a.length === b.length && a.every((component, i) => component === b[i]);
const isProperPrefix = (a: string[], b: string[]) => a.length < b.length && a.every((component, i) => component === b[i]);

function applyOperation(patcher: Patcher, operation: PatchOperation): void {
  if (!isContainer(operation)) throw new Error("A patch operation is not an object");
  const path = parsePointer(operation.path, "path");
  switch (operation.op) {
    case "add":
      patcher.add(path, valueOf(operation));
      return;
    case "remove":
      patcher.remove(path);
      return;
    case "replace":
      patcher.replace(path, valueOf(operation));
      return;
    case "move": {
      const from = parsePointer(operation.from, "from");
      if (isProperPrefix(from, path)) throw new Error("A value cannot be moved into itself");
      if (samePath(from, path)) patcher.get(from);
      else patcher.add(path, patcher.remove(from));
      return;
    }
    case "copy":
      // A copy of its own, so that a later change at one place leaves the other as it is.
      patcher.add(path, structuredClone(patcher.get(parsePointer(operation.from, "from"))));
      return;
    case "test":
      if (!jsonEqual(patcher.get(path), valueOf(operation))) throw new Error(`The test of ${JSON.stringify(operation.path)} failed`);
      return;
    default:
      // The back end's messages are outside input: an unknown operation fails the patch.
      throw new Error(`Unknown patch operation ${JSON.stringify((operation as { op: unknown }).op)}`);
  }
}

// The state that results from applying the operations, in order, to `state`, which is
// never changed. The result is always a new object; inside it, only the objects and
// arrays on the paths that the operations touch are new, all others are those of
// `state`, so that readers can tell by identity what changed. Throws when an operation
// is malformed, does not apply (missing path, index out of range, failed test) or names
// a refused path; no half-applied state is returned then.
export function applyStatePatch(state: AppStateContext, operations: PatchOperation[]): AppStateContext {
  if (!Array.isArray(operations)) throw new Error("The patch is not a list of operations");
  const patcher = new Patcher(state);
  for (const operation of operations) applyOperation(patcher, operation);
  const result = patcher.root;
  if (!isContainer(result) || Array.isArray(result)) throw new Error("The patch did not leave a state object");
  return result as unknown as AppStateContext;
}
