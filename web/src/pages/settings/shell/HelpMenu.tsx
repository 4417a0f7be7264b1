import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { format } from "date-fns";
import { useEffect } from "react";
import { openUrl } from "@/conversation/opener";
import { useAppState, type Release } from "@/foundation/state";
import { Button } from "@/foundation/ui/button";
import { Bug, CircleQuestionMark, LoaderCircle } from "../icons";
import { Badge } from "../ui/badge";
import { externalLinks } from "./externalLinks";
import { useAppVersion } from "./useAppVersion";

const open = (url: string) => void openUrl(url).catch(() => {});
const itemClasses =
  "no-drag flex cursor-default select-none items-center gap-2 rounded-xl px-2 py-1.5 text-sm outline-none focus:bg-accent focus:text-accent-foreground";
const labelClasses = "px-2 py-1.5 text-xs font-semibold text-muted-foreground";

export function HelpMenu() {
  const version = useAppVersion();
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger asChild>
        <Button variant="ghost" size="icon" className="size-8" aria-label="Help">
          <CircleQuestionMark />
        </Button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content
          side="top"
          align="end"
          sideOffset={4}
          className="z-50 min-w-[200px] max-w-[250px] rounded-2xl border bg-popover p-1 text-popover-foreground shadow-md data-[state=open]:animate-in data-[state=closed]:animate-out data-[state=closed]:fade-out-0 data-[state=open]:fade-in-0"
        >
          <DropdownMenu.Label className={labelClasses}>Learn more</DropdownMenu.Label>
          <DropdownMenu.Item className={itemClasses} onSelect={() => open(externalLinks.discord)}>
            <Bug className="size-4" />
            Report a bug
          </DropdownMenu.Item>
          <ReleaseNotesMenuSection />
          <DropdownMenu.Label className="px-2 py-1.5 text-xs text-muted-foreground/70" data-testid="app-version">
            {version ? `Dravik ${version}` : "Dravik"}
          </DropdownMenu.Label>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

// Mounted each time the menu opens, and asks for the release list each time; the
// last list the back end kept shows meanwhile.
export function ReleaseNotesMenuSection() {
  const { state, getReleases } = useAppState();
  const releases: Release[] = state?.context.releases_context?.releases ?? [];
  useEffect(() => {
    void getReleases();
  }, [getReleases]);
  return (
    <>
      <DropdownMenu.Label className={labelClasses}>Releases</DropdownMenu.Label>
      {releases.length === 0 ? (
        <div className="flex justify-center py-2" data-testid="releases-loading">
          <LoaderCircle className="size-4 animate-spin text-muted-foreground" />
        </div>
      ) : (
        releases.slice(0, 3).map((release, index) => (
          <DropdownMenu.Item
            key={release.id}
            className={`${itemClasses} flex-col items-start gap-1`}
            onSelect={() => open(externalLinks.discordReleases)}
            data-testid="release-item"
          >
            <span className="flex items-center gap-2">
              <Badge size="sm" variant={index === 0 ? "secondary" : "surface"}>
                {release.version}
              </Badge>
              <span className="text-xs text-muted-foreground">{releaseTime(release.createdAt)}</span>
            </span>
            <span className="line-clamp-2 text-xs">{release.description}</span>
          </DropdownMenu.Item>
        ))
      )}
    </>
  );
}

function releaseTime(createdAt: string): string {
  const date = new Date(createdAt);
  return Number.isNaN(date.getTime()) ? "" : format(date, "dd MMM HH:mm");
}
