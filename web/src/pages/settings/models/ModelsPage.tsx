import { Route, Routes } from "react-router";
import { AddModelPage } from "./AddModelPage";
import { EditModelPage } from "./EditModelPage";
import { ModelListPage } from "./ModelListPage";

// "/models" and its add and edit pages; the settings window routes "/models/*" here.
export function ModelsPage() {
  return (
    <Routes>
      <Route index element={<ModelListPage />} />
      <Route path="add" element={<AddModelPage />} />
      <Route path="edit/:id" element={<EditModelPage />} />
    </Routes>
  );
}
