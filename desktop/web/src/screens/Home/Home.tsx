// Home: one question, one box, four ready answers, and above the question at most one card that
// asks the user to do something. When the question cannot help, one screen takes its place.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useWords } from '../../i18n';
import { AttachmentStrip, useAttachments } from '../../lib/attachments';
import { homeTroubleLine, pointsAtInternet, useConnectionStatus, type TroubleView } from '../../lib/connection';
import type { Attachment } from '../../lib/attachments';
import type { ConnectionState, ProblemSource, SessionInfo } from '../../lib/records';
import type { ScanState } from '../../lib/scan';
import type { UpdateState } from '../../App/updates';
import {
  Bar,
  BatteryIcon,
  Button,
  Chip,
  CloudAlertIcon,
  DiskIcon,
  DownloadIcon,
  dragRegion,
  HistoryIcon,
  LanguageButton,
  MemoryIcon,
  NoticeButton,
  NoticeCard,
  NoticeError,
  SettingsIcon,
  Spinner,
  WifiOffIcon,
} from '../../ui';
import { permissionNeeded, PermissionCard, useHelper } from '../HelperSetup';
import { backOnlineRescan, currentScan, homeSolo, homeWatchCard, latchNotice, unreachableRescan, watchCardKey, type WatchCard } from './rules';
import { CardSlot } from './CardSlot';
import { useBottomFade } from './useBottomFade';
import { useHeld } from './useHeld';
import type { WatchState } from './useWatch';
import './Home.css';

// "Connecting…" waits this long, so a normal start never shows it.
const CONNECTING_AFTER_MS = 1000;

export interface HomeProps {
  connection: ConnectionState;
  session: SessionInfo | null;
  scan: ScanState;
  helperDone: boolean;
  watch: WatchState;
  update: UpdateState;
  // A newer version found at start and not put off.
  updateOffered: boolean;
  problemEndedAt: number | null;
  start: (text: string, source: ProblemSource, attachments?: Attachment[]) => Promise<boolean>;
  rescue: () => Promise<boolean>;
  retry: () => void;
  installUpdate: () => void;
  updateLater: () => void;
  helperReady: () => void;
  openHistory: () => void;
  openSettings: () => void;
  now?: () => number;
}

