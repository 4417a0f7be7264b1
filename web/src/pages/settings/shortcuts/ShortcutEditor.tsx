import { Fragment, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/foundation/ui/Tooltip";
import { mergeClassNames } from "@/foundation/lib/mergeClassNames";
import { keyToIcon } from "@/foundation/lib/shortcutDisplay";
import { Button } from "@/foundation/ui/Button";
import { KeyCap } from "@/foundation/ui/Blocks";
import { RotateCcw } from "lucide-react";
import { checkShortcut, orderModifiersFirst } from "./shortcutKeys";
import { useShortcutRecorder } from "./useShortcutRecorder";

export interface ShortcutEditorProps {
  value: string[];
  defaultValue: string[];
  onChange: (keys: string[]) => void;
  onReset: () => void;
  requireModifierAndCharacter?: boolean;
  "aria-label"?: string;
}

// Shows the owner's combination, records a new one and hands it on once it passes
// the checks; a rejected one shakes the button and leaves the value as it was.
export function ShortcutEditor({
  value,
  defaultValue,
  onChange,
  onReset,
  requireModifierAndCharacter = false,
  ...rest
}: ShortcutEditorProps) {
  const { t } = useTranslation();
  const [error, setError] = useState<string | null>(null);
  const [flash, setFlash] = useState(false);
  const [recorded, { isRecording, startRecording, stopRecording }] = useShortcutRecorder([], {
    onStart: () => {
      setError(null);
      setFlash(false);
    },
    onStop: (names) => {
      const check = checkShortcut(names, requireModifierAndCharacter);
      if (check.ok) {
        onChange(check.keys);
      } else {
        setError(t(check.error));
        setFlash(true);
      }
    },
  });
  useEffect(() => {
    if (!flash) return;
    const timer = setTimeout(() => setFlash(false), 500);
    return () => clearTimeout(timer);
  }, [flash]);

  const shown = isRecording ? orderModifiersFirst(recorded) : value;
  // The name says what the button holds, as its caps show it, after what it is for.
  const holds = shown.length === 0 ? t("shortcutPleaseRecordAShortcut") : shown.map(keyToIcon).join(" ");
  return (
    <div className="flex flex-col gap-1">
      <div className="flex items-center justify-end gap-2">
        <Tooltip>
          <TooltipTrigger asChild>
            <Button
              variant="ghost"
              size="icon"
              className="size-8 [&_svg]:size-3.5"
              aria-label={`${t("defaultShortcut")}: ${defaultValue.join("+")}`}
              onClick={onReset}
            >
              <RotateCcw />
            </Button>
          </TooltipTrigger>
          <TooltipContent>
            {t("defaultShortcut")}: <span className="font-semibold">{defaultValue.join("+")}</span>
          </TooltipContent>
        </Tooltip>
        <Button
          variant="outline"
          aria-label={rest["aria-label"] ? `${rest["aria-label"]}: ${holds}` : undefined}
          data-recording={isRecording}
          className={mergeClassNames("h-auto min-h-8 gap-1.5 rounded-2xl p-1.5 text-sm shadow-inner", flash && "shake border-red-500")}
          onClick={() => (isRecording ? stopRecording() : startRecording())}
        >
          {shown.length === 0 ? (
            <span className="px-1 italic text-muted-foreground/60">{t("shortcutPleaseRecordAShortcut")}</span>
          ) : (
            // Spaces between the caps, so that their text reads as the name does.
            shown.map((key, index) => (
              <Fragment key={key}>
                {index > 0 && " "}
                <KeyCap>{keyToIcon(key)}</KeyCap>
              </Fragment>
            ))
          )}
        </Button>
      </div>
      {error && (
        <p className="text-right text-xs text-red-500" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
