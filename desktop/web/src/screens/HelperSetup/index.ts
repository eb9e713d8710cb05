export { describe, permissionNeeded } from './helper';
export { HelperSetup } from './HelperSetup';
export { PermissionCard } from './PermissionCard';
export { HELPER_POLL_MS, useHelper, type HelperState, type UseHelperOptions } from './useHelper';
