// The conversation: one thread with the earlier problems' lines, the current problem's lines
// (messages, step groups, cards, screen-control and stop lines), how it ended, and under it the
// reply bar with Stop while the assistant is busy. Every text of the service is drawn as text.
import { memo, useEffect, useEffectEvent, useMemo, useRef, useState, type MouseEvent, type ReactNode } from 'react';
import { useWords } from '../../i18n';
import type { Agent } from '../../lib/agent';
import { isUnsent } from '../../lib/agent';
import { AttachmentStrip, describeSent, formatBytes, useAttachments } from '../../lib/attachments';
import { newestUndoable, stillRunningIds } from '../../lib/cards';
import { UPDATE_CODES, useConnectionStatus } from '../../lib/connection';
import { startDragging } from '../../lib/core';
import { DEFAULT_SETTINGS_APP, type SettingsApp } from '../../lib/env';
import type { AttachmentNote, CallEntry, Entry } from '../../lib/records';
import type { UpdateState } from '../../App/updates';
import { Bar, Button, CallCard, CallSteps, ConnectionNotice, NoticeError, ResultCard, Spinner, StopButton, StopLine, Thinking, type CardActions } from '../../ui';
import { ControlLine } from '../ControlLine';
import {
  awaitingAgent,
  conversationTitle,
  drawnEntries,
  endingSaidByCard,
  groupEntries,
  showStop,
  statusWord,
  type Block,
} from './rules';
import { useFollowEnd } from './useFollowEnd';
import { useUndo, type Undo } from './useUndo';
import './Conversation.css';

// Key code 229: the Escape that ends an input method's composition.
const COMPOSITION_KEY_CODE = 229;

export interface ConversationProps {
  agent: Agent;
  onClose: () => void;
  onRetry?: () => void;
  update?: UpdateState;
  onInstallUpdate?: () => void;
  settingsApp?: SettingsApp;
  now?: () => number;
}

function attachmentsLine(notes: readonly AttachmentNote[]): { text: string; detail: string } | null {
  if (notes.length === 0) {
    return null;
  }
  return {
    text: notes.map((note) => describeSent(note.kind)).join(' · '),
    detail: notes.map((note) => `${describeSent(note.kind)} · ${formatBytes(note.bytes)}`).join(' · '),
  };
}

function UserLine({ text, attachments }: { text: string; attachments: readonly AttachmentNote[] }) {
  const line = attachmentsLine(attachments);
  return (
    <div className="conv-user selectable">
      <div className="conv-userText">{text}</div>
      {line !== null ? (
        <div className="conv-attached" title={line.detail}>
          {line.text}
        </div>
      ) : null}
    </div>
  );
}

function AssistantLine({ text, done }: { text: string; done: boolean }) {
  return (
    <div className="conv-assistant selectable">
      {text}
      {done ? null : <span className="conv-cursor" aria-hidden="true" />}
    </div>
  );
}

// What a block needs of its problem: the lines its stop lines resolve calls among, and the
// changes still running in the background.
interface Scope {
  entries: readonly Entry[];
  ongoing: ReadonlySet<string>;
}

interface Drawing {
  cards: CardActions;
  settingsApp: SettingsApp;
  undo: Undo;
  askPermission: Agent['actions']['askPermission'];
  declineControl: Agent['actions']['declineControl'];
}

function drawBlock(block: Block, scope: Scope, drawing: Drawing): ReactNode {
  switch (block.kind) {
    case 'steps':
      return <CallSteps calls={block.calls} ongoing={scope.ongoing} />;
    case 'card':
      return <CallCard call={block.call} actions={drawing.cards} settingsApp={drawing.settingsApp} />;
    case 'entry':
      break;
  }
  const { entry } = block;
  switch (entry.kind) {
    case 'user':
      return <UserLine text={entry.text} attachments={entry.attachments ?? []} />;
    case 'assistant':
      return <AssistantLine text={entry.text} done={entry.done} />;
    case 'stop':
      return <StopLine entry={entry} entries={scope.entries} ongoing={scope.ongoing} undoOf={drawing.undo.stepOf} onUndo={drawing.undo.undo} />;
    case 'control':
      return (
        <ControlLine
          entry={entry}
          onAsk={(permission) => {
            drawing.askPermission(permission).catch(() => {});
          }}
          onDecline={() => {
            drawing.declineControl().catch(() => {});
          }}
        />
      );
  }
}

function blockKey(block: Block): string {
  switch (block.kind) {
    case 'steps':
      return block.id;
    case 'card':
      return `card-${block.call.id}`;
    case 'entry':
      return `${block.entry.kind}-${block.entry.id}`;
  }
}

