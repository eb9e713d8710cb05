// The component test page: shows one group of shared components, chosen by `?show=`, drawn
// with the front end's own style sheets. Test code: the browser tests and the Bar benchmark
// drive it.
import { StrictMode, useEffect, useState, type CSSProperties, type ReactNode } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { startLanguage } from '../../src/i18n/start';
import { AGENT_ACTIONS, EMPTY_AGENT, reduce, type AgentState } from '../../src/lib/agent';
import { stillRunningIds } from '../../src/lib/cards';
import { AttachmentStrip, imageAttachment, useAttachments, type Attachment } from '../../src/lib/attachments';
import { platform } from '../../src/lib/env';
import type { CallEntry, Entry } from '../../src/lib/records';
import { Conversation, groupEntries } from '../../src/screens/Conversation';
import {
  Bar,
  Button,
  Chip,
  CloudAlertIcon,
  ConnectionNotice,
  LanguageButton,
  NoticeButton,
  NoticeCard,
  NoticeError,
  Pill,
  ProviderButton,
  Readouts,
  Spinner,
  StopButton,
  SwitchGlyph,
  Thinking,
  Toast,
  type Readout,
} from '../../src/ui';
import '../../src/ui/style.css';

declare global {
  interface Window {
    // For the Bar benchmark: set the text and force a layout, in the Bar or in a plain text area.
    benchBar?: (text: string) => number;
    benchPlain?: (text: string) => number;
    // What the attachments page holds, for the browser tests.
    attached?: Attachment[];
    // For the attachment and session benchmarks (bench/web).
    benchImage?: (picture: Blob) => Promise<unknown>;
    benchDecode?: (picture: Blob) => Promise<unknown>;
    benchReduce?: (replacements: number) => number;
    benchCopies?: (copies: number) => number;
    // For the conversation benchmark: grouping a problem of `entries` lines `rounds` times, and
    // `updates` renders of a streaming answer at the end of a thread of `entries` lines (ms).
    benchGroup?: (entries: number, rounds: number) => number;
    benchStream?: (entries: number, updates: number) => Promise<number>;
  }
}

const query = new URLSearchParams(window.location.search);
const width = query.get('width');
const column: CSSProperties = width === null ? {} : { width: `${width}px` };

const TILES: Readout[] = [
  { id: 'battery', icon: 'battery', label: 'Battery', value: '82%', note: '312 cycles', detail: '82% charged', tone: 'ok' },
  { id: 'disk', icon: 'disk', label: 'Disk', value: '3.2 GB free', note: 'of 256 GB', tone: 'crit' },
  { id: 'network', icon: 'wifi', label: 'Wi-Fi', value: 'Weak', note: 'Connected', detail: 'Signal −78 dBm', tone: 'warn' },
  { id: 'printer', icon: 'printer', label: 'Printer', value: '1 job stuck', note: '1 printer', tone: 'warn' },
];

function BarPage() {
  const [value, setValue] = useState('');
  const [sent, setSent] = useState<string | null>(null);
  return (
    <div className="stack" style={column}>
      <Bar value={value} onChange={setValue} onSubmit={setSent} onAttach={() => {}} />
      <output data-testid="sent">{sent}</output>
    </div>
  );
}

function BenchPage() {
  const [value, setValue] = useState('');
  useEffect(() => {
    window.benchBar = (text) => {
      flushSync(() => setValue(text));
      return document.querySelector('.bar')?.getBoundingClientRect().height ?? 0;
    };
    window.benchPlain = (text) => {
      const plain = document.querySelector<HTMLTextAreaElement>('#plain');
      if (plain === null) {
        return 0;
      }
      plain.value = text;
      return plain.offsetHeight;
    };
  }, []);
  return (
    <div className="stack">
      <Bar value={value} onChange={setValue} onSubmit={() => {}} />
      <textarea id="plain" className="bar-field" rows={6} style={{ width: 560 }} />
    </div>
  );
}

// A screen's area that takes pastes and drops, as Home and the conversation do.
function AttachmentsPage() {
  const [value, setValue] = useState('');
  const a = useAttachments();
  useEffect(() => {
    window.attached = a.list;
  }, [a.list]);
  return (
    <div className="stack" style={{ minHeight: '100%' }} onPaste={a.onPaste} onDrop={a.onDrop} onDragOver={a.onDragOver}>
      <AttachmentStrip items={a.pending} onRemove={a.remove} error={a.error} />
      <Bar value={value} onChange={setValue} onSubmit={() => {}} />
    </div>
  );
}

