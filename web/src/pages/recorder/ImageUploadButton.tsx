import { useRef, type ChangeEvent } from "react";
import { useTranslation } from "react-i18next";
import { appActions } from "@/foundation/state";
import { Button } from "@/foundation/ui/Button";
import { showErrorToast } from "@/foundation/ui/Toast";
import { Upload } from "lucide-react";

// Attaches one image to the conversation.
export function ImageUploadButton() {
  const { t } = useTranslation();
  const { addFile } = appActions;
  const input = useRef<HTMLInputElement>(null);
  const onChange = (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    if (file) {
      if (file.type.startsWith("image/")) {
        addFile(file).catch((error: unknown) => console.error("Failed to add the file:", error));
      } else {
        showErrorToast(t("fileUploadError"));
      }
    }
    // The same file can be chosen again.
    event.target.value = "";
  };
  return (
    <>
      <input ref={input} id="file-upload" type="file" accept="image/*" className="hidden" onChange={onChange} />
      <Button variant="ghost" size="xxs" className="no-drag text-blue-500" aria-label="Upload image" onClick={() => input.current?.click()}>
        <Upload />
      </Button>
    </>
  );
}
