import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { mergeClassNames } from "@/foundation/lib/mergeClassNames";
import { appActions, useAppSelector } from "@/foundation/state";
import type { TranscriptionModel } from "@/foundation/state/types";
import { Button } from "@/foundation/ui/Button";
import { MessageBox, SectionHeading } from "@/foundation/ui/Blocks";
import { Cloud, Headphones } from "lucide-react";
import { LabeledValue, ModelDownloadButton, RatingDots, downloadProgress, formatParameters, formatSize, useModels } from "@/models";
import { Bars } from "../Decorations";
import { conversationModelChoice, transcriptionModelChoices } from "../modelChoice";
import { OnboardingStep } from "../OnboardingStep";
import { OnboardingStepIcon } from "../OnboardingStepIcon";

function ModelCard({ model, selected, onSelect }: { model: TranscriptionModel; selected: boolean; onSelect: () => void }) {
  const { t } = useTranslation();
  const { downloadTranscriptionModel, deleteTranscriptionModel } = useModels();
  const status = model.download_state.status;
  const downloaded = status === "downloaded";
  return (
    <MessageBox
      data-testid={`model-${model.model}`}
      data-selected={selected}
      onClick={onSelect}
      className={mergeClassNames(
        "flex-row items-center justify-between gap-4 transition-colors",
        downloaded && "cursor-pointer hover:bg-muted/40",
        selected && "border-purple-400 bg-purple-50 hover:bg-purple-50",
      )}
    >
      <div className="min-w-0 space-y-1">
        <SectionHeading>
          {/* The card takes clicks; its name is the control the keyboard chooses it with. */}
          <button
            type="button"
            className="rounded text-left outline-none focus-visible:ring-2 focus-visible:ring-ring"
            aria-pressed={selected}
            onClick={(event) => {
              event.stopPropagation();
              onSelect();
            }}
          >
            {model.name}
          </button>
        </SectionHeading>
        <div className="flex flex-wrap items-center gap-x-4 gap-y-1 text-xs">
          <span className="inline-flex items-center gap-1">
            {t("Speed")}: <RatingDots value={Number(model.speed)} />
          </span>
          <span className="inline-flex items-center gap-1">
            {t("Intelligence")}: <RatingDots value={Number(model.intelligence)} />
          </span>
        </div>
        {model.is_local && (
          <div className="flex flex-wrap gap-x-4">
            <LabeledValue label={t("VRAM")} value={`${model.vram} MB`} />
            <LabeledValue label={t("Parameters")} value={formatParameters(model.parameters)} />
          </div>
        )}
        {model.download_state.status === "error" && (
          <p className="text-xs text-destructive-text" role="alert">
            {model.download_state.error}
          </p>
        )}
      </div>
      <div className="flex shrink-0 items-center gap-3">
        {model.is_local ? (
          <>
            <span className="text-xs text-muted-foreground">{formatSize(model.size)}</span>
            <ModelDownloadButton
              status={status}
              model={model.model}
              name={model.name}
              progress={downloadProgress(model.download_state)}
              onDownload={(id) => void downloadTranscriptionModel(id)}
              onRemove={(id) => void deleteTranscriptionModel(id)}
            />
          </>
        ) : (
          <Button variant="outline" size="icon" className="size-8 rounded-full p-0" disabled aria-label="Cloud model">
            <Cloud />
          </Button>
        )}
      </div>
    </MessageBox>
  );
}

export function TranscriptionModelsPage() {
  const { t } = useTranslation();
  const { updateTranscriptionModel, updateConversationModel } = appActions;
  const { state: catalogue } = useModels();
  const modelsContext = useAppSelector((state) => state?.models_context ?? null);
  const selected = useAppSelector((state) => state?.transcription_model ?? null);
  const conversationModel = useAppSelector((state) => state?.conversation_model ?? null);
  const latest = useRef({ selected, conversationModel });
  latest.current = { selected, conversationModel };
  // Again after every change of the catalogue, not of the choice itself.
  useEffect(() => {
    if (modelsContext === null) return;
    const now = latest.current;
    for (const choice of transcriptionModelChoices(modelsContext, now.selected)) void updateTranscriptionModel(choice);
    const conversation = conversationModelChoice(modelsContext, now.conversationModel);
    if (conversation !== null) void updateConversationModel(conversation);
  }, [modelsContext, updateTranscriptionModel, updateConversationModel]);
  const models = catalogue.transcription_models;
  return (
    <OnboardingStep
      testId="transcription-models"
      title={t("transcriptionModel")}
      description={t("selectModelForSpeechToText")}
      step={3}
      canContinue={selected !== null}
      gradient="from-purple-500 to-indigo-600"
      panel={
        <>
          <Bars />
          <OnboardingStepIcon>
            <Headphones />
          </OnboardingStepIcon>
        </>
      }
    >
      {models.length > 0 && (
        <div className="scrollbar-thin flex max-h-[40vh] flex-col gap-2 overflow-y-auto pr-1">
          {models.map((model) => (
            <ModelCard
              key={model.model}
              model={model}
              selected={model.model === selected}
              onSelect={() => {
                if (model.download_state.status === "downloaded") void updateTranscriptionModel(model.model);
              }}
            />
          ))}
        </div>
      )}
    </OnboardingStep>
  );
}
