import { keyToIcon } from "@/foundation/lib/shortcutDisplay";
import { isProgressGoal } from "@/foundation/lib/typeGuards";
import type { AppStateContext, Challenge } from "@/foundation/state";

// Completed challenges first, each group in the state's order; the state stays as it is.
export const displayOrder = (challenges: Challenge[]): Challenge[] => [
  ...challenges.filter((challenge) => challenge.status === "Completed"),
  ...challenges.filter((challenge) => challenge.status !== "Completed"),
];

// The first progress goal of a challenge, as progress and target.
export function progressGoal(challenge: Challenge): { progress: number; target: number } | null {
  for (const requirement of challenge.requirements ?? []) {
    if (isProgressGoal(requirement.condition)) {
      return { progress: (requirement.current_progress ?? 0) * requirement.condition.target, target: requirement.condition.target };
    }
  }
  return null;
}

// "{{shortcuts.personas}}" becomes the user's keys; a path that leads nowhere stays as written.
export function fillPlaceholders(text: string, state: Partial<AppStateContext>): string {
  return text.replace(/\{\{([^}]+)\}\}/g, (placeholder, path: string) => {
    try {
      let value: unknown = state;
      for (const piece of path.split(".")) {
        if (typeof value !== "object" || value === null || !(piece in value)) return placeholder;
        value = (value as Record<string, unknown>)[piece];
      }
      if (Array.isArray(value)) return value.map((key) => keyToIcon(String(key))).join(" + ");
      return value === null || value === undefined ? placeholder : String(value);
    } catch (error) {
      console.error("Error replacing shortcut in challenge:", error);
      return placeholder;
    }
  });
}
