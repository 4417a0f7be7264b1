// The model catalogue and the pieces of a model card, shared by the settings and
// onboarding pages; the card layouts belong to the pages.
export { useModels, isConversationModel } from "./useModels";
export { formatParameters, formatSize } from "./format";
export { canStartDownload, downloadProgress, type DownloadStatus } from "./downloadStatus";
export { RatingDots } from "./RatingDots";
export { LabeledValue, type LabeledValueProps } from "./LabeledValue";
export { ModelDownloadButton, type ModelDownloadButtonProps } from "./ModelDownloadButton";
export type { NewConversationModel, UpdateConversationModel } from "@/generated/bridge";
