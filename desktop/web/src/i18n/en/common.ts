import { PRODUCT_SITE } from '../types';

export function common() {
  return {
    back: 'Back',
    notNow: 'Not now',
    tryAgain: 'Try again',
    trying: 'Trying…',
    cancel: 'Cancel',
    remove: 'Remove',
    done: 'Done',
    skip: 'Skip',
    skipped: 'Skipped',
    undo: 'Undo',
    undoing: 'Undoing…',
    undone: 'Undone',
    checking: 'Checking…',
    connecting: 'Connecting…',
    updateNow: 'Update now',
    updating: 'Updating…',
    on: 'On',
    off: 'Off',
    open: 'Open',
    history: 'History',
    settings: 'Settings',
    updateTakesMinutes: 'This can take a few minutes.',
    updateFailedLong: `The update didn't work. Try again in a few minutes, or download Mendly again from ${PRODUCT_SITE}.`,
    updateFailedShort: "The update didn't work. Try again in a few minutes.",
    updateNotInstalled: 'The update did not install. Try again later.',
  };
}
