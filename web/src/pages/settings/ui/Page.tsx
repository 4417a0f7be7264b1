import type { HTMLAttributes } from "react";
import { dragRegion } from "@/foundation/dragRegion";
import { mergeClassNames } from "@/foundation/lib/mergeClassNames";

// The pieces every settings page is built from: the column, its header (which
// moves the window), its title and its scrolling body.
export const SettingsPage = ({ className, ...props }: HTMLAttributes<HTMLDivElement>) => (
  <div className={mergeClassNames("flex h-full min-h-0 flex-col", className)} {...props} />
);

export const SettingsPageHeader = ({ className, ...props }: HTMLAttributes<HTMLElement>) => (
  <header {...dragRegion} className={mergeClassNames("cursor-grab select-none px-6 py-4", className)} {...props} />
);

export const SettingsPageTitle = ({ className, ...props }: HTMLAttributes<HTMLHeadingElement>) => (
  <h1 {...dragRegion} className={mergeClassNames("text-base font-semibold", className)} {...props} />
);

export const SettingsPageBody = ({ className, ...props }: HTMLAttributes<HTMLDivElement>) => (
  <div className={mergeClassNames("scrollbar-thin flex h-full min-h-0 flex-col gap-6 overflow-y-auto p-6", className)} {...props} />
);
