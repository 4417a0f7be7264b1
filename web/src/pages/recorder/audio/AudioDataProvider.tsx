import { createContext, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { createChannel, invoke } from "@/foundation/ipc";
import { SampleWindow } from "./levels";

// The newest samples of the microphone (and system audio), shared by the meters.
// Blocks arrive many times a second; each tells the meters, which draw at the next
// display frame, so a block changes no React state and renders nothing.
export class SampleBuffer {
  private readonly window = new SampleWindow();
  private readonly listeners = new Set<() => void>();

  get samples(): ArrayLike<number> {
    return this.window.samples;
  }

  append(block: number[]): void {
    this.window.append(block);
    for (const listener of this.listeners) listener();
  }

  // Calls `listener` after each block from now on, until the returned function is called.
  onBlock(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}

const AudioDataContext = createContext<{ audioData: SampleBuffer } | undefined>(undefined);

export function AudioDataProvider({ children }: { children: ReactNode }) {
  const [value] = useState(() => ({ audioData: new SampleBuffer() }));
  const subscribed = useRef(false);
  useEffect(() => {
    if (subscribed.current) return;
    subscribed.current = true;
    try {
      const channel = createChannel<unknown>((message) => {
        if (Array.isArray(message)) value.audioData.append(message as number[]);
      });
      invoke("listen_for_audio_data", { channel }).catch((error: unknown) => {
        console.error("Failed to listen for audio data:", error);
      });
    } catch (error) {
      console.error("Failed to listen for audio data:", error);
    }
  }, [value]);
  return <AudioDataContext.Provider value={value}>{children}</AudioDataContext.Provider>;
}

export function useAudioDataContext(): { audioData: SampleBuffer } {
  const value = useContext(AudioDataContext);
  if (value === undefined) throw new Error("useAudioDataContext must be used within a AudioDataProvider");
  return value;
}
