import { useEffect, useState } from "react";
import { appActions } from "@/foundation/state";

const checkEveryMs = 5000;

// Whether the back end last found the service reachable; null until the first check
// has answered (not knowing yet is not being offline). A failed check changes nothing.
export function useOnlineStatus(): boolean | null {
  const { checkOnline } = appActions;
  const [online, setOnline] = useState<boolean | null>(null);
  useEffect(() => {
    let live = true;
    const check = () =>
      checkOnline().then(
        (answer) => live && setOnline(answer === true),
        (error: unknown) => console.warn("Online check failed", error),
      );
    void check();
    const timer = setInterval(() => void check(), checkEveryMs);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [checkOnline]);
  return online;
}
