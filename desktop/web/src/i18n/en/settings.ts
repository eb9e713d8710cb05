import { lowerFirst } from '../case';
import type { Nouns } from './device';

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
      undid: (title: string): string => `Undid: ${lowerFirst(title)}`,
      unfinished: 'Unfinished',
    },
    language: {
      title: 'Language',
      automatic: (name: string): string => `Automatic (${name})`,
    },
  };
}