export function Home(props: HomeProps) {
  const w = useWords();
  const h = w.home;
  const now = props.now ?? Date.now;
  const [text, setText] = useState('');
  const attachments = useAttachments();
  const status = useConnectionStatus(props.connection, now);
  const helper = useHelper({ onReady: props.helperReady, active: !props.helperDone });
  const [latched, setLatched] = useState<TroubleView | null>(null);
  const marks = useRef({ backOnline: false, unreachable: false });
  const middle = useRef<HTMLDivElement>(null);

  const scan = currentScan(props.scan.scan, props.problemEndedAt);
  const solo = homeSolo(status.view, scan);
  const notice = latchNotice(latched, status.view, solo !== null, now());
  if (notice.latched !== latched) {
    setLatched(notice.latched);
  }

  const online = status.view.kind === 'online';
  const needed =
    solo?.kind === 'offline' || (notice.shown !== null && pointsAtInternet(notice.shown) && props.scan.scan?.result.network?.online === true);
  const scanSaysOffline = scan?.result.network?.online === false;
  const { scanning, rescan } = props.scan;
  useEffect(() => {
    const back = backOnlineRescan(marks.current.backOnline, { online, scanSaysOffline, scanning });
    const away = unreachableRescan(marks.current.unreachable, { online, scanning, needed });
    marks.current = { backOnline: back.mark, unreachable: away.mark };
    if (back.scan || away.scan) {
      rescan();
    }
  }, [online, scanSaysOffline, scanning, needed, rescan]);

  const connecting = useHeld(
    solo === null && props.session === null && status.view.kind === 'connecting' && notice.shown === null,
    CONNECTING_AFTER_MS,
  );

  const send = (words: string, source: ProblemSource) => {
    const list = attachments.list;
    void props.start(words, source, list).then((took) => {
      if (took) {
        attachments.clear();
      }
    });
  };
  const ask = (words: string) => void props.start(words, 'chip');

  let card: ReactNode = null;
  if (solo === null) {
    if (notice.shown !== null) {
      const shown = notice.shown;
      card = (
        <NoticeCard
          icon={<CloudAlertIcon />}
          tone="warn"
          title={h.troubleTitle}
          body={homeTroubleLine(shown)}
          detail={[shown.reason, shown.detail ?? ''].filter((part) => part !== '').join(' · ')}
          announce
          layout="row"
          actions={
            <NoticeButton
              variant="outline"
              busy={notice.trying}
              onClick={() => {
                props.retry();
                status.retried();
              }}
            >
              {notice.trying ? w.common.trying : w.common.tryAgain}
            </NoticeButton>
          }
        />
      );
    } else if (!props.helperDone && permissionNeeded(helper.status)) {
      card = <PermissionCard helper={helper} onLater={props.helperReady} />;
    } else {
      const due = homeWatchCard(scan?.result ?? null, props.watch.status, now());
      if (due !== null) {
        card = <WatchNotice card={due} ask={ask} putOff={props.watch.putOff} />;
      } else if (props.updateOffered) {
        card = <UpdateCard update={props.update} install={props.installUpdate} later={props.updateLater} />;
      }
    }
  }

  useBottomFade(middle, solo?.kind ?? 'column');

  const waiting = attachments.pending.length > 0;
  const typed = text.trim() !== '';
  return (
    <div
      className="homeScreen"
      onPaste={solo === null ? attachments.onPaste : undefined}
      onDrop={solo === null ? attachments.onDrop : undefined}
      onDragOver={solo === null ? attachments.onDragOver : undefined}
    >
      <div className="homeScreen-toolbar" {...dragRegion}>
        <LanguageButton />
        <Button variant="text" className="homeScreen-tool" onClick={props.openHistory}>
          <HistoryIcon />
          {w.common.history}
        </Button>
        <Button variant="text" className="homeScreen-tool" onClick={props.openSettings}>
          <SettingsIcon />
          {w.common.settings}
        </Button>
      </div>
      <div className="homeScreen-middle" ref={middle}>
        {solo !== null ? (
          <SoloScreen solo={solo} update={props.update} install={props.installUpdate} rescue={props.rescue} />
        ) : (
          <div className="homeScreen-column" data-card={card !== null}>
            <CardSlot card={card} />
            <h1 className="homeScreen-ask">{h.ask}</h1>
            <AttachmentStrip items={attachments.pending} onRemove={attachments.remove} error={attachments.error} />
            <Bar
              className="homeScreen-box"
              value={text}
              onChange={setText}
              onSubmit={(words) => send(words, 'bar')}
              placeholder={waiting ? h.placeholderAttached : h.placeholder}
              label={h.ask}
              sendLabel={w.ui.bar.send}
              disabled={attachments.busy}
              autoFocus
              keepInView
            />
            {waiting ? null : (
              <div className="homeScreen-choices" data-hidden={typed}>
                <p className="homeScreen-or">{h.orChoose}</p>
                <div className="homeScreen-chips">
                  {(
                    [
                      [h.choiceWifi, 'chip'],
                      [h.choicePrinter, 'chip'],
                      [h.choiceSlow, 'chip'],
                      [h.choiceScan, 'scan'],
                    ] as const
                  ).map(([words, source]) => (
                    <Chip key={words} disabled={typed} onClick={() => send(words, source)}>
                      {words}
                    </Chip>
                  ))}
                </div>
              </div>
            )}
          </div>
        )}
      </div>
      <div className="homeScreen-foot">
        {connecting ? (
          <p className="homeScreen-connecting" role="status">
            {w.common.connecting}
          </p>
        ) : null}
      </div>
    </div>
  );
}

