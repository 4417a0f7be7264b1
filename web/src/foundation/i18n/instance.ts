import { createInterfaceTexts } from "./interfaceTexts";

// The page's text instance, set up when the shared script loads.
export const interfaceTexts = createInterfaceTexts();
