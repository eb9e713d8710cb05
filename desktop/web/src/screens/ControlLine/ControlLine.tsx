// The line of screen control in the thread: the card that asks for the screen permissions, the
// live line while Mendly drives the mouse, and the quiet line once it is over. It has no state of
// its own: the program replaces the entry as control moves on. The service's words are text.
import { useId } from 'react';
import { useWords } from '../../i18n';
import { CONTROL_PERMISSIONS, type ControlEntry, type ControlPermission } from '../../lib/records';
import { Button, CheckIcon, StopIcon, WarnIcon } from '../../ui';
import './ControlLine.css';

export interface ControlLineProps {
  entry: ControlEntry;
  onAsk: (permission: ControlPermission) => void;
  onDecline: () => void;
}

function given(entry: ControlEntry, permission: ControlPermission): boolean {
  return entry.permissions?.[permission] === true;
}

function PermissionCard({ entry, onAsk, onDecline }: ControlLineProps) {
  const w = useWords();
  const c = w.control;
  const eyebrowId = useId();
  return (
    <section className="callCard controlCard" aria-labelledby={eyebrowId}>
      <div className="callCard-eyebrow" id={eyebrowId}>
        {c.eyebrow}
      </div>
      <div className="callCard-title">{c.title}</div>
      <div className="callCard-body">{c.body}</div>
      <ul className="controlCard-rows">
        {CONTROL_PERMISSIONS.map((permission) => {
          const on = given(entry, permission);
          const words = c.permissions[permission];
          return (
            <li key={permission} className="controlCard-row" data-on={on}>
              <span className="controlCard-tick" aria-hidden="true">
                <CheckIcon size={12} />
              </span>
              <span className="controlCard-words">
                <span className="controlCard-name" id={`${eyebrowId}-${permission}`}>
                  {words.name}
                </span>
                <span className="controlCard-why">{words.why}</span>
              </span>
              {on ? (
                <span className="controlCard-on">{w.common.on}</span>
              ) : (
                <Button variant="ghost" onClick={() => onAsk(permission)} aria-describedby={`${eyebrowId}-${permission}`}>
                  {w.common.open}
                </Button>
              )}
            </li>
          );
        })}
      </ul>
      <div className="callCard-row">
        <Button variant="text" onClick={onDecline}>
          {w.common.notNow}
        </Button>
      </div>
    </section>
  );
}

function EndingMark({ state }: { state: ControlEntry['state'] }) {
  switch (state) {
    case 'done':
      return <CheckIcon size={14} className="controlLine-done" />;
    case 'stopped':
    case 'took_over':
      return <StopIcon size={8} className="controlLine-quiet" />;
    default:
      return <WarnIcon size={14} className="controlLine-quiet" />;
  }
}

export function ControlLine(props: ControlLineProps) {
  const { entry } = props;
  if (entry.state === 'permissions') {
    return <PermissionCard {...props} />;
  }
  if (entry.state === 'working') {
    return (
      <div className="controlLine controlLine-working" role="status">
        <span className="controlLine-dot" aria-hidden="true" />
        <span className="controlLine-text">{entry.text}</span>
      </div>
    );
  }
  return (
    <div className="controlLine controlLine-ended" role="status" data-state={entry.state}>
      <span className="controlLine-mark">
        <EndingMark state={entry.state} />
      </span>
      <span className="controlLine-text">{entry.text}</span>
    </div>
  );
}
