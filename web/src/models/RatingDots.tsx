import { mergeClassNames } from "@/foundation/lib/mergeClassNames";

const dots = [1, 2, 3, 4, 5];

// A rating from 0 to 5 as five dots: dot i is filled when i <= value.
export function RatingDots({ value, className }: { value: number; className?: string }) {
  return (
    <span className={mergeClassNames("inline-flex items-center gap-0.5", className)} role="img" aria-label={`${value} / 5`}>
      {dots.map((dot) => (
        <span
          key={dot}
          data-filled={dot <= value}
          className={mergeClassNames("size-1.5 rounded-full", dot <= value ? "bg-primary" : "bg-neutral-200")}
        />
      ))}
    </span>
  );
}
