import { format } from "date-fns";
import { memo, useDeferredValue, useEffect, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import { useTranslation } from "react-i18next";
import { mergeClassNames } from "@/foundation/lib/mergeClassNames";
import { appActions, useAppSelector, type History } from "@/foundation/state";
import { Button } from "@/foundation/ui/Button";
import { ConfirmDialog } from "@/foundation/ui/ConfirmDialog";
import { SearchInput } from "@/foundation/ui/SearchInput";
import { Trash2 } from "lucide-react";
import { Badge } from "../ui/Badge";
import { SettingsPage, SettingsPageHeader, SettingsPageTitle } from "../ui/Page";
import { entryTitle, filterHistory, indexHistory } from "./historySearch";
import { HistoryConversationProvider, useHistoryConversation } from "./HistoryConversationProvider";
import { HistoryMessageList } from "./HistoryMessageList";

const entryHeight = 64;
const overscan = 8;

function entryTime(createdAt: string): string {
  const date = new Date(createdAt);
  return Number.isNaN(date.getTime()) ? "" : `${format(date, "dd MMM")} ${format(date, "hh:mm a").toLowerCase()}`;
}

// The persona filter: a strip the user drags sideways (the arrow keys scroll it too).
const PersonaStrip = memo(function PersonaStrip({
  names,
  filter,
  onFilter,
}: {
  names: string[];
  filter: string | null;
  onFilter: (name: string | null) => void;
}) {
  const { t } = useTranslation();
  const strip = useRef<HTMLDivElement>(null);
  const drag = useRef<{ x: number; left: number; moved: boolean } | null>(null);
  const down = (event: PointerEvent) => {
    drag.current = { x: event.clientX, left: strip.current?.scrollLeft ?? 0, moved: false };
  };
  const move = (event: PointerEvent) => {
    if (!drag.current || !strip.current) return;
    const dx = event.clientX - drag.current.x;
    if (Math.abs(dx) > 3) drag.current.moved = true;
    strip.current.scrollLeft = drag.current.left - dx;
  };
  const key = (event: KeyboardEvent) => {
    if (event.key === "ArrowLeft") strip.current?.scrollBy({ left: -60 });
    if (event.key === "ArrowRight") strip.current?.scrollBy({ left: 60 });
  };
  // A drag that moved is not a press.
  const choose = (name: string | null) => {
    if (drag.current?.moved) return;
    onFilter(name);
  };
  const width = (name: string) => (name.length < 6 ? "w-1/4" : name.length < 14 ? "w-1/3" : "w-1/2");
  return (
    <div
      ref={strip}
      tabIndex={0}
      onKeyDown={key}
      onPointerDown={down}
      onPointerMove={move}
      onPointerUp={() => setTimeout(() => (drag.current = null))}
      onPointerLeave={() => (drag.current = null)}
      className="no-drag flex cursor-grab gap-1 overflow-hidden"
      data-testid="persona-strip"
    >
      <Button
        size="xs"
        variant={filter === null ? "default" : "outline"}
        className="min-w-[20%] shrink-0"
        data-testid="all-personas"
        onClick={() => choose(null)}
      >
        {t("All")}
      </Button>
      {names.map((name, index) => (
        <Button
          key={`${name}-${index}`}
          size="xs"
          variant={filter === name ? "default" : "outline"}
          className={mergeClassNames("block shrink-0 truncate", width(name))}
          onClick={() => choose(name)}
        >
          {name}
        </Button>
      ))}
    </div>
  );
});

interface EntryRowProps {
  entry: History;
  top: number;
  selected: boolean;
  onSelect: (entry: History) => void;
  onDelete: (entry: History) => void;
}

// Drawn again only when its entry, place or selection changes: a state patch keeps
// the entries it does not touch, and the callbacks never change.
const EntryRow = memo(function EntryRow({ entry, top, selected, onSelect, onDelete }: EntryRowProps) {
  const { t } = useTranslation();
  const title = entryTitle(entry);
  return (
    // The entry is chosen by its own button and deleted by the one beside it (shown on
    // hover and while it has the focus); the ring is drawn inside, where the scrolling
    // list does not cut it.
    <div
      data-testid="history-entry"
      style={{ top, height: entryHeight }}
      className={mergeClassNames(
        "group absolute inset-x-0 border-b border-l-[3px] border-l-transparent",
        selected ? "border-l-primary bg-background-surface" : "hover:bg-background-surface",
      )}
    >
      <button
        type="button"
        aria-current={selected}
        onClick={() => onSelect(entry)}
        className="flex size-full cursor-pointer flex-col justify-center gap-1 px-3 text-left outline-none focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-ring"
      >
        {title === null ? (
          <span className="pr-6 text-xs italic text-muted-foreground" data-testid="entry-title">
            No messages
          </span>
        ) : (
          <span className="truncate pr-6 text-sm font-medium" title={title} data-testid="entry-title">
            {title}
          </span>
        )}
        <span className="flex w-full items-center justify-between gap-2 text-xs text-muted-foreground">
          <span data-testid="entry-time">{entryTime(entry.created_at)}</span>
          <Badge size="sm" variant="surface" className="truncate">
            {entry.persona_name ?? t("NoPersona")}
          </Badge>
        </span>
      </button>
      <Button
        variant="ghost"
        size="icon"
        className="absolute right-3 top-3 size-5 opacity-0 focus-visible:opacity-100 group-hover:opacity-100 [&_svg]:size-3"
        aria-label={`${t("Delete")} ${title ?? ""}`.trim()}
        onClick={() => {
          onSelect(entry);
          onDelete(entry);
        }}
      >
        <Trash2 />
      </Button>
    </div>
  );
});

// Only the rows in sight are drawn: a history of ten thousand entries scrolls as one of ten.
const EntryList = memo(function EntryList({ entries, onDelete }: { entries: History[]; onDelete: (entry: History) => void }) {
  const { t } = useTranslation();
  const { conversation, setConversation } = useHistoryConversation();
  const box = useRef<HTMLDivElement>(null);
  const [top, setTop] = useState(0);
  const [height, setHeight] = useState(600);
  useEffect(() => {
    const element = box.current;
    if (!element) return;
    const observer = new ResizeObserver(() => setHeight(element.clientHeight));
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  useEffect(() => {
    box.current?.scrollTo?.({ top: 0 });
    setTop(0);
  }, [entries.length]);
  if (entries.length === 0) {
    return <p className="flex-1 p-4 text-center text-sm italic text-muted-foreground">{t("NoConversationsFound")}</p>;
  }
  const first = Math.max(0, Math.floor(top / entryHeight) - overscan);
  const last = Math.min(entries.length, Math.ceil((top + height) / entryHeight) + overscan);
  return (
    <div
      ref={box}
      className="scrollbar-thin relative flex-1 overflow-y-auto"
      onScroll={(event) => setTop(event.currentTarget.scrollTop)}
      data-testid="history-list"
    >
      <div style={{ height: entries.length * entryHeight }} className="relative">
        {entries.slice(first, last).map((entry, offset) => (
          <EntryRow
            key={entry.id}
            entry={entry}
            top={(first + offset) * entryHeight}
            selected={conversation?.id === entry.id}
            onSelect={setConversation}
            onDelete={onDelete}
          />
        ))}
      </div>
    </div>
  );
});

function HistoryView() {
  const { t } = useTranslation();
  const { deleteHistory, clearHistory } = appActions;
  const { conversation, setConversation } = useHistoryConversation();
  const [search, setSearch] = useState("");
  const [persona, setPersona] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<History | null>(null);
  const [clearing, setClearing] = useState(false);
  // After a deletion or a clearing, the entries held at that moment: once the next
  // state has come, its newest entry is chosen (none after a clearing).
  const waitingFor = useRef<unknown>(null);
  const history = useAppSelector((state) => state?.history_context?.history);
  const index = useMemo(() => indexHistory(history ?? []), [history]);
  const entries = useMemo(() => index.map((item) => item.entry), [index]);
  // Typing stays fluid: the list follows the search text when the page has time.
  const query = useDeferredValue(search);
  const shown = useMemo(() => filterHistory(index, query, persona), [index, query, persona]);
  const personas = useAppSelector((state) => state?.personas_context?.personas);
  const names = useMemo(() => (personas ?? []).map((entry) => entry.name), [personas]);
  const newest = entries[0] ?? null;

  useEffect(() => {
    if (waitingFor.current === entries) return;
    const answered = waitingFor.current !== null;
    waitingFor.current = null;
    const current = conversation && entries.find((entry) => entry.id === conversation.id);
    if (answered || !current) {
      setConversation(newest);
    } else if (current !== conversation) {
      setConversation(current);
    }
  }, [entries, newest, conversation, setConversation]);

  const messages = conversation?.conversation ?? [];
  return (
    <div className="grid h-full grid-cols-[250px_1fr]">
      <div className="flex h-screen min-h-0 flex-col border-r bg-background">
        <div className="flex flex-col gap-2 border-b px-3 py-3">
          <SearchInput
            size="sm"
            placeholder={t("SearchConversations")}
            value={search}
            onChange={(event) => setSearch(event.target.value)}
            onClear={() => setSearch("")}
          />
          <PersonaStrip names={names} filter={persona} onFilter={setPersona} />
        </div>
        <EntryList entries={shown} onDelete={setDeleting} />
        <div className="border-t p-2">
          <Button variant="ghost" size="xs" onClick={() => setClearing(true)}>
            <Trash2 />
            {t("ClearHistory")}
          </Button>
        </div>
      </div>
      <SettingsPage className="h-screen bg-white dark:bg-background">
        <SettingsPageHeader className="flex items-start justify-between gap-4">
          <div>
            <SettingsPageTitle>{t("History")}</SettingsPageTitle>
            <p className="text-[13px] text-muted-foreground">{t("browseConversations")}</p>
          </div>
          {conversation && (
            <div className="text-right">
              <p className="text-xs font-semibold">{t("Messages")}</p>
              <p className="text-[20px] font-semibold text-primary" data-testid="message-count">
                {messages.length}
              </p>
            </div>
          )}
        </SettingsPageHeader>
        <div className="scrollbar-thin min-h-0 flex-1 overflow-y-auto" data-message-scroller>
          {messages.length > 0 ? (
            <HistoryMessageList conversation={messages} />
          ) : (
            <p className="p-6 text-center text-sm italic text-muted-foreground">{t("NoMessagesFound")}</p>
          )}
        </div>
      </SettingsPage>
      <ConfirmDialog
        open={deleting !== null}
        onOpenChange={(open) => !open && setDeleting(null)}
        title={t("AreYouAbsolutelySure")}
        description={t("DeleteConversationWarning")}
        cancelLabel={t("Cancel")}
        actionLabel={t("Continue")}
        onConfirm={() => {
          if (!deleting) return;
          waitingFor.current = entries;
          void deleteHistory(deleting.id);
        }}
      />
      <ConfirmDialog
        open={clearing}
        onOpenChange={setClearing}
        title={t("AreYouAbsolutelySure")}
        description={t("ClearHistoryWarning")}
        cancelLabel={t("Cancel")}
        actionLabel={t("Clear")}
        onConfirm={() => {
          waitingFor.current = entries;
          setConversation(null);
          void clearHistory();
        }}
      />
    </div>
  );
}

export function HistoryPage() {
  return (
    <HistoryConversationProvider>
      <HistoryView />
    </HistoryConversationProvider>
  );
}
