import { describe, expect, it } from "vitest";
import { breadcrumbMessage } from "@/foundation/crashReporter";

const key = "sk-proj-4f9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c";

describe("breadcrumbMessage", () => {
  it.each([
    ["a refusal with the form beside it", ["Failed to save the model:", { api_key: key }], "Failed to save the model: [object]"],
    ["the key as a later text", ["Failed to save the model", key], "Failed to save the model [string]"],
    ["an error whose message holds the key", ["Request failed", new TypeError(key)], "Request failed [TypeError]"],
    ["a value first", [{ api_key: key }, "after"], "[object] [string]"],
    ["null and numbers", ["Counted", null, 3], "Counted [null] [number]"],
  ])("keeps the page's words and no value: %s", (_, args, shown) => {
    const message = breadcrumbMessage(args);
    expect(message).toBe(shown);
    expect(message).not.toContain("4f9a8b7c");
  });

  it("cuts a long text short", () => {
    expect(breadcrumbMessage(["x".repeat(5000)])).toHaveLength(201);
  });
});
