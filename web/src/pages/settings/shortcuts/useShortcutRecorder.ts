import { useCallback, useEffect, useRef, useState } from "react";
import { shortcutKeyName } from "./shortcutKeys";

interface Options {
  onStart?: () => void;
  onStop?: (names: string[]) => void;
}

// Records the keys held down on the whole window: recording ends with the release
// of a key that was pressed. While it records, no other control gets the keys.
// Escape pressed alone cancels: the combination stays as it was.
export function useShortcutRecorder(initial: string[], { onStart, onStop }: Options = {}) {
  const [keys, setKeys] = useState<string[]>(initial);
  const [isRecording, setIsRecording] = useState(false);
  const recorded = useRef<string[]>([]);
  const callbacks = useRef({ onStart, onStop });
  callbacks.current = { onStart, onStop };

  const startRecording = useCallback(() => {
    recorded.current = [];
    setKeys([]);
    setIsRecording(true);
    callbacks.current.onStart?.();
  }, []);

  const stopRecording = useCallback(() => {
    setIsRecording(false);
    callbacks.current.onStop?.([...recorded.current]);
  }, []);

  useEffect(() => {
    if (!isRecording) return;
    const press = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      if (event.key === "Escape" && recorded.current.length === 0) {
        setIsRecording(false);
        return;
      }
      const name = shortcutKeyName(event);
      if (recorded.current.includes(name)) return;
      recorded.current = [...recorded.current, name];
      setKeys(recorded.current);
    };
    const release = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      if (recorded.current.includes(shortcutKeyName(event))) stopRecording();
    };
    window.addEventListener("keydown", press, true);
    window.addEventListener("keyup", release, true);
    return () => {
      window.removeEventListener("keydown", press, true);
      window.removeEventListener("keyup", release, true);
    };
  }, [isRecording, stopRecording]);

  return [keys, { isRecording, startRecording, stopRecording }] as const;
}
