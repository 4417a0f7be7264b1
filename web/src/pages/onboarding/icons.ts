export {
  ArrowRight,
  BadgeCheck,
  Keyboard,
  LogIn,
  MessageSquare,
  ShieldCheck,
  Sparkles,
  WandSparkles,
  Settings2,
} from "lucide-react";
