import { faDiscord, faLinkedin, type IconDefinition } from "@fortawesome/free-brands-svg-icons";
import type { Components } from "react-markdown";
import { useTranslation } from "react-i18next";
import { MarkdownMessage } from "@/conversation/MarkdownMessage";
import { openPath, useOpenOutside } from "@/foundation/opener";
import { Check, CircleUser, Image, Mic, Star, type LucideIcon } from "lucide-react";
import { useAppSelector, type Challenge } from "@/foundation/state";
import { Button } from "@/foundation/ui/Button";
import { ShortcutKeys } from "@/foundation/ui/Blocks";
import { externalLinks } from "../shell/externalLinks";
import { useAppVersion } from "../shell/useAppVersion";
import { Badge } from "../ui/Badge";
import { Card } from "../ui/Card";
import { SettingsPage, SettingsPageHeader, SettingsPageTitle } from "../ui/Page";
import { SettingIcon, SettingRow, SettingRowTitle, SettingsSection, SettingsSectionContent, SettingsSectionTitle } from "../ui/Section";
import { displayOrder, fillPlaceholders, progressGoal } from "./challenges";

// A service's logo from Font Awesome's free brand icons (CC BY 4.0), in the
// button's text colour; the button's own text names it.
function BrandLogo({ icon }: { icon: IconDefinition }) {
  const [width, height, , , path] = icon.icon;
  return (
    <svg viewBox={`0 0 ${width} ${height}`} fill="currentColor" aria-hidden focusable="false">
      <path d={typeof path === "string" ? path : path.join(" ")} />
    </svg>
  );
}

const compact: Components = {
  p: ({ node: _node, ...props }) => <p className="m-0" {...props} />,
  a: ({ node: _node, ...props }) => <a className="text-blue-500" {...props} />,
  h1: ({ node: _node, ...props }) => <h1 className="text-[18px] font-medium" {...props} />,
  h2: ({ node: _node, ...props }) => <h2 className="text-[18px] font-medium" {...props} />,
  h3: ({ node: _node, ...props }) => <h3 className="text-base font-medium" {...props} />,
  h4: ({ node: _node, ...props }) => <h4 className="text-base font-medium" {...props} />,
  h5: ({ node: _node, ...props }) => <h5 className="text-base font-medium" {...props} />,
  h6: ({ node: _node, ...props }) => <h6 className="text-base font-medium" {...props} />,
};

export function ChallengeProgressBar({ progress, target }: { progress: number; target: number }) {
  const share = target > 0 ? Math.min(100, (progress / target) * 100) : 0;
  return (
    <div className="flex w-[120px] shrink-0 flex-col gap-1" data-testid="challenge-progress">
      <div className="h-1.5 overflow-hidden rounded-full bg-background-surface-high">
        <div className="h-full rounded-full bg-primary transition-[width] duration-300 ease-in-out" style={{ width: `${share}%` }} />
      </div>
      <span className="text-right text-xs text-muted-foreground">
        {Math.round(progress).toLocaleString()} / {target.toLocaleString()}
      </span>
    </div>
  );
}

function ShortcutCard({ title, icon, keys }: { title: string; icon: LucideIcon; keys: string[] | undefined }) {
  const { t } = useTranslation();
  return (
    <SettingsSection>
      <SettingsSectionContent className="p-3">
        <SettingRow>
          <div className="flex items-center gap-2">
            <SettingIcon icon={icon} />
            <SettingRowTitle>{t(title)}</SettingRowTitle>
          </div>
          <ShortcutKeys shortcuts={keys ?? []} />
        </SettingRow>
      </SettingsSectionContent>
    </SettingsSection>
  );
}

function ChallengeItem({ challenge, description }: { challenge: Challenge; description: string }) {
  const { t } = useTranslation();
  const goal = progressGoal(challenge);
  const done = challenge.status === "Completed";
  return (
    <li className="flex items-center gap-3 rounded-xl bg-background-surface p-3" data-testid="challenge" data-status={challenge.status}>
      <span className="rounded-full p-1 ring-4 ring-muted/40">
        <span
          className={`flex size-2.5 items-center justify-center rounded-full ${done ? "bg-primary" : "border border-gray-400 bg-white"}`}
        >
          {done && <Check className="size-2 text-white" strokeWidth={4} />}
        </span>
      </span>
      <div className="flex min-w-0 flex-1 flex-col">
        <div className="text-[13px] font-medium">
          <MarkdownMessage options={{ components: compact }}>{t(challenge.title, { skipInterpolation: true })}</MarkdownMessage>
        </div>
        <div className="max-w-[32rem] text-xs text-muted-foreground" data-testid="challenge-description">
          <MarkdownMessage options={{ components: compact }}>{description}</MarkdownMessage>
        </div>
      </div>
      {goal && <ChallengeProgressBar progress={goal.progress} target={goal.target} />}
    </li>
  );
}

