import { motion } from "motion/react";
import { mergeClassNames } from "@/foundation/lib/mergeClassNames";

// The decorations play once as their page comes in and then rest: a page that waits
// for the person draws nothing, which matters where the web view draws in software.
// Only the bars of a dictation under way keep moving, for as long as it lasts.

// Stable "random" figures, so that a page looks the same each time it opens.
const spread = (index: number, salt: number) => {
  const x = Math.sin(index * 12.9898 + salt * 78.233) * 43758.5453;
  return x - Math.floor(x);
};

export function Bubbles({ count = 8 }: { count?: number }) {
  return (
    <>
      {Array.from({ length: count }, (_, i) => {
        const size = 24 + spread(i, 1) * 72;
        return (
          <motion.span
            key={i}
            aria-hidden
            className="absolute rounded-full bg-white/15"
            style={{ width: size, height: size, left: `${spread(i, 2) * 90}%`, top: `${spread(i, 3) * 90}%` }}
            animate={{ y: [0, -30, 0], x: [0, 12, 0] }}
            transition={{ duration: 2 + spread(i, 4) * 1.5, delay: spread(i, 5) * 0.5, ease: "easeInOut" }}
          />
        );
      })}
    </>
  );
}

export function Sparks({ count = 20 }: { count?: number }) {
  return (
    <>
      {Array.from({ length: count }, (_, i) => (
        <motion.span
          key={i}
          aria-hidden
          className="absolute bottom-0 size-1.5 rounded-full bg-white/70"
          style={{ left: `${spread(i, 6) * 100}%` }}
          initial={{ opacity: 0 }}
          animate={{ y: [0, -700], opacity: [0, 1, 0] }}
          transition={{ duration: 2 + spread(i, 7) * 1.5, delay: spread(i, 8) * 0.5, ease: "linear" }}
        />
      ))}
    </>
  );
}

// Sound bars along the panel's foot: rising and falling once, and fast and tall for
// as long as `active`.
export function Bars({ count = 20, active = false }: { count?: number; active?: boolean }) {
  return (
    <div aria-hidden className="absolute inset-x-8 bottom-8 flex h-32 items-end justify-between">
      {Array.from({ length: count }, (_, i) => {
        const peak = (active ? 60 : 25) + spread(i, 9) * (active ? 40 : 30);
        return (
          <motion.span
            key={i}
            className="w-2 rounded-full bg-white/30"
            animate={{ height: ["10%", `${peak}%`, "10%"] }}
            transition={{ duration: (active ? 0.4 : 1.6) + spread(i, 10) * 0.6, repeat: active ? Infinity : 0, ease: "easeInOut" }}
          />
        );
      })}
    </div>
  );
}

export function Halos() {
  return (
    <>
      {[0, 1].map((i) => (
        <motion.span
          key={i}
          aria-hidden
          className="absolute rounded-full bg-white/20"
          style={{ width: 180 + i * 80, height: 180 + i * 80 }}
          animate={{ scale: [1, 1.15, 1], opacity: [0.5, 0.2, 0.5] }}
          transition={{ duration: 1.5, delay: i * 0.4, repeat: 1, ease: "easeInOut" }}
        />
      ))}
    </>
  );
}

// The tiles slide in once, 40 pixels diagonally, and rest.
export function LogoTiles() {
  return (
    <motion.div
      aria-hidden
      className="absolute -inset-40 opacity-[0.03]"
      style={{ backgroundImage: "url(./logo-white.png)", backgroundSize: "40px 40px" }}
      initial={{ x: -40, y: -40 }}
      animate={{ x: 0, y: 0 }}
      transition={{ duration: 3, ease: "easeOut" }}
    />
  );
}

export function Logo({ className }: { className?: string }) {
  return <img src="./logo-white.png" alt="Dravik Logo" className={mergeClassNames("relative size-32", className)} />;
}
