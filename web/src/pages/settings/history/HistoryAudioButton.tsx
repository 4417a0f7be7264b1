import { useEffect, useRef, useState } from "react";
import { invoke } from "@/foundation/ipc";
import { Button } from "@/foundation/ui/Button";
import { Pause, Play } from "lucide-react";

// The recording's file name: the last component of the path, whichever separator it uses.
export const recordingName = (path: string) => path.split(/[\\/]/).pop() ?? path;

// Plays a dictation's recording, read from the recordings folder of the cache.
// One read and one player per button: presses while the read runs wait for it,
// and a button that goes away releases what its read brings.
export function HistoryAudioButton({ audioFilePath }: { audioFilePath: string }) {
  const audio = useRef<HTMLAudioElement | null>(null);
  const address = useRef<string | null>(null);
  const reading = useRef(false);
  const mounted = useRef(true);
  const [playing, setPlaying] = useState(false);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      audio.current?.pause();
      audio.current = null;
      if (address.current) URL.revokeObjectURL(address.current);
      address.current = null;
    };
  }, []);
  const press = async () => {
    if (audio.current) {
      if (audio.current.paused) void audio.current.play();
      else audio.current.pause();
      return;
    }
    if (reading.current) return;
    reading.current = true;
    try {
      const bytes = await invoke("plugin:fs|read_file", {
        path: `audio/${recordingName(audioFilePath)}`,
        options: { baseDir: "AppCache" },
      });
      if (!mounted.current) return;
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
    } finally {
      reading.current = false;
    }
  };
  return (
    <Button
      variant="ghost"
      size="icon"
      className="size-5 [&_svg]:size-3"
      aria-label={playing ? "Pause" : "Play"}
      data-playing={playing}
      onClick={() => void press()}
    >
      {playing ? <Pause /> : <Play />}
    </Button>
  );
}
