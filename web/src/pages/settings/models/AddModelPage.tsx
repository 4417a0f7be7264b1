import { useLocation } from "react-router";
import { useViewTransitionNavigate } from "@/foundation/lib/useViewTransitionNavigate";
import { useModels, type NewConversationModel } from "@/models";
import { FormPageFrame } from "./FormPageFrame";
import { ModelForm } from "./ModelForm";

export function AddModelPage() {
  const navigate = useViewTransitionNavigate();
  const { addConversationModel } = useModels();
  const template = (useLocation().state as { template?: { url?: string } } | null)?.template;
  return (
    <FormPageFrame back="/models" title="AddNewModel" description="AddModelPageDescription">
      <ModelForm
        defaultValues={template ? { url: template.url } : undefined}
        onCancel={() => navigate("/models")}
        onSave={async (values) => {
          try {
            await addConversationModel(values as NewConversationModel);
            navigate("/models");
          } catch (error) {
            console.error("Failed to save model:", error);
          }
        }}
      />
    </FormPageFrame>
  );
}
