import { useEffect, useState } from "react";
import { invoke } from "@/foundation/ipc";

// The application's version, asked once; null until it answers (and after a failure).
export function useAppVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    invoke("plugin:app|version").then(
      (answer) => {
        if (live) setVersion(answer);
      },
      (error: unknown) => console.warn("No application version:", error),
    );
    return () => {
      live = false;
    };
  }, []);
  return version;
}
