// The version in use and a newer one: the check, the shell's one install, and the details of the
// screens and functions in use.
import { useEffect, useState } from 'react';
import type { UpdateState } from '../../App/updates';
import { useWords } from '../../i18n';
import { catalogStatus, uiStatus, updateCheck } from '../../lib/core';
import type { CatalogInUse, UiStatus, UpdateInfo } from '../../lib/records';
import { Button, Spinner } from '../../ui';
import { checkAnswered, functionsLine, screensLine, updateNotes, type CheckState } from './rules';

export interface UpdatesTabProps {
  update: UpdateState;
  // A newer version the shell found at start, or null.
  available: UpdateInfo | null;
  onInstallUpdate: () => void;
}

export function UpdatesTab({ update, available, onInstallUpdate }: UpdatesTabProps) {
  const w = useWords();
  const [check, setCheck] = useState<CheckState>({ state: 'idle' });
  const [ui, setUi] = useState<UiStatus | null>(null);
  const [catalog, setCatalog] = useState<CatalogInUse | null>(null);

  useEffect(() => {
    let gone = false;
    // A status that cannot be read stays unknown and its line is left out.
    uiStatus().then(
      (status) => {
        if (!gone) setUi(status);
      },
      () => {},
    );
    catalogStatus().then(
      (status) => {
        if (!gone) setCatalog(status);
      },
      () => {},
    );
    return () => {
      gone = true;
    };
  }, []);

  // Until this tab checks for itself, it shows what the shell found at start.
  const shown: CheckState = check.state === 'idle' && available !== null ? { state: 'available', update: available } : check;
  const installing = update.state === 'installing';
  const checking = shown.state === 'checking';

  const runCheck = () => {
    setCheck({ state: 'checking' });
    updateCheck().then(
      (value) => setCheck(checkAnswered({ status: 'fulfilled', value })),
      (reason: unknown) => setCheck(checkAnswered({ status: 'rejected', reason })),
    );
  };

  const words = w.settings.updates;
  const notes = shown.state === 'available' ? updateNotes(shown.update) : null;
  return (
    <div className="settings-tab">
      <p className="settings-lead">{words.lead}</p>
      {shown.state === 'latest' ? <p className="settings-rowTitle">{words.newest}</p> : null}
      {shown.state === 'available' ? (
        <ul className="settings-rows">
          <li className="settings-row" data-part="available">
            <div className="settings-rowText">
              <span className="settings-rowTitle">{words.available(shown.update.version)}</span>
              {/* The service's words, drawn as text: markup in them stays characters. */}
              {notes !== null ? <span className="settings-rowNote settings-notes">{notes}</span> : null}
            </div>
          </li>
        </ul>
      ) : null}
      {shown.state === 'error' ? <p className="settings-error">{shown.message}</p> : null}
      {update.state === 'failed' ? <p className="settings-error">{update.detail}</p> : null}
      {ui !== null || catalog !== null ? (
        <details className="settings-fold">
          <summary>{words.details}</summary>
          {ui !== null ? <p className="settings-note">{screensLine(ui)}</p> : null}
          {catalog !== null ? <p className="settings-note">{functionsLine(catalog)}</p> : null}
        </details>
      ) : null}
      <div className="settings-buttons">
        <Button variant={shown.state === 'available' ? 'ghost' : 'primary'} disabled={checking || installing} onClick={runCheck}>
          {checking ? w.common.checking : words.check}
        </Button>
        {installing ? (
          <p className="settings-waiting" role="status">
            <Spinner />
            {words.installing}
          </p>
        ) : shown.state === 'available' ? (
          <Button onClick={onInstallUpdate}>{words.install}</Button>
        ) : null}
      </div>
    </div>
  );
}
