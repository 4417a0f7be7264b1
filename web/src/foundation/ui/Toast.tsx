import { Toaster, toast, type ExternalToast, type ToasterProps } from "sonner";

// The page's toast container: top right, each toast shown for 3 s unless the call
// says otherwise, in the page's colours.
export function AppToaster({ toastOptions, ...props }: ToasterProps) {
  return (
    <Toaster
      position="top-right"
      duration={3000}
      className="toaster group"
      toastOptions={{
        ...toastOptions,
        classNames: {
          toast:
            "group toast group-[.toaster]:bg-background group-[.toaster]:text-foreground group-[.toaster]:border-background-surface-highest group-[.toaster]:shadow-sm",
          description: "group-[.toast]:text-muted-foreground",
          actionButton: "group-[.toast]:bg-primary group-[.toast]:text-primary-foreground",
          cancelButton: "group-[.toast]:bg-muted group-[.toast]:text-muted-foreground",
          ...toastOptions?.classNames,
        },
      }}
      {...props}
    />
  );
}

export type ToastInput = string | ({ title?: string } & ExternalToast);

function show(kind: "success" | "error", input: ToastInput) {
  if (typeof input === "string") return toast[kind](input);
  const { title, ...options } = { title: kind === "success" ? "Success" : "Error", ...input };
  // Sonner dismisses a toast after its action runs.
  return toast[kind](title, { action: { label: "Close", onClick: () => {} }, ...options });
}

export const showSuccessToast = (input: ToastInput) => show("success", input);
export const showErrorToast = (input: ToastInput) => show("error", input);
