import { StrictMode, Suspense, type ComponentType, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";
import { installCrashReporter } from "./crashReporter";
import type { InterfaceNamespace } from "./i18n/interfaceTexts";
import { interfaceTexts } from "./i18n/instance";
import { StateProvider, startStateStore } from "./state/StateProvider";

// Mounts a page in the order every page uses: strict mode, router, texts, state.
// The page renders once its texts have loaded; the state subscription starts at
// once, so that the state is usually in by then too. An error that escapes the
// page reaches the crash reporter.
export function mountPage(Router: ComponentType<{ children?: ReactNode }>, namespace: InterfaceNamespace, page: ReactNode) {
  installCrashReporter();
  const root = document.getElementById("root");
  if (!root) throw new Error("The page has no root element");
  const store = startStateStore();
  const render = () =>
    createRoot(root).render(
      <StrictMode>
        <Router>
          <I18nextProvider i18n={interfaceTexts} defaultNS={namespace}>
            <StateProvider store={store}>
              <Suspense fallback={null}>{page}</Suspense>
            </StateProvider>
          </I18nextProvider>
        </Router>
      </StrictMode>,
    );
  // Rendered once the texts are in: content that first suspended for them is shown only
  // after React's reveal throttle, some 300 ms later.
  if (interfaceTexts.isInitialized) {
    render();
    return;
  }
  const renderOnce = () => {
    interfaceTexts.off("initialized", renderOnce);
    render();
  };
  interfaceTexts.on("initialized", renderOnce);
}
