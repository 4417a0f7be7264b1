export { ArrowDown, Cloud, Globe, Headphones, Loader } from "lucide-react";
