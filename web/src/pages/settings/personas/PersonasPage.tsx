import { Route, Routes } from "react-router";
import { AddPersonaPage, EditPersonaPage } from "./PersonaFormPages";
import { PersonaListPage } from "./PersonaListPage";

// The persona routes under "/personas".
export function PersonasPage() {
  return (
    <Routes>
      <Route index element={<PersonaListPage />} />
      <Route path="add" element={<AddPersonaPage />} />
      <Route path="edit/:id" element={<EditPersonaPage />} />
    </Routes>
  );
}
