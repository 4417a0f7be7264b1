import { useEffect, useEffectEvent, type RefObject } from "react";
import type { SampleBuffer } from "./AudioDataProvider";

export type DrawFrame = (context: CanvasRenderingContext2D, canvas: HTMLCanvasElement, newBlock: boolean) => void;

// Draws a meter when it appears, when its look changes (`look`), when it is resized
// and at the next display frame after audio blocks arrived, once for however many
// came; without new audio it draws nothing, so a meter costs no time while nothing
// changes. The canvas draws at its displayed size.
export function useMeterLoop(canvasRef: RefObject<HTMLCanvasElement | null>, audioData: SampleBuffer, draw: DrawFrame, look: string) {
  const drawFrame = useEffectEvent(draw);
  useEffect(() => {
    const canvas = canvasRef.current;
    const context = canvas?.getContext("2d");
    if (!canvas || !context) return;
    let frame = 0;
    let blockArrived = false;
    const paint = () => {
      frame = 0;
      const newBlock = blockArrived;
      blockArrived = false;
      drawFrame(context, canvas, newBlock);
    };
    const schedule = () => {
      if (frame === 0) frame = requestAnimationFrame(paint);
    };
    const fit = () => {
      canvas.width = canvas.clientWidth;
      canvas.height = canvas.clientHeight;
      schedule();
    };
    const stopListening = audioData.onBlock(() => {
      blockArrived = true;
      schedule();
    });
    fit();
    window.addEventListener("resize", fit);
    return () => {
      cancelAnimationFrame(frame);
      stopListening();
      window.removeEventListener("resize", fit);
    };
  }, [canvasRef, audioData, look]);
}
