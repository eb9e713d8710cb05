import { numbersFor } from '../numbers';
import { PRODUCT_SITE } from '../types';
import type { Nouns } from './device';

const { count } = numbersFor('en-US');

// What the Updates tab's functions line says of the catalog in use.
export interface CatalogLine {
  version: string;
  count: number;
  downloaded: boolean;
  // A downloaded catalog used after the next restart, or null.
  pending: string | null;
  // The version of the last check when it was refused, or null.
  refused: string | null;
}

export function settings(n: Nouns) {
  return {
    title: 'Settings',
    sectionsLabel: 'Settings sections',
    sections: {
      permissions: 'Permissions',
      account: 'Account',
      privacy: 'Privacy',
      history: 'History',
      'this-mac': `This ${n.device}`,
      helper: 'Helper',
      updates: 'Updates',
    },
    permissionsLead:
      'What Mendly does when it wants to change something. Checks only read information and never ask. Risky fixes (data loss, a restart, lost passwords) always ask, even on Auto, and Never stops them too.',
    modes: { auto: 'Auto', ask: 'Ask', never: 'Never' },
    modesLegend: (group: string): string => `${group}: Auto, Ask or Never`,
    groups: {
      printer: { label: 'Printer and scanner', example: 'resume a printer, cancel stuck jobs, restart printing' },
      network: { label: 'Wi-Fi and network', example: 'renew the address, change DNS' },
      power: { label: 'Battery and power', example: "change the power mode, set the battery's charge limit" },
      cleanup: { label: 'Cleanup', example: 'move junk to a holding folder' },
      apps: {
        label: 'Apps and startup apps',
        example: 'close an app, turn off an app that starts when you sign in',
      },
      devices: {
        label: 'Sound, Bluetooth and camera',
        example: 'unmute, change the volume, restart the sound, Bluetooth or the camera',
      },
      system: {
        label: 'Disk repair',
        example: 'repair a plugged-in drive (it always asks first, unless you choose Never)',
      },
      settings: { label: `Other ${n.device} settings`, example: 'dark mode, the taskbar, when the screen turns off' },
    },
    account: {
      notConnected: 'Not connected',
      signedInAs: 'Signed in as',
      signOut: 'Sign out',
      deleteAccount: 'Delete my account…',
      // Whether an Apple identity is linked: `linked`, `none`, or `unknown` while the list is not in.
      deleteWarning: (apple: 'linked' | 'none' | 'unknown'): string =>
        `This deletes your account, your devices and your problem records on the server, and the history and alias map on this ${n.device}${
          apple === 'linked' ? ", and ends Mendly's connection to your Apple Account" : ''
        }. It cannot be undone.${
          apple === 'unknown' ? " If you signed in with Apple, it also ends Mendly's connection to your Apple Account." : ''
        }`,
      keep: 'Keep my account',
      deleteAll: 'Yes, delete everything',
    },
    ways: {
      title: 'Ways to sign in',
      notLoaded: 'The ways to sign in could not be loaded right now.',
      emailCode: 'Email code',
      hideMyEmailApple: 'Hide My Email (Apple)',
      hideMyEmail: 'Hide My Email',
      codesReach: 'Codes go to this address.',
      codesCantReach: "Codes can't reach this address yet",
      noEmail: 'No email address',
      keepIt: 'Keep it',
      add: (provider: string): string => `Add ${provider}`,
    },
    privacy: {
      lead: `What leaves your ${n.device}, and what never does.`,
      items: [
        {
          bold: 'Sent to the Mendly server:',
          rest: ` what you type, short results of the checks it runs (never raw command output), and a device summary: the ${n.device} model, the ${n.system} version, memory, and the last health scan.`,
        },
        {
          bold: 'Replaced by aliases first:',
          rest: ` your username and home folder, the computer's name, the serial number, MAC addresses and the names of the Wi-Fi networks saved on this ${n.device} or found by its checks. The map from aliases to the real names stays on this ${n.device}, in the app's own database.`,
        },
        { bold: 'Screenshots', rest: ' are sent only when you add one, and the app says so.' },
        {
          bold: 'Nothing is sent',
          rest: ` while you are signed out. Your history of checks and changes, undo data and settings never leave this ${n.device}.`,
        },
      ],
      policyTitle: (title: string, version: string): string => `${title} (version ${version})`,
    },
    history: {
      conversations: 'Conversations',
      conversationsLead: 'Open one to read it again, or to carry on where you left off.',
      conversation: 'Conversation',
      checksAndChanges: 'Checks and changes',
      lead: 'Every check and change, newest first. Changes can be undone here for 30 days.',
      empty: 'Nothing yet. Checks and fixes show up here.',
      check: ' · check',
      undoFailed: 'This change could not be undone.',
      outcomes: { ok: 'Done', undone: 'Undone', denied: 'You said no', error: "Didn't work", timeout: 'Took too long' },
      statuses: { fixed: 'Fixed', not_fixed: 'Not fixed', refused: 'Ended', ended: 'Ended' },
      undid: (title: string): string => `Undid: ${title.toLocaleLowerCase('en-US')}`,
      unfinished: 'Unfinished',
    },
    updates: {
      lead: 'Mendly looks for a new version each time it starts. Updates come only from Mendly, and each is checked before it is installed.',
      newest: 'This is the newest version.',
      available: (version: string): string => `Version ${version} is available`,
      details: 'Details',
      check: 'Check for updates',
      install: 'Install and restart',
      installing: 'Installing…',
      // `active` is null for the screens built into this version.
      screens: (active: string | null, pending: string | null): string =>
        `Screens: ${active === null ? 'built into this version' : `package ${active}`}${
          pending === null ? '' : ` · package ${pending} is downloaded and will be used after the next restart`
        }. New screens arrive on their own; the app checks a few times a day.`,
      functions: (catalog: CatalogLine): string =>
        `Functions: catalog ${catalog.version} (${count(catalog.count)} ${catalog.count === 1 ? 'function' : 'functions'}, ${
          catalog.downloaded ? 'downloaded from the server' : 'built into this version'
        })${catalog.pending === null ? '' : ` · catalog ${catalog.pending} is downloaded and will be used after the next restart`}${
          catalog.refused === null ? '' : ` · catalog ${catalog.refused} needs a newer app`
        }. New functions arrive on their own when the server has them.`,
    },
    thisMac: {
      lead: `What Mendly found when it last checked this ${n.device}. It goes with each problem you describe, so the AI knows the ${n.device} it is helping with.`,
      unavailable: `Checking this ${n.device} is not available in this version yet.`,
      checking: `Checking your ${n.device}…`,
      checkAgain: 'Check again',
      lastFailed: (error: string): string => `The last check did not finish: ${error}`,
      keepWatch: `Keep an eye on this ${n.device}`,
      keepWatchNote:
        'Mendly checks the disk, the battery and busy apps every few hours, and shows a card when something needs you. Nothing is sent while it watches.',
      openAtLogin: `Open Mendly when this ${n.device} starts`,
      waitsIn: 'It waits by the clock at the bottom of the screen, ready when something goes wrong.',
      notInstalled: `This works once Mendly is installed from ${PRODUCT_SITE}.`,
      onOrOff: (title: string): string => `${title}: On or Off`,
    },
    language: {
      title: 'Language',
      note: 'The AI answers in the language you write in.',
      automatic: (name: string): string => `Automatic (${name})`,
    },
  };
}
