import { useEffect } from "react";
import { useParams } from "react-router";
import { useViewTransitionNavigate } from "@/foundation/lib/useViewTransitionNavigate";
import { appActions, useAppSelector } from "@/foundation/state";
import { FormPageFrame } from "../models/FormPageFrame";
import { ToolForm } from "./ToolForm";

export function EditToolPage() {
  const { id } = useParams();
  const navigate = useViewTransitionNavigate();
  const { updateTool } = appActions;
  const configs = useAppSelector((state) => state?.mcp_context.server_configs);
  const server = id ? configs?.find((config) => config.id === id) : undefined;
  useEffect(() => {
    if (!server) navigate("/tools");
  }, [server, navigate]);
  if (!server) return null;
  return (
    <FormPageFrame back="/tools" title="EditTool" description="manageToolsDescription1">
      <ToolForm
        key={server.id}
        defaultValues={server}
        onCancel={() => navigate("/tools")}
        onSave={(config) => {
          // The back end stops a running server before it stores the new form.
          void updateTool({ ...config, id: server.id });
          navigate("/tools");
        }}
      />
    </FormPageFrame>
  );
}
