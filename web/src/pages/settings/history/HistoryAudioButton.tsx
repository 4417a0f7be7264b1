import { useEffect, useRef, useState } from "react";
import { invoke } from "@/foundation/ipc";
import { Button } from "@/foundation/ui/Button";
import { Pause, Play } from "lucide-react";

// The recording's file name: the last component of the path, whichever separator it uses.
export const recordingName = (path: string) => path.split(/[\\/]/).pop() ?? path;

// Plays a dictation's recording, read from the recordings folder of the cache.
export function HistoryAudioButton({ audioFilePath }: { audioFilePath: string }) {
  const audio = useRef<HTMLAudioElement | null>(null);
  const address = useRef<string | null>(null);
  const [playing, setPlaying] = useState(false);
  useEffect(
    () => () => {
      audio.current?.pause();
      if (address.current) URL.revokeObjectURL(address.current);
    },
    [],
  );
  const press = async () => {
    if (audio.current) {
      if (audio.current.paused) void audio.current.play();
      else audio.current.pause();
      return;
    }
    try {
      const bytes = await invoke<number[]>("plugin:fs|read_file", {
        path: `audio/${recordingName(audioFilePath)}`,
        options: { baseDir: "AppCache" },
      });
      address.current = URL.createObjectURL(new Blob([new Uint8Array(bytes)], { type: "audio/wav" }));
      const element = new Audio();
      element.onplay = () => setPlaying(true);
      element.onpause = () => setPlaying(false);
      element.onended = () => setPlaying(false);
      element.oncanplaythrough = () => void element.play().catch(() => {});
      element.src = address.current;
      audio.current = element;
    } catch {
      console.error("Failed to fetch audio file");
    }
  };
  return (
    <Button variant="ghost" size="icon" className="size-5 [&_svg]:size-3" aria-label={playing ? "Pause" : "Play"} data-playing={playing} onClick={() => void press()}>
      {playing ? <Pause /> : <Play />}
    </Button>
  );
}
