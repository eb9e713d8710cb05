// Home's card while the admin helper is not set up: one of three forms, each with Not now.
import { useWords } from '../../i18n';
import { KeyIcon, NoticeButton, NoticeCard, NoticeError, SwitchGlyph } from '../../ui';
import { permissionNeeded } from './helper';
import type { HelperState } from './useHelper';

export function PermissionCard({ helper, onLater }: { helper: HelperState; onLater: () => void }) {
  const w = useWords();
  const { status, busy, error } = helper;
  if (status === null || !permissionNeeded(status)) {
    return null;
  }
  const note = error !== null ? <NoticeError detail={error}>{w.helper.failed}</NoticeError> : undefined;
  const later = (
    <NoticeButton variant="text" onClick={onLater}>
      {w.common.notNow}
    </NoticeButton>
  );
  const icon = <KeyIcon />;
  switch (status.state) {
    case 'not_registered':
      return (
        <NoticeCard
          icon={icon}
          title={w.helper.allowTitle}
          body={w.helper.allowBody}
          note={note}
          layout="row-wide"
          actions={
            <>
              <NoticeButton busy={busy} onClick={helper.install}>
                {busy ? w.helper.settingUp : w.helper.allow}
              </NoticeButton>
              {later}
            </>
          }
        />
      );
    case 'requires_approval':
      return (
        <NoticeCard
          icon={icon}
          title={w.helper.approvalTitle}
          body={
            <>
              {w.helper.approvalBefore} <SwitchGlyph /> {w.helper.approvalAfter}
            </>
          }
          note={note}
          actions={
            <>
              <NoticeButton disabled={busy} onClick={helper.openSettings}>
                {w.helper.openSettings}
              </NoticeButton>
              {later}
            </>
          }
        />
      );
    default:
      return <NoticeCard icon={icon} title={w.helper.missingTitle} body={w.helper.missingBody} note={note} layout="row-wide" actions={later} />;
  }
}
