import type { Ref, RefCallback } from "react";

// One ref callback that hands the element to every ref of the list.
export function mergeRefs<T>(refs: (Ref<T> | undefined)[]): RefCallback<T> {
  return (element) => {
    for (const ref of refs) {
      if (typeof ref === "function") {
        ref(element);
      } else if (ref != null) {
        (ref as { current: T | null }).current = element;
      }
    }
  };
}
