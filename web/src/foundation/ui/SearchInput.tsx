import { forwardRef, useRef } from "react";
import { Button } from "@/foundation/ui/Button";
import { Search, X } from "lucide-react";
import { mergeClassNames } from "@/foundation/lib/mergeClassNames";
import { Input, type InputProps } from "./Input";
import { mergeRefs } from "@/foundation/lib/mergeRefs";

export interface SearchInputProps extends InputProps {
  wrapperClassName?: string;
  onClear?: () => void;
}

export const SearchInput = forwardRef<HTMLInputElement, SearchInputProps>(
  ({ size = "default", wrapperClassName, onClear, className, ...props }, ref) => {
    const input = useRef<HTMLInputElement>(null);
    const iconSize = size === "sm" ? "size-3.5" : "size-4";
    // The caller's onChange is not called: a caller that holds the text resets it in onClear.
    const clear = () => {
      onClear?.();
      if (input.current) {
        input.current.focus();
        input.current.value = "";
      }
    };
    return (
      <div className={mergeClassNames("group relative w-full text-muted-foreground", wrapperClassName)}>
        <Search aria-hidden className={mergeClassNames("pointer-events-none absolute left-3 top-1/2 -translate-y-1/2", iconSize)} />
        <Input
          ref={mergeRefs([ref, input])}
          type="text"
          size={size}
          className={mergeClassNames("peer w-full pl-9 pr-8", className)}
          {...props}
        />
        {/* Shown while the pointer is over the field or the focus is in it: on the
            input, or on the cross itself when Tab reaches it. */}
        <Button
          type="button"
          variant="ghost"
          aria-label="Clear"
          onClick={clear}
          className={mergeClassNames(
            "pointer-events-none invisible absolute right-2.5 top-1/2 h-[1.375rem] w-[1.375rem] -translate-y-1/2 p-0 group-focus-within:pointer-events-auto group-focus-within:visible group-hover:pointer-events-auto group-hover:visible",
            size === "sm" ? "[&_svg]:size-3.5" : "[&_svg]:size-4",
          )}
        >
          <X />
        </Button>
      </div>
    );
  },
);
SearchInput.displayName = "SearchInput";