function sameCalls(a: readonly CallEntry[], b: readonly CallEntry[]): boolean {
  return a.length === b.length && a.every((call, at) => call === b[at]);
}

interface BlockProps {
  block: Block;
  scope: Scope;
  drawing: Drawing;
}

// A block draws again only when what it shows changed: a streaming answer at the end of a long
// thread redraws that answer, not the thread.
function sameBlock(a: BlockProps, b: BlockProps): boolean {
  if (a.drawing !== b.drawing) {
    return false;
  }
  const x = a.block;
  const y = b.block;
  switch (x.kind) {
    case 'entry':
      if (y.kind !== 'entry' || x.entry !== y.entry) {
        return false;
      }
      // A stop line resolves its changes among its problem's lines.
      return x.entry.kind !== 'stop' || a.scope === b.scope;
    case 'card':
      return y.kind === 'card' && x.call === y.call;
    case 'steps':
      return y.kind === 'steps' && sameCalls(x.calls, y.calls) && a.scope.ongoing === b.scope.ongoing;
  }
}

const BlockView = memo(function BlockView({ block, scope, drawing }: BlockProps) {
  return (
    <div className="conv-block" data-block={block.kind}>
      {drawBlock(block, scope, drawing)}
    </div>
  );
}, sameBlock);

function Blocks({ blocks, scope, drawing, prefix }: { blocks: readonly Block[]; scope: Scope; drawing: Drawing; prefix: string }) {
  return blocks.map((block) => <BlockView key={`${prefix}${blockKey(block)}`} block={block} scope={scope} drawing={drawing} />);
}

function sameMembers(a: ReadonlySet<string>, b: ReadonlySet<string>): boolean {
  return a.size === b.size && [...a].every((id) => b.has(id));
}

// The set kept while its members stay the same, so the step groups that read it need not draw
// again.
function useSameSet(next: ReadonlySet<string>): ReadonlySet<string> {
  const [kept, setKept] = useState(next);
  if (!sameMembers(kept, next)) {
    setKept(next);
    return next;
  }
  return kept;
}

