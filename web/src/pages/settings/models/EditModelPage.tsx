import { useEffect } from "react";
import { useParams } from "react-router";
import { useViewTransitionNavigate } from "@/foundation/lib/useViewTransitionNavigate";
import { useAppSelector } from "@/foundation/state";
import { useModels, type UpdateConversationModel } from "@/models";
import { FormPageFrame } from "./FormPageFrame";
import { ModelForm } from "./ModelForm";
import { predefinedConversationModels } from "./modelTemplates";

export function EditModelPage() {
  // The router hands the segment over percent-decoded.
  const { id } = useParams();
  const navigate = useViewTransitionNavigate();
  const models = useAppSelector((state) => state?.models_context.conversation_models);
  const { updateConversationModel } = useModels();
  const found = id ? models?.find((model) => model.model === id) : undefined;
  const model = found && !found.is_local && !predefinedConversationModels.includes(found.model) ? found : undefined;
  useEffect(() => {
    if (!model) navigate("/models");
  }, [model, navigate]);
  if (!model) return null;
  const openai = model.config.openai;
  return (
    <FormPageFrame back="/models" title="EditModel" description="manageModelsDescription1">
      <ModelForm
        key={model.model}
        defaultValues={{
          model: model.model,
          url: openai.url,
          api_key: openai.api_key,
          supports_tools: model.supports_tools,
          supports_vision: model.supports_vision,
        }}
        onCancel={() => navigate("/models")}
        onSave={(values) => {
          void updateConversationModel({ original_model: model.model, ...values } as UpdateConversationModel);
          navigate("/models");
        }}
      />
    </FormPageFrame>
  );
}
