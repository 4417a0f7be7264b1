// @vitest-environment jsdom
import "@testing-library/jest-dom/vitest";
import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { ConversationList } from "@/conversation/ConversationList";
import { MarkdownMessage } from "@/conversation/MarkdownMessage";
import { rewriteThinking } from "@/conversation/thinking";
import { StateProvider } from "@/foundation/state";
import type { AppStateMessage, ConversationMessage } from "@/foundation/state";
import type { IpcChannel } from "@/foundation/ipc";
import { installMockBridge, removeMockBridge } from "./support/mockBridge";
import { makeState } from "./support/state";

afterEach(() => removeMockBridge());

describe("reasoning sections", () => {
  it.each([
    ["<think>  plan</think>answer", '<div class="thinking" data-thinking="false">plan</div>answer'],
    ["<think>\nplan", '<div class="thinking" data-thinking="true">plan</div>'],
    ["<think>a</think><think>b", '<div class="thinking" data-thinking="true">a</div><div class="thinking" data-thinking="true">b</div>'],
    ["plan</think>answer", "plan</div>answer"],
    ["no reasoning", "no reasoning"],
  ])("%j becomes %j", (text, rewritten) => {
    expect(rewriteThinking(text)).toBe(rewritten);
  });
});

describe("MarkdownMessage", () => {
  it("draws level-1 headings as level 2, the reasoning block and GFM", () => {
    render(<MarkdownMessage>{"<think>why</think>\n\n# Title\n\n~~old~~ new\n\n| a |\n|---|\n| 1 |\n\n- [x] done"}</MarkdownMessage>);
    expect(screen.getByRole("heading", { level: 2, name: "Title" })).toBeInTheDocument();
    expect(screen.queryByRole("heading", { level: 1 })).toBeNull();
    expect(screen.getByText("Thought process")).toBeInTheDocument();
    expect(screen.getByText("old").tagName).toBe("DEL");
    expect(screen.getByRole("table")).toBeInTheDocument();
    expect(screen.getByRole("checkbox")).toBeChecked();
  });

  it("shows an unclosed reasoning section as still thinking", () => {
    render(<MarkdownMessage>{"<think>weighing the options"}</MarkdownMessage>);
    expect(screen.getByText("Thinking")).toBeInTheDocument();
  });

  it("keeps only the allowed elements, attributes and addresses of raw HTML", () => {
    const { container } = render(
      <MarkdownMessage>
        {[
          '<iframe srcdoc="<b>x</b>"></iframe><img src="x.png" onerror="alert(1)" style="width:1px">',
          "<script>alert(2)</script><style>p{}</style>",
          '<a href="javascript:alert(3)">raw</a> [md](javascript:alert(4)) [data](data:text/html,x)',
          '<form><input type="text"></form><object></object><embed><base href="/"><meta charset="x"><link rel="x">',
          '<div class="evil" onclick="x">div</div>',
        ].join("\n\n")}
      </MarkdownMessage>,
    );
    expect(container.querySelectorAll("iframe, object, embed, form, base, meta, link, style, script")).toHaveLength(0);
    const attributes = [...container.querySelectorAll("*")].flatMap((element) => element.getAttributeNames());
    expect(attributes.filter((name) => name.startsWith("on") || name === "style" || name === "srcdoc")).toEqual([]);
    expect(container.querySelectorAll("a")).toHaveLength(0);
    expect(screen.getByText("alert(2)").tagName).toBe("SPAN");
    expect(container.querySelector("img")?.getAttribute("src")).toBe("x.png");
    expect(screen.getByText("div").className).not.toContain("evil");
  });

  it("opens web and mail addresses through the opener and leaves other links ordinary", async () => {
    const bridge = installMockBridge();
    render(<MarkdownMessage>{"[web](https://example.org) [mail](mailto:a@example.org) [page](notes.html)"}</MarkdownMessage>);
    await userEvent.click(screen.getByRole("link", { name: "web" }));
    await userEvent.click(screen.getByRole("link", { name: "mail" }));
    expect(bridge.calls.map((call) => [call.command, call.args.url])).toEqual([
      ["plugin:opener|open_url", "https://example.org"],
      ["plugin:opener|open_url", "mailto:a@example.org"],
    ]);
    const ordinary = screen.getByRole("link", { name: "page" });
    expect(ordinary).toHaveAttribute("target", "_blank");
    expect(ordinary).toHaveAttribute("rel", "noreferrer");
  });
});

describe("ConversationList", () => {
  function renderConversation(conversation: ConversationMessage[]) {
    const state = makeState((s) => {
      s.conversation_context.conversation = conversation;
    });
    let channel: IpcChannel<AppStateMessage> | undefined;
    installMockBridge({
      subscribe_to_new_app_state: (args) => {
        channel = args.channel as IpcChannel<AppStateMessage>;
        return null;
      },
    });
    const view = render(
      <StateProvider>
        <div data-testid="list">
          <ConversationList />
        </div>
      </StateProvider>,
    );
    return { ...view, deliver: () => act(() => channel?.onmessage({ FullState: state })) };
  }

  it("shows only the empty state for a conversation of one system message", async () => {
    const view = renderConversation([
      { role: "system", content: [{ type: "text", text: "You are terse." }], created_at: "", audio_file_path: null },
    ]);
    await waitFor(() => expect(view.deliver).toBeDefined());
    view.deliver();
    expect(screen.getByText("startNewConversationByTalkingOrWriting")).toBeInTheDocument();
    expect(screen.queryByText("You are terse.")).toBeNull();
  });

  it("gives an image and a text part in part order, and two cards for two calls with their results", async () => {
    const view = renderConversation([
      {
        role: "user",
        content: [
          { type: "image_url", image_url: { url: "data:image/png;base64,AAAA" } },
          { type: "text", text: "what is this?" },
        ],
        created_at: "not a time",
        audio_file_path: null,
      },
      {
        role: "assistant",
        tool_calls: [
          { id: "a", function: { client_name: "memory", name: "read_graph", arguments: "{}" } },
          { id: "b", function: { client_name: "web", name: "firecrawl_search", arguments: "{}" } },
        ],
        created_at: "",
      },
      { role: "tool", tool_call_id: "a", content: "graph: empty", created_at: "" },
    ]);
    view.deliver();
    const user = screen.getByText("what is this?").closest("[data-role]")!.parentElement!;
    expect([...user.children].map((child) => child.tagName)).toEqual(["DIV", "DIV"]);
    expect(user.children[0]!.querySelector("img")).toHaveAttribute("alt", "image");
    expect(screen.queryByText("startNewConversationByTalkingOrWriting")).toBeNull();
    const cards = screen.getAllByTestId("tool-call-card");
    expect(cards.map((card) => card.textContent)).toEqual(["read_graph", "firecrawl_search"]);
    await userEvent.click(screen.getByText("read_graph"));
    expect(screen.getByText("graph: empty")).toBeInTheDocument();
    await userEvent.click(screen.getByText("firecrawl_search"));
    expect(cards[1]!.textContent).toBe("firecrawl_search");
  });
});
