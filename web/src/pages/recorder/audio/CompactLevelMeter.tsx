import { useRef } from "react";
import type { InterfaceTheme } from "@/foundation/state";
import type { SampleBuffer } from "./AudioDataProvider";
import { advance, compact, keptHeights } from "./levels";
import { useMeterLoop } from "./useMeterLoop";

// The compact bar's level display: 12 thin bars while recording, 12 dots otherwise.
export function CompactLevelMeter({
  state,
  theme,
  audioData,
}: {
  state: "active" | "inactive";
  theme: InterfaceTheme | null;
  audioData: SampleBuffer;
}) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const heights = useRef<number[]>([]);
  const light = theme === "Light";
  useMeterLoop(
    canvasRef,
    audioData,
    (context, canvas, _newBlock, frames) => {
      context.clearRect(0, 0, canvas.width, canvas.height);
      const middle = canvas.height / 2;
      if (state === "inactive") {
        context.fillStyle = light ? "rgba(0, 0, 0, 0.3)" : "#f1f500";
        for (let dot = 0; dot < compact.bars; dot += 1) {
          context.beginPath();
          context.arc(compact.dotX(dot, canvas.width), middle, compact.dotRadius, 0, 2 * Math.PI);
          context.fill();
        }
        return;
      }
      const targets = compact.targets(audioData.samples, canvas.height);
      heights.current = advance(compact.step, keptHeights(heights.current, compact.bars, compact.rest), targets, frames);
      context.fillStyle = light ? "black" : "#f1f500";
      heights.current.forEach((height, bar) => {
        context.fillRect(compact.x(bar, canvas.width), middle - height / 2, compact.barWidth, height);
      });
    },
    `${state} ${light}`,
  );
  return <canvas ref={canvasRef} data-testid="compact-level-meter" className="pointer-events-none h-4 w-1/2 select-none" />;
}
