import { PRODUCT_SITE } from '../types';
import type { Nouns } from './device';

export function helper(n: Nouns) {
  return {
    label: 'Admin helper',
    failed: "That didn't work. Try again, or choose Not now.",
    allowTitle: 'Allow Mendly to fix settings',
    allowBody: `Fixes like restarting a printer need your permission once. You still decide what Mendly changes. ${n.system} will ask you to confirm.`,
    allow: 'Allow',
    settingUp: 'Setting up…',
    approvalTitle: 'Almost done',
    // Around a small picture of a switch that is on.
    approvalBefore: 'In System Settings, turn on the switch',
    approvalAfter: `next to Mendly. Your ${n.device} may ask for your password.`,
    openSettings: 'Open System Settings',
    missingTitle: 'Part of Mendly is missing',
    missingBody: `Please download Mendly again from ${PRODUCT_SITE}.`,
    install: 'Install helper',
    uninstall: 'Remove helper',
    ready: 'Installed and ready.',
    starting: 'Installed, but not answering yet. It usually starts within a few seconds.',
    approval: "Almost there: allow Mendly's helper in System Settings › General › Login Items & Extensions.",
    notInstalled: 'Not installed. Asking and most checks work without it; fixes that need admin rights will ask for it.',
    notFound: 'The helper is missing from this copy of the app. Please reinstall Mendly.',
    unsupported: `The helper is not available on this version of ${n.system}.`,
  };
}
