import { useEffect, useEffectEvent, type RefObject } from "react";
import type { SampleBuffer } from "./AudioDataProvider";

// `frames`: the display frames (at 60 a second) since the meter's last picture, at
// least 1, so that the bars move as fast as if every frame were drawn.
export type DrawFrame = (context: CanvasRenderingContext2D, canvas: HTMLCanvasElement, newBlock: boolean, frames: number) => void;

// Blocks arrive faster than a level display needs pictures: 30 a second look smooth.
const pictureGap = 1000 / 30;
const frameTime = 1000 / 60;
// After a pause the bars go on from where they stood rather than jumping.
const maxFrames = 4;

// Draws a meter when it appears, when its look changes (`look`), when it is resized
// and at the next display frame after audio blocks arrived, once for however many
// came and at most 30 times a second; without new audio it draws nothing, so a meter
// costs no time while nothing changes. The canvas draws at its displayed size.
export function useMeterLoop(canvasRef: RefObject<HTMLCanvasElement | null>, audioData: SampleBuffer, draw: DrawFrame, look: string) {
  const drawFrame = useEffectEvent(draw);
  useEffect(() => {
    const canvas = canvasRef.current;
    const context = canvas?.getContext("2d");
    if (!canvas || !context) return;
    let frame = 0;
    let wait = 0;
    let lastPicture: number | undefined;
    let blockArrived = false;
    const paint = (now: number) => {
      frame = 0;
      const newBlock = blockArrived;
      blockArrived = false;
      const frames = lastPicture === undefined ? 1 : Math.min(maxFrames, Math.max(1, Math.round((now - lastPicture) / frameTime)));
      lastPicture = now;
      drawFrame(context, canvas, newBlock, frames);
    };
    const schedule = () => {
      if (frame !== 0 || wait !== 0) return;
      const early = lastPicture === undefined ? 0 : lastPicture + pictureGap - performance.now();
      if (early <= 0) {
        frame = requestAnimationFrame(paint);
        return;
      }
      wait = window.setTimeout(() => {
        wait = 0;
        frame = requestAnimationFrame(paint);
      }, early);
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
      window.clearTimeout(wait);
      stopListening();
      window.removeEventListener("resize", fit);
    };
  }, [canvasRef, audioData, look]);
}
