import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/foundation/ui/Button";
import { Label } from "@/foundation/ui/Label";
import { Input } from "@/foundation/ui/Input";

interface TextFieldProps {
  id: string;
  label: string;
  value: string;
  onChange: (value: string) => void;
  placeholder?: string;
  // Secrets are typed blind and never offered to the browser's form filling.
  secret?: boolean;
  hint?: ReactNode;
}

// One labelled text input of a settings form.
export function TextField({ id, label, value, onChange, placeholder, secret = false, hint }: TextFieldProps) {
  return (
    <div className="flex flex-col gap-2">
      <Label htmlFor={id}>{label}</Label>
      <Input
        id={id}
        placeholder={placeholder}
        value={value}
        onChange={(event) => onChange(event.target.value)}
        {...(secret ? { type: "password", autoComplete: "off" } : {})}
      />
      {hint ? <p className="text-xs text-muted-foreground">{hint}</p> : null}
    </div>
  );
}

// The Cancel and Save buttons under a settings form; Save submits it.
export function FormActions({ onCancel }: { onCancel: () => void }) {
  const { t } = useTranslation();
  return (
    <div className="flex gap-4 px-6 pb-6 pt-2">
      <Button type="button" variant="outline" fullWidth onClick={onCancel}>
        {t("Cancel")}
      </Button>
      <Button type="submit" fullWidth>
        {t("Save")}
      </Button>
    </div>
  );
}