function WatchNotice({ card, ask, putOff }: { card: WatchCard; ask: (words: string) => void; putOff: (key: string) => void }) {
  const w = useWords();
  const h = w.home;
  const later = (
    <NoticeButton variant="text" onClick={() => putOff(watchCardKey(card))}>
      {w.common.notNow}
    </NoticeButton>
  );
  const action = (label: string, words: string) => (
    <>
      <NoticeButton variant="outline" onClick={() => ask(words)}>
        {label}
      </NoticeButton>
      {later}
    </>
  );
  switch (card.kind) {
    case 'disk_full':
      return <NoticeCard icon={<DiskIcon />} tone="warn" title={h.diskFullTitle} body={h.diskFullBody} actions={action(h.diskFullAction, h.diskFullAsk)} />;
    case 'disk_failing':
      return <NoticeCard icon={<DiskIcon />} tone="warn" title={h.diskFailingTitle} body={h.diskFailingBody} actions={action(h.tellMore, h.diskFailingAsk)} />;
    case 'battery_service':
      return <NoticeCard icon={<BatteryIcon />} tone="warn" title={h.batteryTitle} body={h.batteryBody} actions={action(h.tellMore, h.batteryAsk)} />;
    case 'busy_app':
      return <NoticeCard icon={<MemoryIcon />} title={h.busyTitle(card.name)} body={h.busyBody} actions={action(h.tellMore, h.busyAsk(card.name))} />;
  }
}

function UpdateCard({ update, install, later }: { update: UpdateState; install: () => void; later: () => void }) {
  const w = useWords();
  const installing = update.state === 'installing';
  return (
    <NoticeCard
      icon={<DownloadIcon />}
      title={w.home.updateTitle}
      body={installing ? `${w.home.updateBody} ${w.common.updateTakesMinutes}` : w.home.updateBody}
      note={update.state === 'failed' ? <NoticeError detail={update.detail}>{w.common.updateFailedShort}</NoticeError> : undefined}
      actions={
        <>
          <NoticeButton variant="outline" busy={installing} onClick={install}>
            {installing ? w.common.updating : update.state === 'failed' ? w.common.tryAgain : w.common.updateNow}
          </NoticeButton>
          {installing ? null : (
            <NoticeButton variant="text" onClick={later}>
              {w.common.notNow}
            </NoticeButton>
          )}
        </>
      }
    />
  );
}

function SoloScreen({
  solo,
  update,
  install,
  rescue,
}: {
  solo: NonNullable<ReturnType<typeof homeSolo>>;
  update: UpdateState;
  install: () => void;
  rescue: () => Promise<boolean>;
}) {
  const w = useWords();
  const h = w.home;
  const installing = update.state === 'installing';
  switch (solo.kind) {
    case 'update':
      return (
        <section className="homeSolo" data-solo="update">
          <DownloadIcon />
          <h1 className="homeSolo-title">{h.tooOldTitle}</h1>
          <p className="homeSolo-body">{h.tooOldBody}</p>
          <Button big className="homeSolo-action" disabled={installing} onClick={install}>
            {installing ? <Spinner /> : null}
            {installing ? w.common.updating : update.state === 'failed' ? w.common.tryAgain : w.common.updateNow}
          </Button>
          {installing ? <p className="homeSolo-note">{w.common.updateTakesMinutes}</p> : null}
          {update.state === 'failed' ? (
            <p className="homeSolo-note" title={update.detail}>
              {w.common.updateFailedLong}
            </p>
          ) : null}
        </section>
      );
    case 'blocked':
      return (
        <section className="homeSolo" data-solo="blocked">
          <CloudAlertIcon />
          <h1 className="homeSolo-title">{h.blockedTitle}</h1>
          <p className="homeSolo-body">{solo.message}</p>
        </section>
      );
    case 'offline':
      return (
        <section className="homeSolo" data-solo="offline">
          <WifiOffIcon />
          <h1 className="homeSolo-title">{h.offlineTitle}</h1>
          <p className="homeSolo-body">{h.offlineBody}</p>
          <Button big className="homeSolo-action" onClick={() => void rescue()}>
            {h.offlineAction}
          </Button>
          <p className="homeSolo-note">{h.offlineNote}</p>
        </section>
      );
  }
}
