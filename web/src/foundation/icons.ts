// Line icons on a 24 by 24 grid: round caps and joins, a stroke of 2 in the current
// text colour, no fill. Pages define further icons with the factory.
export { Check, ChevronDown, ChevronUp, Circle, Maximize2, Mic, Minus, Search, X, createLucideIcon } from "lucide-react";
export type { LucideIcon, LucideProps } from "lucide-react";
