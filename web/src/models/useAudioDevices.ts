import { useEffect, useState } from "react";
import { invoke } from "@/foundation/ipc";

export interface AudioDevice {
  name: string;
  label: string;
}

// The input devices, asked once when the component mounts; empty until the answer
// comes, and after a failure.
export function useAudioDevices(): { devices: AudioDevice[] } {
  const [devices, setDevices] = useState<AudioDevice[]>([]);
  useEffect(() => {
    let live = true;
    invoke<string[]>("get_audio_devices").then(
      (names) => {
        if (live) setDevices(names.map((name) => ({ name, label: name })));
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return { devices };
}
