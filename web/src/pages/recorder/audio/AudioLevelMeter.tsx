import { useRef } from "react";
import { dragRegion } from "@/foundation/dragRegion";
import type { SampleBuffer } from "./AudioDataProvider";
import { advance, footer, keptHeights } from "./levels";
import { useMeterLoop } from "./useMeterLoop";

function gradientStops(): [string, string] {
  const style = getComputedStyle(document.documentElement);
  const teal = `hsl(${style.getPropertyValue("--teal").trim()})`;
  const violet = `hsl(${style.getPropertyValue("--violet").trim()})`;
  return document.documentElement.classList.contains("dark") ? [teal, violet] : [violet, teal];
}

// The footer's level display while recording: 18 rounded gradient bars.
export function AudioLevelMeter({ state, audioData }: { state: "active" | "inactive"; audioData: SampleBuffer }) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const heights = useRef<number[]>([]);
  const stops = useRef<[string, string] | null>(null);
  useMeterLoop(
    canvasRef,
    audioData,
    (context, canvas, newBlock, frames) => {
      // The scheme's colours are looked up again with each new block.
      if (newBlock || stops.current === null) stops.current = gradientStops();
      const [outer, middle] = stops.current;
      const targets = footer.targets(audioData.samples, canvas.height);
      heights.current = advance(footer.step, keptHeights(heights.current, footer.bars, footer.rest), targets, frames);
      context.clearRect(0, 0, canvas.width, canvas.height);
      const gradient = context.createLinearGradient(0, 0, 0, canvas.height);
      gradient.addColorStop(0, outer);
      gradient.addColorStop(0.5, middle);
      gradient.addColorStop(1, outer);
      context.fillStyle = gradient;
      heights.current.forEach((height, bar) => {
        context.beginPath();
        context.roundRect(footer.x(bar, canvas.width), canvas.height / 2 - height / 2, footer.barWidth, height, footer.radius);
        context.fill();
      });
    },
    state,
  );
  return (
    <div className="flex flex-1 justify-center">
      <canvas {...dragRegion} ref={canvasRef} data-testid="audio-level-meter" className="h-[30px] w-[35%] max-w-[160px]" />
    </div>
  );
}
