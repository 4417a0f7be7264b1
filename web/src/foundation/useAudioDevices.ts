import { useEffect, useState } from "react";
import { invoke } from "@/foundation/ipc";

export interface AudioDevice {
  name: string;
  label: string;
}

// The input devices, asked for once when the component mounts. A failed request
// leaves the list empty: the chooser then simply offers nothing.
export function useAudioDevices(): { devices: AudioDevice[] } {
  const [devices, setDevices] = useState<AudioDevice[]>([]);
  useEffect(() => {
    let mounted = true;
    invoke("get_audio_devices").then(
      (names) => {
        if (mounted) setDevices(names.map((name) => ({ name, label: name })));
      },
      () => {},
    );
    return () => {
      mounted = false;
    };
  }, []);
  return { devices };
}