// A problem of 300 entries whose last one streams.
const STREAMING: AgentState = {
  ...EMPTY_AGENT,
  connection: { state: 'online' },
  problem: { problem_id: 'p_1', status: 'diagnosing', ended: false },
  entries: Array.from(
    { length: 300 },
    (_, i): Entry => (i % 2 === 0 ? { kind: 'user', id: `u_${i}`, text: `message ${i}` } : { kind: 'assistant', id: `a_${i}`, text: `answer ${i}`, done: true }),
  ),
};

function BenchAttachPage() {
  useEffect(() => {
    window.benchImage = (picture) => imageAttachment(picture);
    // The baseline: decoding the picture and drawing it on a canvas of the size sent, alone.
    // Reading a pixel back makes the canvas really draw; it would otherwise only record.
    window.benchDecode = async (picture) => {
      const bitmap = await createImageBitmap(picture);
      const context = new OffscreenCanvas(1600, 1200).getContext('2d') as OffscreenCanvasRenderingContext2D;
      context.drawImage(bitmap, 0, 0, 1600, 1200);
      bitmap.close();
      return context.getImageData(0, 0, 1, 1);
    };
    window.benchReduce = (replacements) => {
      let state = STREAMING;
      for (let i = 0; i < replacements; i += 1) {
        state = reduce(state, {
          kind: 'entry',
          problem_id: 'p_1',
          entry: { kind: 'assistant', id: 'a_299', text: `answer ${i}`, done: false },
        });
      }
      return state.entries.length;
    };
    window.benchCopies = (copies) => {
      let entries = STREAMING.entries;
      for (let i = 0; i < copies; i += 1) {
        entries = entries.slice();
      }
      return entries.length;
    };
  }, []);
  return <div className="stack" />;
}

// A problem of `n` lines as a long repair session has them: messages, runs of checks, actions with
// their checks, and drive repairs that later checks end.
function threadOf(n: number): Entry[] {
  const entries: Entry[] = [];
  const check = (id: string, fields: Partial<CallEntry> = {}): CallEntry => ({
    kind: 'call',
    id,
    function: 'system.disk_verify',
    title: 'Disk error check',
    summary: 'Checks a drive.',
    function_kind: 'check',
    risk: 'none',
    needs_admin: false,
    params: { disk: `D${id.length % 3}` },
    phase: 'ok',
    result: { result: 'ok' },
    ...fields,
  });
  for (let i = 0; entries.length < n; i += 1) {
    switch (i % 5) {
      case 0:
        entries.push({ kind: 'user', id: `u_${i}`, text: `message ${i}` });
        break;
      case 1:
        entries.push({ kind: 'assistant', id: `a_${i}`, text: `answer ${i}`, done: true });
        break;
      case 2:
        entries.push(check(`c_${i}`), check(`d_${i}`));
        break;
      case 3:
        entries.push(
          check(`r_${i}`, {
            function: 'system.disk_repair',
            function_kind: 'action',
            risk: 'low',
            result: { result: 'still_running' },
            undo_id: i,
          }),
        );
        break;
      default:
        entries.push(check(`v_${i}`));
        break;
    }
  }
  return entries.slice(0, n);
}

function BenchConversationPage() {
  const [state, setState] = useState<AgentState | null>(null);
  useEffect(() => {
    window.benchGroup = (n, rounds) => {
      const entries = threadOf(n);
      let blocks = 0;
      for (let round = 0; round < rounds; round += 1) {
        blocks += groupEntries(entries).length + stillRunningIds(entries).size;
      }
      return blocks;
    };
    window.benchStream = async (n, updates) => {
      const lines = threadOf(n - 1);
      let next: AgentState = {
        ...EMPTY_AGENT,
        connection: { state: 'online' },
        session: { email: 'bench@mendly.example', server_version: 'bench', can_stop: true },
        problem: { problem_id: 'p_1', status: 'diagnosing', ended: false },
        entries: [...lines, { kind: 'assistant', id: 'a_stream', text: '', done: false }],
      };
      flushSync(() => setState(next));
      await new Promise((settled) => requestAnimationFrame(settled));
      const start = performance.now();
      for (let i = 0; i < updates; i += 1) {
        next = reduce(next, {
          kind: 'entry',
          problem_id: 'p_1',
          entry: { kind: 'assistant', id: 'a_stream', text: `word `.repeat(i + 1), done: false },
        });
        const shown = next;
        flushSync(() => setState(shown));
      }
      return performance.now() - start;
    };
  }, []);
  return state === null ? (
    <div className="stack" />
  ) : (
    <div className="home" data-screen="conversation">
      <Conversation agent={{ state, actions: AGENT_ACTIONS }} onClose={() => {}} />
    </div>
  );
}

