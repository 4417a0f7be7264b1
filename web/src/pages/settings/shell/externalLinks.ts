// The window's outside links, settings of the build: each can be set through the
// environment variable of the same name when the pages are built.
const env = import.meta.env;

export const externalLinks = {
  discord: env.VITE_DRAVIK_DISCORD_URL || "https://discord.gg/dravik",
  linkedin: env.VITE_DRAVIK_LINKEDIN_URL || "https://www.linkedin.com/company/dravikai",
  website: env.VITE_DRAVIK_WEBSITE_URL || "https://dravik.ovrant.app",
  releases: env.VITE_DRAVIK_RELEASES_URL || "https://github.com/ovrant/dravik/releases",
  discordReleases: env.VITE_DRAVIK_DISCORD_RELEASES_URL || "https://discord.gg/dravik-releases",
} as const;
