import { useEffect, useRef, type DependencyList, type RefObject } from "react";
import type { SampleBuffer } from "./AudioDataProvider";

export type DrawFrame = (context: CanvasRenderingContext2D, canvas: HTMLCanvasElement, newBlock: boolean) => void;

// One drawing loop per meter, once per display frame, started afresh whenever the
// meter's inputs change. The canvas draws at its displayed size.
export function useMeterLoop(canvasRef: RefObject<HTMLCanvasElement | null>, audioData: SampleBuffer, draw: DrawFrame, inputs: DependencyList) {
  const latestDraw = useRef(draw);
  latestDraw.current = draw;
  useEffect(() => {
    const canvas = canvasRef.current;
    const context = canvas?.getContext("2d");
    if (!canvas || !context) return;
    const fit = () => {
      canvas.width = canvas.clientWidth;
      canvas.height = canvas.clientHeight;
    };
    fit();
    window.addEventListener("resize", fit);
    let seenBlocks = -1;
    let frame = 0;
    const tick = () => {
      const newBlock = audioData.blocks !== seenBlocks;
      seenBlocks = audioData.blocks;
      latestDraw.current(context, canvas, newBlock);
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener("resize", fit);
    };
  }, [canvasRef, audioData, ...inputs]);
}