export function Conversation({
  agent,
  onClose,
  onRetry,
  update = { state: 'idle' },
  onInstallUpdate,
  settingsApp = DEFAULT_SETTINGS_APP,
  now = Date.now,
}: ConversationProps) {
  const w = useWords();
  const { state, actions } = agent;
  const { problem, entries, conversation, connection, session } = state;
  const [text, setText] = useState('');
  const attachments = useAttachments();
  const status = useConnectionStatus(connection, now);
  const screen = useRef<HTMLElement>(null);
  const footer = useRef<HTMLDivElement>(null);
  const follow = useFollowEnd(screen);
  const undoCommands = useMemo(() => ({ undo: actions.undo, event: actions.event }), [actions]);
  const undo = useUndo(problem?.problem_id ?? null, undoCommands);
  const online = connection.state === 'online';
  const stopShows = showStop(state, online);

  const stopAndFocus = () => {
    actions.stop().catch(() => {});
    footer.current?.querySelector('textarea')?.focus();
  };
  // Escape stops while Stop shows, read at the moment of the key; the listener lives while the
  // screen is shown. An Escape that an input method composes with, a held key's repeat, or one
  // that something else already took is not a Stop.
  const onEscape = useEffectEvent((event: KeyboardEvent) => {
    if (event.key !== 'Escape' || event.isComposing || event.keyCode === COMPOSITION_KEY_CODE || event.repeat || event.defaultPrevented) {
      return;
    }
    if (stopShows) {
      event.preventDefault();
      stopAndFocus();
    }
  });
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => onEscape(event);
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const earlier = useMemo(() => {
    const lines = (conversation?.earlier ?? []).filter((entry) => !(entry.kind === 'stop' && entry.state === 'superseded'));
    return { blocks: groupEntries(lines), scope: { entries: lines, ongoing: stillRunningIds(lines) } };
  }, [conversation]);
  const current = useMemo(() => {
    if (problem === null) {
      return null;
    }
    const lines = drawnEntries(entries, problem);
    return { lines, blocks: groupEntries(lines) };
  }, [entries, problem]);
  const ongoing = useSameSet(useMemo(() => stillRunningIds(entries), [entries]));
  const scope = useMemo(() => ({ entries, ongoing }), [entries, ongoing]);
  const drawing = useMemo<Drawing>(
    () => ({
      cards: actions,
      settingsApp,
      undo,
      askPermission: actions.askPermission,
      declineControl: actions.declineControl,
    }),
    [actions, settingsApp, undo],
  );

  if (problem === null || current === null) {
    return null;
  }

  const live = !problem.ended && problem.local !== true;
  const summary = typeof problem.summary === 'string' ? problem.summary.trim() : '';

  let ending: ReactNode = null;
  if (problem.ended && summary !== '') {
    if (problem.status === 'fixed') {
      const change = newestUndoable(entries);
      const step = change?.undo_id === undefined ? null : undo.stepOf(change.undo_id);
      ending = (
        <ResultCard
          text={summary}
          undo={step?.state ?? 'none'}
          error={step?.error ?? null}
          onUndo={() => {
            if (change?.undo_id !== undefined) {
              undo.undo(change.undo_id, change.id);
            }
          }}
        />
      );
    } else if (!endingSaidByCard(current.lines, problem)) {
      ending = <p className="conv-summary selectable">{summary}</p>;
    }
  }

  let waiting: ReactNode = null;
  if (live && !online) {
    const unsent = isUnsent(state);
    const view = status.view;
    if (view.kind === 'trouble') {
      waiting = (
        <ConnectionNotice
          text={unsent ? w.conversation.notSent : view.reason}
          sub={status.retryText}
          {...(view.detail !== null ? { detail: view.detail } : {})}
          action={
            onRetry !== undefined ? (
              <Button
                variant="ghost"
                disabled={status.trying}
                onClick={() => {
                  onRetry();
                  status.retried();
                }}
              >
                {status.trying ? w.common.trying : w.common.tryAgain}
              </Button>
            ) : undefined
          }
        />
      );
    } else if (view.kind === 'blocked') {
      const mends = UPDATE_CODES.has(view.code) && onInstallUpdate !== undefined;
      waiting = (
        <div className="conv-blocked">
          <ConnectionNotice
            tone="crit"
            text={unsent ? w.conversation.notSentBecause(view.message) : view.message}
            action={
              mends ? (
                <Button disabled={update.state === 'installing'} onClick={onInstallUpdate}>
                  {update.state === 'installing' ? w.common.updating : update.state === 'failed' ? w.common.tryAgain : w.common.updateNow}
                </Button>
              ) : undefined
            }
          />
          {UPDATE_CODES.has(view.code) && update.state === 'failed' ? <NoticeError detail={update.detail}>{w.common.updateFailedLong}</NoticeError> : null}
        </div>
      );
    } else {
      waiting = (
        <div className="conv-waiting" role="status">
          <Spinner />
          {unsent ? w.conversation.waiting : w.conversation.reconnecting}
        </div>
      );
    }
  }

  const thinking = live && online && awaitingAgent(entries, problem.status);
  const rescue = problem.local === true && !problem.ended;

  const send = (words: string) => {
    actions.send(words, attachments.list).catch(() => {});
    attachments.clear();
    setText('');
    follow.showEnd();
  };

  // The header moves the window; its button still takes clicks.
  const onHeaderMouseDown = (event: MouseEvent) => {
    if (event.button === 0 && event.detail === 1 && !(event.target as Element).closest('button')) {
      startDragging().catch(() => {});
    }
  };

  return (
    <section
      ref={screen}
      className="conversation"
      aria-label={w.conversation.label}
      onPaste={attachments.onPaste}
      onDrop={attachments.onDrop}
      onDragOver={attachments.onDragOver}
    >
      <header className="conv-header" onMouseDown={onHeaderMouseDown}>
        <Button variant="ghost" className="conv-back" onClick={onClose}>
          {w.common.back}
        </Button>
        <h1 className="conv-title">{conversationTitle(problem, conversation, entries)}</h1>
        <span className="conv-status">{statusWord(problem, online, entries)}</span>
      </header>
      <div className="conv-thread">
        <Blocks blocks={earlier.blocks} scope={earlier.scope} drawing={drawing} prefix="earlier:" />
        <Blocks blocks={current.blocks} scope={scope} drawing={drawing} prefix="" />
        {ending}
        {waiting}
        {thinking ? <Thinking /> : null}
      </div>
      <div className="conv-footer" ref={footer}>
        {rescue ? (
          <p className="conv-rescue">{w.conversation.rescueNote}</p>
        ) : (
          <>
            {session?.can_stop === true ? (
              <div className="conv-stopRow">{stopShows ? <StopButton onClick={stopAndFocus} /> : null}</div>
            ) : null}
            <AttachmentStrip items={attachments.pending} onRemove={attachments.remove} error={attachments.error} />
            <Bar
              className="conv-bar"
              value={text}
              onChange={setText}
              onSubmit={send}
              placeholder={problem.ended ? w.conversation.askElse : w.conversation.reply}
              label={w.conversation.replyLabel}
              onAttach={attachments.capture}
              disabled={attachments.busy}
              autoFocus
            />
          </>
        )}
      </div>
    </section>
  );
}