function MotionPage() {
  return (
    <div className="stack">
      <Spinner />
      <Thinking />
      <StopButton onClick={() => {}} />
    </div>
  );
}

function GalleryPage() {
  const [chosen, setChosen] = useState(true);
  return (
    <div className="stack" style={{ alignItems: 'stretch', width: 600, margin: '0 auto', padding: 24 }}>
      <div className="topBar">
        <LanguageButton />
      </div>
      <h1 className="ask">What can Mendly help with?</h1>
      <div style={{ display: 'flex', gap: 8, flexWrap: 'wrap', alignItems: 'center' }}>
        <Button>Fix it</Button>
        <Button variant="text">Not now</Button>
        <Button variant="ghost">Undo</Button>
        <Button variant="link">Details</Button>
        <Button big>Update now</Button>
        <Button disabled>Disabled</Button>
      </div>
      <div style={{ display: 'flex', gap: 8, flexWrap: 'wrap', alignItems: 'center' }}>
        <Chip selected={chosen} onClick={() => setChosen(!chosen)}>
          Selected
        </Chip>
        <Chip selected={false}>Not selected</Chip>
        <Chip>Plain</Chip>
        <Chip selected disabled>
          Selected, disabled
        </Chip>
        <Pill tone="neutral">Needs admin rights</Pill>
        <Pill tone="safe">Can undo</Pill>
        <Pill tone="warn">Risky</Pill>
        <Spinner />
      </div>
      <ConnectionNotice
        text="The server could not be reached. Check your internet connection."
        sub="Trying again in 12 s"
        action={<Button variant="ghost">Try again</Button>}
      />
      <NoticeCard
        icon={<CloudAlertIcon />}
        tone="warn"
        title="Can't connect to Mendly right now"
        body={
          <>
            Turn on the switch <SwitchGlyph /> next to Mendly.
          </>
        }
        note={<NoticeError detail="os error 5">The update didn't work.</NoticeError>}
        actions={
          <>
            <NoticeButton busy>Updating…</NoticeButton>
            <NoticeButton variant="outline">Not now</NoticeButton>
            <NoticeButton variant="text">Later</NoticeButton>
          </>
        }
      />
      <ProviderButton provider="apple" onClick={() => {}} />
      <ProviderButton provider="google" onClick={() => {}} />
      <ProviderButton provider="microsoft" onClick={() => {}} />
      <Readouts items={TILES} />
      <div style={{ display: 'flex', gap: 16, alignItems: 'center' }}>
        <StopButton onClick={() => {}} />
        <Thinking />
      </div>
      <Bar value="Describe what happens when you print" onChange={() => {}} onSubmit={() => {}} sendLabel="Send" />
      <Toast message="The update did not install. Try again later." />
    </div>
  );
}

const PAGES: Record<string, () => ReactNode> = {
  bar: () => <BarPage />,
  bench: () => <BenchPage />,
  motion: () => <MotionPage />,
  attachments: () => <AttachmentsPage />,
  'bench-attach': () => <BenchAttachPage />,
  'bench-conversation': () => <BenchConversationPage />,
  readouts: () => (
    <div style={column}>
      <Readouts items={TILES.slice(0, Number(query.get('tiles') ?? TILES.length))} />
    </div>
  ),
  gallery: () => <GalleryPage />,
};

document.documentElement.dataset.platform = platform;
const root = document.getElementById('root');
if (root === null) {
  throw new Error('missing #root');
}
const page = PAGES[query.get('show') ?? 'gallery'] ?? PAGES.gallery;
void startLanguage().finally(() => {
  createRoot(root).render(<StrictMode>{page?.()}</StrictMode>);
});
