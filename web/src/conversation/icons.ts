// The icons the conversation view and the recorder draw, by role.
export {
  Camera,
  ChevronRight,
  Clock,
  Copy,
  Lightbulb,
  Pause,
  Play,
  Upload,
} from "lucide-react";
