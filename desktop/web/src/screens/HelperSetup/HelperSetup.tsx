// The admin helper's card in Settings: where it stands, and install, approve or remove.
import { useWords } from '../../i18n';
import { Button } from '../../ui';
import { describe, ready } from './helper';
import { useHelper } from './useHelper';
import './HelperSetup.css';

export function HelperSetup({ onReady }: { onReady?: () => void }) {
  const w = useWords();
  const helper = useHelper({ onReady });
  const { status, busy, error } = helper;
  const state = status?.state;
  const canInstall = !ready(status) && state !== 'requires_approval' && state !== 'unsupported';
  const canRemove = status !== null && state !== 'not_registered' && state !== 'unsupported';
  return (
    <section className="helperSetup">
      <p className="helperSetup-label">{w.helper.label}</p>
      <p className="helperSetup-status" role="status">
        {describe(status, w)}
      </p>
      {error !== null ? <p className="helperSetup-error">{error}</p> : null}
      <div className="helperSetup-actions">
        {canInstall ? (
          <Button disabled={busy || status === null} onClick={helper.install}>
            {w.helper.install}
          </Button>
        ) : null}
        {state === 'requires_approval' ? (
          <Button disabled={busy} onClick={helper.openSettings}>
            {w.helper.openSettings}
          </Button>
        ) : null}
        {canRemove ? (
          <Button variant="text" disabled={busy} onClick={helper.uninstall}>
            {w.helper.uninstall}
          </Button>
        ) : null}
      </div>
    </section>
  );
}
