// What the screens read from the admin helper's status: whether Home asks the user to set it up,
// and the one line that says where it stands.
import type { Words } from '../../i18n/words';
import type { HelperStatus } from '../../lib/records';

// True while the user can do something about the helper: not installed, waiting for approval, or
// missing from this copy. Unknown, enabled (ready or still starting) and unsupported ask nothing.
export function permissionNeeded(status: HelperStatus | null): boolean {
  return status !== null && (status.state === 'not_registered' || status.state === 'requires_approval' || status.state === 'not_found');
}

export function ready(status: HelperStatus | null): boolean {
  return status !== null && status.state === 'enabled' && status.reachable;
}

// The status line of the helper's card in Settings.
export function describe(status: HelperStatus | null, w: Words): string {
  if (status === null) {
    return w.common.checking;
  }
  switch (status.state) {
    case 'enabled':
      return status.reachable ? w.helper.ready : w.helper.starting;
    case 'requires_approval':
      return w.helper.approval;
    case 'not_registered':
      return w.helper.notInstalled;
    case 'not_found':
      return w.helper.notFound;
    case 'unsupported':
      return status.detail !== undefined && status.detail !== '' ? status.detail : w.helper.unsupported;
  }
}
