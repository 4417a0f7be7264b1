import { Suspense, useState, type ReactNode } from "react";
import { Check, ChevronDown, Circle, Maximize2, Mic, Minus, Search, X, ArrowDown, Cloud, Globe, Headphones, Loader } from "lucide-react";
import { languageList } from "@/foundation/lib/languageList";
import { createShortcutDisplay } from "@/foundation/lib/shortcutDisplay";
import { Button } from "@/foundation/ui/Button";
import { Label } from "@/foundation/ui/Label";
import { RadioGroup, RadioGroupItem } from "@/foundation/ui/RadioGroup";
import { Select, SelectContent, SelectGroup, SelectItem, SelectLabel, SelectTrigger, SelectValue } from "@/foundation/ui/Select";
import { AppToaster, showErrorToast, showSuccessToast } from "@/foundation/ui/Toast";
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
  AlertDialogTrigger,
} from "@/foundation/ui/AlertDialog";
import { HelperText, KeyCap, MessageBox, SectionHeading, ShortcutKeys } from "@/foundation/ui/Blocks";
import { Input } from "@/foundation/ui/Input";
import { InterfaceLanguageSelect } from "@/foundation/i18n/InterfaceLanguageSelect";
import { SearchInput } from "@/foundation/ui/SearchInput";
import { Textarea } from "@/foundation/ui/Textarea";
import { RoundIconButton, WindowCloseButton, WindowMinimizeButton } from "@/foundation/window/WindowButtons";

const variants = ["default", "destructive", "outline", "secondary", "tertiary", "surface", "ghost", "link"] as const;
const sizes = ["default", "xxs", "xs", "sm", "lg", "icon"] as const;
const icons = { Check, ChevronDown, Circle, Maximize2, Mic, Minus, Search, X, ArrowDown, Cloud, Globe, Headphones, Loader };

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-3 rounded-2xl bg-background-surface p-4">
      <SectionHeading>{title}</SectionHeading>
      {children}
    </section>
  );
}

// Every shared component in its variants, for the browser tests' screenshots and
// keyboard checks.
export function Gallery({ theme }: { theme: "light" | "dark" }) {
  const [language, setLanguage] = useState("en");
  const [search, setSearch] = useState("");
  return (
    <Suspense fallback={null}>
      <AppToaster theme={theme} />
      <main className="grid grid-cols-2 gap-4 bg-background p-6 text-foreground">
        <Section title="Buttons">
          <div className="flex flex-wrap items-center gap-2">
            {variants.map((variant) => (
              <Button key={variant} variant={variant}>
                {variant}
              </Button>
            ))}
          </div>
          <div className="flex flex-wrap items-center gap-2">
            {sizes.map((size) => (
              <Button key={size} size={size} variant="outline" aria-label={`size ${size}`}>
                {size === "icon" || size === "xxs" ? <Mic /> : size}
              </Button>
            ))}
            <Button disabled>disabled</Button>
          </div>
          <Button fullWidth variant="secondary">
            <ArrowDown /> full width
          </Button>
        </Section>
        <Section title="Window buttons">
          <div className="flex items-center gap-2">
            <WindowCloseButton aria-label="Close">
              <X />
            </WindowCloseButton>
            <WindowMinimizeButton aria-label="Minimize">
              <Minus />
            </WindowMinimizeButton>
            <RoundIconButton variant="secondary" aria-label="Round">
              <Check />
            </RoundIconButton>
          </div>
          <div className="flex flex-wrap items-center gap-3 text-foreground">
            {Object.entries(icons).map(([name, Icon]) => (
              <Icon key={name} aria-label={name} className="size-5" />
            ))}
          </div>
        </Section>
        <Section title="Inputs">
          <Input placeholder="Default input" />
          <Input variant="secondary" size="sm" placeholder="Secondary, small" />
          <SearchInput
            placeholder="Search..."
            value={search}
            onChange={(event) => setSearch(event.target.value)}
            onClear={() => setSearch("")}
          />
          <SearchInput size="sm" placeholder="Small search" />
          <Textarea placeholder="Text area" />
        </Section>
        <Section title="Select and radio group">
          <Label htmlFor="gallery-select">Microphone</Label>
          <Select defaultValue="built-in">
            <SelectTrigger id="gallery-select">
              <SelectValue placeholder="Select microphone" />
            </SelectTrigger>
            <SelectContent>
              <SelectGroup>
                <SelectLabel>Devices</SelectLabel>
                <SelectItem value="built-in">Built-in microphone</SelectItem>
                <SelectItem value="headset">Headset</SelectItem>
                <SelectItem value="plain" indicator={false}>
                  Without indicator
                </SelectItem>
              </SelectGroup>
            </SelectContent>
          </Select>
          <InterfaceLanguageSelect value={language} onChange={setLanguage} />
          <RadioGroup defaultValue="a" aria-label="Choice">
            {["a", "b", "c"].map((value) => (
              <div key={value} className="flex items-center gap-2">
                <RadioGroupItem value={value} id={`radio-${value}`} />
                <Label htmlFor={`radio-${value}`}>Option {value.toUpperCase()}</Label>
              </div>
            ))}
          </RadioGroup>
        </Section>
        <Section title="Dialog and toasts">
          <div className="flex flex-wrap gap-2">
            <AlertDialog>
              <AlertDialogTrigger asChild>
                <Button variant="destructive">Delete</Button>
              </AlertDialogTrigger>
              <AlertDialogContent>
                <AlertDialogHeader>
                  <AlertDialogTitle>Are you absolutely sure?</AlertDialogTitle>
                  <AlertDialogDescription>This action cannot be undone.</AlertDialogDescription>
                </AlertDialogHeader>
                <AlertDialogFooter>
                  <AlertDialogCancel>Cancel</AlertDialogCancel>
                  <AlertDialogAction>Continue</AlertDialogAction>
                </AlertDialogFooter>
              </AlertDialogContent>
            </AlertDialog>
            <Button variant="outline" onClick={() => showSuccessToast("Saved")}>
              Success toast
            </Button>
            <Button variant="outline" onClick={() => showErrorToast({ description: "Something failed" })}>
              Error toast
            </Button>
          </div>
          <MessageBox>
            <SectionHeading>Message box</SectionHeading>
            <HelperText>Notes and explanations go here.</HelperText>
          </MessageBox>
        </Section>
        <Section title="Keys and languages">
          <div className="flex items-center gap-2">
            <KeyCap>esc</KeyCap>
            <ShortcutKeys shortcuts={["Control", "Shift", "KeyK"]} />
            <span className="text-sm">{createShortcutDisplay(["Control", "Space"]).getKeysIcons()}</span>
          </div>
          <ul className="grid grid-cols-3 gap-1 text-xs">
            {languageList.map((entry) => (
              <li key={entry.code}>
                {entry.flag} {entry.name}
              </li>
            ))}
          </ul>
        </Section>
      </main>
    </Suspense>
  );
}
