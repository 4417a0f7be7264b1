import { sendEvent, type AppError } from "@/foundation/state";

// After its toast: the back end removes the error, and the next patch takes it out.
export const removeError = (error: AppError): void => {
  void sendEvent("ActionRemoveError", error.id);
};
