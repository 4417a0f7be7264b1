import { Route, Routes } from "react-router";
import { TooltipProvider } from "@/foundation/ui/Tooltip";
import { AddToolPage } from "./AddToolPage";
import { EditToolPage } from "./EditToolPage";
import { ToolsPage } from "./ToolsPage";

// "/tools" and its add and edit pages; the settings window routes "/tools/*" here.
export function ToolServersPage() {
  return (
    <TooltipProvider delayDuration={300}>
      <Routes>
        <Route index element={<ToolsPage />} />
        <Route path="add" element={<AddToolPage />} />
        <Route path="edit/:id" element={<EditToolPage />} />
      </Routes>
    </TooltipProvider>
  );
}
