import {
  Bell, Bike, Book, Brain, Briefcase, Brush, Building, Calendar, Camera, Car, Cat, Clock, Cloud, Code, Coffee, Compass, Crown,
  Diamond, Dog, Download, Dumbbell, Feather, Fish, Flag, Flame, Flower2, Gamepad2, Gem, Gift, Glasses, Globe, Guitar, Hammer,
  HardDrive, Headphones, Heart, House, Image, Key, Laptop, Leaf, Lightbulb, Lock, LockOpen, Mailbox, MessageCircle, Mic, Moon,
  Mountain, Music, Paintbrush, Palette, Pen, Pencil, Phone, Pizza, Plane, Rocket, Scissors, Search, Settings, Shield, Smile,
  Sparkle, Star, Sun, Target, Telescope, Trees, Trophy, Umbrella, Upload, User, Watch, Wrench, Zap, type LucideIcon,
} from "lucide-react";

// The stored icon keys in picker order; the keys are kept in the personas, so they never change.
const glyphs = {
  mailbox: Mailbox, code: Code, sparkle: Sparkle, "hard-drive": HardDrive, user: User, zap: Zap, lightbulb: Lightbulb,
  heart: Heart, crown: Crown, camera: Camera, music: Music, palette: Palette, book: Book, coffee: Coffee,
  "gamepad-2": Gamepad2, briefcase: Briefcase, rocket: Rocket, target: Target, star: Star, shield: Shield, globe: Globe,
  phone: Phone, "message-circle": MessageCircle, search: Search, settings: Settings, download: Download, upload: Upload,
  clock: Clock, calendar: Calendar, bell: Bell, trophy: Trophy, gift: Gift, smile: Smile, image: Image, brain: Brain,
  headphones: Headphones, brush: Brush, mountain: Mountain, laptop: Laptop, key: Key, flag: Flag, compass: Compass,
  flame: Flame, leaf: Leaf, hammer: Hammer, wrench: Wrench, scissors: Scissors, paintbrush: Paintbrush, pencil: Pencil,
  pen: Pen, feather: Feather, glasses: Glasses, watch: Watch, gem: Gem, diamond: Diamond, flower2: Flower2, trees: Trees,
  sun: Sun, moon: Moon, cloud: Cloud, umbrella: Umbrella, car: Car, plane: Plane, bike: Bike, fish: Fish, dog: Dog,
  cat: Cat, pizza: Pizza, dumbbell: Dumbbell, telescope: Telescope, microphone: Mic, guitar: Guitar, lock: Lock,
  unlock: LockOpen, home: House, building: Building,
} satisfies Record<string, LucideIcon>;

export type PersonaIconKey = keyof typeof glyphs;
export const personaIconSet = Object.keys(glyphs) as PersonaIconKey[];

export const isPersonaIconKey = (icon: string | null | undefined): icon is PersonaIconKey =>
  !!icon && Object.prototype.hasOwnProperty.call(glyphs, icon);

// The glyph of an icon key; "sparkle" for a missing key or one outside the set.
export function PersonaGlyph({ icon, className }: { icon?: string | null; className?: string }) {
  const Glyph = isPersonaIconKey(icon) ? glyphs[icon] : glyphs.sparkle;
  return <Glyph className={className} data-icon={isPersonaIconKey(icon) ? icon : "sparkle"} aria-hidden />;
}
