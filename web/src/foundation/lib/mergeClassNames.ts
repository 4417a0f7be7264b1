import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

// Joins the classes that apply, in order, and drops each utility that a later one
// overrides, so a caller's className (merged last) wins.
export function mergeClassNames(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}
