// The component test page: shows one group of shared components, chosen by `?show=`, drawn
// with the front end's own style sheets. Test code: the browser tests and the Bar benchmark
// drive it.
import { StrictMode, useEffect, useState, type CSSProperties, type ReactNode } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { startLanguage } from '../../src/i18n/start';
import { platform } from '../../src/lib/env';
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
