import AxeBuilder from "@axe-core/playwright";
import type { Page } from "playwright-core";

export const wcagTags = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"];
export type Impact = "critical" | "serious" | "moderate" | "minor";

export interface Finding {
  rule: string;
  impact: Impact;
  nodes: string[];
}

// axe's WCAG 2.1 A and AA findings on the page as it stands, optionally within one
// part of it and for some rules only.
export async function axeFindings(page: Page, { within, rules }: { within?: string; rules?: string[] } = {}): Promise<Finding[]> {
  let builder = new AxeBuilder({ page }).withTags(wcagTags);
  if (within) builder = builder.include(within);
  if (rules) builder = builder.withRules(rules);
  const { violations } = await builder.analyze();
  return violations.map((violation) => ({
    rule: violation.id,
    impact: (violation.impact ?? "minor") as Impact,
    nodes: violation.nodes.map((node) => `${node.target.join(" ")}: ${node.failureSummary?.split("\n").slice(1).join(" ").trim() ?? ""}`),
  }));
}

// The findings no page may have.
export const grave = (findings: Finding[]) => findings.filter((finding) => finding.impact === "critical" || finding.impact === "serious");
