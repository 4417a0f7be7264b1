import { format } from "date-fns";
import type { Components } from "react-markdown";
import { MarkdownMessage } from "@/conversation/MarkdownMessage";
import { useOpenOutside } from "@/foundation/opener";
import { appActions, useAppSelector, type Release } from "@/foundation/state";
import { Button } from "@/foundation/ui/Button";
import { Bug, CircleQuestionMark, LoaderCircle } from "lucide-react";
import { Badge } from "../ui/Badge";
import { Menu, MenuContent, MenuItem, MenuLabel, MenuTrigger } from "../ui/Menu";
import { externalLinks } from "./externalLinks";
import { useAppVersion } from "./useAppVersion";

export function HelpMenu() {
  const { getReleases } = appActions;
  const version = useAppVersion();
  const openOutside = useOpenOutside();
  // Each opening asks for the release list, also one that catches the menu still fading
  // out after a choice, whose content stays in the page.
  return (
    <Menu
      onOpenChange={(open) => {
        if (open) void getReleases();
      }}
    >
      <MenuTrigger asChild>
        <Button variant="ghost" size="icon" className="size-8" aria-label="Help">
          <CircleQuestionMark />
        </Button>
      </MenuTrigger>
      <MenuContent side="top" className="min-w-[200px] max-w-[250px]">
        <MenuLabel>Learn more</MenuLabel>
        <MenuItem onSelect={() => openOutside(externalLinks.discord)}>
          <Bug />
          Report a bug
        </MenuItem>
        <ReleaseNotesMenuSection />
        <MenuLabel className="font-normal text-muted-foreground" data-testid="app-version">
          {version ? `Dravik ${version}` : "Dravik"}
        </MenuLabel>
      </MenuContent>
    </Menu>
  );
}

// The release list the back end kept last, shown while the menu's opening asks for a new one.
export function ReleaseNotesMenuSection() {
  const openOutside = useOpenOutside();
  const releases: Release[] = useAppSelector((state) => state?.releases_context?.releases) ?? [];
  return (
    <>
      <MenuLabel>Releases</MenuLabel>
      {releases.length === 0 ? (
        <div className="flex justify-center py-2" data-testid="releases-loading">
          <LoaderCircle className="size-4 animate-spin text-muted-foreground" />
        </div>
      ) : (
        releases.slice(0, 3).map((release, index) => (
          <MenuItem
            key={release.id}
            className="flex-col items-start gap-1"
            onSelect={() => openOutside(externalLinks.discordReleases)}
            data-testid="release-item"
          >
            <span className="flex items-center gap-2">
              <Badge size="sm" variant={index === 0 ? "secondary" : "surface"}>
                {release.version}
              </Badge>
              <span className="text-xs text-muted-foreground">{releaseTime(release.createdAt)}</span>
            </span>
            <div className="line-clamp-2 text-xs" data-testid="release-notes">
              <MarkdownMessage options={{ components: releaseNotes }}>{release.description}</MarkdownMessage>
            </div>
          </MenuItem>
        ))
      )}
    </>
  );
}

// Release notes are written in Markdown: drawn small inside the menu item, which
// itself opens the release channel, so their links are text only.
const small = "m-0 text-xs";
const releaseNotes: Components = {
  p: ({ node: _node, ...props }) => <p className={small} {...props} />,
  h1: ({ node: _node, ...props }) => <p className={`${small} font-semibold`} {...props} />,
  h2: ({ node: _node, ...props }) => <p className={`${small} font-semibold`} {...props} />,
  h3: ({ node: _node, ...props }) => <p className={`${small} font-semibold`} {...props} />,
  li: ({ node: _node, ...props }) => <li className={small} {...props} />,
  a: ({ node: _node, children }) => <span className="underline">{children}</span>,
};

function releaseTime(createdAt: string): string {
  const date = new Date(createdAt);
  return Number.isNaN(date.getTime()) ? "" : format(date, "dd MMM HH:mm");
}
