import { useTranslation } from "react-i18next";
import { NavLink } from "react-router";
import { dragRegion } from "@/foundation/dragRegion";
import { Book, Brain, CircleUser, History, House, Minus, Settings, Wrench, X, type LucideIcon } from "lucide-react";
import { useInterfaceLanguage } from "@/foundation/i18n/useInterfaceLanguage";
import { mergeClassNames } from "@/foundation/lib/mergeClassNames";
import { appActions, useAppSelector } from "@/foundation/state";
import { InterfaceLanguageSelect } from "@/foundation/i18n/InterfaceLanguageSelect";
import { WindowCloseButton, WindowMinimizeButton } from "@/foundation/window/WindowButtons";
import { HelpMenu } from "./HelpMenu";
import { UpdateNotice } from "./UpdateNotice";

const navigation: { key: string; to: string; icon: LucideIcon }[] = [
  { key: "Home", to: "/", icon: House },
  { key: "Settings", to: "/settings", icon: Settings },
  { key: "Dictionary", to: "/dictionary", icon: Book },
  { key: "Models", to: "/models", icon: Brain },
  { key: "Personas", to: "/personas", icon: CircleUser },
  { key: "History", to: "/history", icon: History },
  { key: "Tools (Experimental)", to: "/tools", icon: Wrench },
];

function SidebarNavLink({ to, icon: Icon, children }: { to: string; icon: LucideIcon; children: string }) {
  return (
    <NavLink
      to={to}
      end={to === "/"}
      className={({ isActive }) =>
        mergeClassNames(
          "no-drag flex h-9 items-center gap-2 rounded-full px-3 text-[13px] font-medium transition-colors",
          isActive ? "bg-primary text-primary-foreground" : "hover:bg-background-surface-high",
        )
      }
    >
      <Icon className="size-3.5" aria-hidden />
      {children}
    </NavLink>
  );
}

export function SettingsSidebar() {
  const { t } = useTranslation();
  const { closeSettingsWindow, minimizeSettingsWindow } = appActions;
  const updateState = useAppSelector((state) => state?.update_context.state);
  const { language, onLanguageChange } = useInterfaceLanguage();
  const theme = useAppSelector((state) => state?.recording_window_context.theme);
  return (
    <aside className="flex h-screen flex-col bg-background-surface">
      <div {...dragRegion} className="flex h-[30px] shrink-0 items-center gap-2 px-3">
        <WindowCloseButton aria-label={t("Close")} onClick={() => void closeSettingsWindow()}>
          <X />
        </WindowCloseButton>
        <WindowMinimizeButton aria-label="Minimize" onClick={() => void minimizeSettingsWindow()}>
          <Minus />
        </WindowMinimizeButton>
      </div>
      <div {...dragRegion} className="flex items-center gap-2 px-4 py-3">
        <img src={theme === "Dark" ? "/logo-white.png" : "/logo-dark.png"} alt="Dravik" className="size-9" />
        <span className="text-lg font-semibold">Dravik</span>
      </div>
      <nav className="flex flex-col gap-1 px-3">
        {navigation.map((entry) => (
          <SidebarNavLink key={entry.to} to={entry.to} icon={entry.icon}>
            {t(entry.key)}
          </SidebarNavLink>
        ))}
      </nav>
      <div className="mt-auto flex flex-col">
        <UpdateNotice state={updateState} />
      </div>
      <div className="flex items-center justify-between px-3 pb-3">
        <InterfaceLanguageSelect value={language} onChange={onLanguageChange} />
        <HelpMenu />
      </div>
    </aside>
  );
}
