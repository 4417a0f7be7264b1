import * as DialogPrimitive from "@radix-ui/react-dialog";
import { useState } from "react";
import { RotateCw, X, ZoomIn, ZoomOut } from "lucide-react";
import { Button } from "@/foundation/ui/Button";
import { useFocusReturn } from "@/foundation/ui/focusReturn";

// An image over the whole window, with zoom and rotation.
export function ImageViewer({ src, onClose }: { src: string; onClose: () => void }) {
  const [zoom, setZoom] = useState(1);
  const [turn, setTurn] = useState(0);
  const focusReturn = useFocusReturn(undefined, undefined);
  return (
    <DialogPrimitive.Root open onOpenChange={(open) => !open && onClose()}>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay className="image-viewer-overlay fixed inset-0 z-50 bg-black/80" />
        <DialogPrimitive.Content
          className="fixed inset-0 z-50 flex items-center justify-center overflow-hidden"
          aria-describedby={undefined}
          data-testid="image-viewer"
          {...focusReturn}
        >
          <DialogPrimitive.Title className="sr-only">Image</DialogPrimitive.Title>
          <img
            src={src}
            alt=""
            className="max-h-[90vh] max-w-[90vw] transition-transform duration-200"
            style={{ transform: `scale(${zoom}) rotate(${turn}deg)` }}
            onWheel={(event) => setZoom((value) => Math.min(8, Math.max(0.25, value * (event.deltaY < 0 ? 1.1 : 1 / 1.1))))}
          />
          <div className="absolute right-4 top-4 flex gap-2">
            <Button variant="secondary" size="icon" aria-label="Zoom in" onClick={() => setZoom((value) => Math.min(8, value * 1.25))}>
              <ZoomIn />
            </Button>
            <Button variant="secondary" size="icon" aria-label="Zoom out" onClick={() => setZoom((value) => Math.max(0.25, value / 1.25))}>
              <ZoomOut />
            </Button>
            <Button variant="secondary" size="icon" aria-label="Rotate" onClick={() => setTurn((value) => value + 90)}>
              <RotateCw />
            </Button>
            <DialogPrimitive.Close asChild>
              <Button variant="secondary" size="icon" aria-label="Close">
                <X />
              </Button>
            </DialogPrimitive.Close>
          </div>
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}
