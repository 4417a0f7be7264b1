import type { Config } from "tailwindcss";
import animate from "tailwindcss-animate";
import colors from "tailwindcss/colors";

const role = (name: string) => `hsl(var(--${name}) / <alpha-value>)`;

export default {
  darkMode: "class",
  content: ["./*.html", "./src/**/*.{ts,tsx}"],
  theme: {
    extend: {
      colors: {
        // The theme's three signal roles, keeping the palette's shades beside them.
        violet: { ...colors.violet, DEFAULT: role("violet") },
        yellow: { ...colors.yellow, DEFAULT: role("yellow") },
        teal: { ...colors.teal, DEFAULT: role("teal") },
        background: {
          DEFAULT: role("background"),
          surface: {
            DEFAULT: role("background-surface"),
            high: role("background-surface-high"),
            highest: role("background-surface-highest"),
            highlight: { DEFAULT: role("background-surface-highlight"), high: role("background-surface-highlight-high") },
          },
        },
        foreground: role("foreground"),
        card: { DEFAULT: role("card"), foreground: role("card-foreground") },
        popover: { DEFAULT: role("popover"), foreground: role("popover-foreground") },
        primary: { DEFAULT: role("primary"), foreground: role("primary-foreground") },
        secondary: { DEFAULT: role("secondary"), foreground: role("secondary-foreground") },
        tertiary: { DEFAULT: role("tertiary"), foreground: role("tertiary-foreground") },
        muted: { DEFAULT: role("muted"), foreground: role("muted-foreground") },
        accent: { DEFAULT: role("accent"), foreground: role("accent-foreground") },
        // `text` is the red of a destructive word drawn on the page's own surfaces.
        destructive: { DEFAULT: role("destructive"), foreground: role("destructive-foreground"), text: role("destructive-text") },
        border: role("border"),
        input: role("input"),
        ring: role("ring"),
        chart: {
          "1": role("chart-1"),
          "2": role("chart-2"),
          "3": role("chart-3"),
          "4": role("chart-4"),
          "5": role("chart-5"),
        },
      },
      borderRadius: {
        xs: "0.125rem",
        sm: "calc(var(--radius) - 4px)",
        md: "calc(var(--radius) - 2px)",
        lg: "var(--radius)",
        xl: "0.75rem",
        "2xl": "1rem",
      },
      fontFamily: {
        sans: ["GeistSans", "GeistSans Fallback", "Helvetica", "sans-serif"],
      },
      keyframes: {
        "thinking-dot-1": { "0%, 74.99%": { opacity: "1" }, "75%, 100%": { opacity: "0" } },
        "thinking-dot-2": { "0%, 24.99%": { opacity: "0" }, "25%, 74.99%": { opacity: "1" }, "75%, 100%": { opacity: "0" } },
        "thinking-dot-3": { "0%, 49.99%": { opacity: "0" }, "50%, 74.99%": { opacity: "1" }, "75%, 100%": { opacity: "0" } },
      },
      animation: {
        "thinking-dots-1": "thinking-dot-1 1.2s infinite",
        "thinking-dots-2": "thinking-dot-2 1.2s infinite",
        "thinking-dots-3": "thinking-dot-3 1.2s infinite",
      },
    },
  },
  plugins: [animate],
} satisfies Config;
