import { useTranslation } from "react-i18next";
import { useViewTransitionNavigate } from "@/foundation/lib/useViewTransitionNavigate";
import { appActions, useAppSelector } from "@/foundation/state";
import { showErrorToast } from "@/foundation/ui/Toast";
import { FormPageFrame } from "../models/FormPageFrame";
import { ToolForm } from "./ToolForm";

export function AddToolPage() {
  const { t } = useTranslation();
  const navigate = useViewTransitionNavigate();
  const { addTool } = appActions;
  const configs = useAppSelector((state) => state?.mcp_context.server_configs);
  return (
    <FormPageFrame back="/tools" title="AddNewTool" description="manageToolsDescription1">
      <ToolForm
        onCancel={() => navigate("/tools")}
        onSave={(config) => {
          const servers = configs ?? [];
          if (servers.some((server) => server.key === config.key || server.id === config.id)) {
            showErrorToast(t("ToolAlreadyExists"));
            return;
          }
          void addTool(config);
          navigate("/tools");
        }}
      />
    </FormPageFrame>
  );
}