// Greets the user; reads the state and sends nothing.
export function HomePage() {
  const { t } = useTranslation();
  const openOutside = useOpenOutside();
  const open = (url: string) => openOutside(url, openPath);
  const version = useAppVersion();
  const challenges = useAppSelector((state) => state?.challenge_context?.challenges) ?? [];
  const email = useAppSelector((state) => state?.account_context?.account?.email ?? null);
  // The challenges' texts name shortcuts only ("{{shortcuts.personas}}").
  const shortcuts = useAppSelector((state) => state?.shortcuts ?? null);
  const completed = challenges.filter((challenge) => challenge.status === "Completed").length;
  return (
    <SettingsPage className="overflow-y-auto">
      <SettingsPageHeader className="pb-2 pt-6">
        <div className="flex items-center justify-between gap-4">
          <SettingsPageTitle>{t("WelcomeBack")} 👋</SettingsPageTitle>
          <div className="flex items-center gap-4">
            <Badge variant="outline" data-testid="version-badge">
              <Star className="size-3" /> {t("Version")}
              {version ? ` ${version}` : ""}
            </Badge>
            {email && (
              <span className="text-sm text-foreground" data-testid="account-email">
                {email}
              </span>
            )}
          </div>
        </div>
        <Card className="mt-6 flex items-center justify-between gap-4 bg-transparent">
          <div className="max-w-[24rem]">
            <p className="text-[13px] text-muted-foreground">{t("StayUpdated")}</p>
            <a
              href={externalLinks.website}
              className="text-sm underline"
              onClick={(event) => {
                event.preventDefault();
                open(externalLinks.website);
              }}
            >
              {t("VisitOurWebsite")}
            </a>
          </div>
          <div className="flex flex-col gap-2">
            <Button size="xs" fullWidth onClick={() => open(externalLinks.discord)}>
              <BrandLogo icon={faDiscord} />
              Discord
            </Button>
            <Button size="xs" variant="secondary" fullWidth onClick={() => open(externalLinks.linkedin)}>
              <BrandLogo icon={faLinkedin} />
              LinkedIn
            </Button>
          </div>
        </Card>
        <div className="mt-6 grid grid-cols-3 gap-4">
          <ShortcutCard title="Record" icon={Mic} keys={shortcuts?.recording} />
          <ShortcutCard title="Personas" icon={CircleUser} keys={shortcuts?.personas} />
          <ShortcutCard title="Screenshot" icon={Image} keys={shortcuts?.screenshot} />
        </div>
      </SettingsPageHeader>
      <div className="mt-4 px-6 py-2">
        <Card className="bg-transparent">
          <div className="flex items-center justify-between">
            <SettingsSectionTitle>{t("QuickChallenges")}</SettingsSectionTitle>
            <ChallengeProgressBar progress={completed} target={challenges.length} />
          </div>
          <div className="relative mt-4">
            <ul
              className="scrollbar-thin flex max-h-[360px] flex-col gap-2 overflow-y-auto pb-4 pt-2"
              tabIndex={0}
              aria-label={t("QuickChallenges")}
            >
              {shortcuts &&
                displayOrder(challenges).map((challenge) => (
                  <ChallengeItem
                    key={challenge.id}
                    challenge={challenge}
                    description={fillPlaceholders(t(challenge.description, { skipInterpolation: true }), { shortcuts })}
                  />
                ))}
            </ul>
            <div className="pointer-events-none absolute inset-x-0 top-0 h-8 bg-gradient-to-b from-background" />
            <div className="pointer-events-none absolute inset-x-0 bottom-0 h-8 bg-gradient-to-t from-background" />
          </div>
        </Card>
      </div>
    </SettingsPage>
  );
}
