import type { HTMLAttributes, ReactNode } from "react";
import { keyToIcon } from "@/foundation/lib/shortcutDisplay";
import { mergeClassNames } from "@/foundation/lib/mergeClassNames";

// A block for notes and explanations.
export const MessageBox = ({ className, ...props }: HTMLAttributes<HTMLDivElement>) => (
  <div
    className={mergeClassNames(
      "flex w-full flex-col items-start rounded-md border border-muted/80 bg-muted/20 px-4 py-3 text-sm",
      className,
    )}
    {...props}
  />
);

export const SectionHeading = ({ className, ...props }: HTMLAttributes<HTMLHeadingElement>) => (
  <h4 className={mergeClassNames("text-[13px] font-bold", className)} {...props} />
);

export const HelperText = ({ className, ...props }: HTMLAttributes<HTMLParagraphElement>) => (
  <p className={mergeClassNames("text-xs text-muted-foreground", className)} {...props} />
);

export const KeyCap = ({ className, ...props }: HTMLAttributes<HTMLElement>) => (
  <kbd className={mergeClassNames("p-1 rounded-lg bg-muted text-xs min-w-8 border shadow-inner text-center", className)} {...props} />
);

export interface ShortcutKeysProps {
  shortcuts: string[];
  renderShortcut?: (key: string, index: number) => ReactNode;
  className?: string;
}

export function ShortcutKeys({ shortcuts, renderShortcut, className }: ShortcutKeysProps) {
  return (
    <span className={mergeClassNames("inline-flex items-center gap-1", className)}>
      {shortcuts.map((key, index) =>
        renderShortcut ? (
          <span key={`${key}-${index}`}>{renderShortcut(key, index)}</span>
        ) : (
          <KeyCap key={`${key}-${index}`}>{keyToIcon(key)}</KeyCap>
        ),
      )}
    </span>
  );
}
