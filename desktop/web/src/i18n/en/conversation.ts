import type { Nouns } from './device';

export function conversation(n: Nouns) {
  return {
    label: 'Conversation',
    problem: 'Problem',
    waiting: 'Waiting for the connection…',
    notSent: "Not sent yet: can't reach the server. It will be sent when the connection is back.",
    notSentBecause: (message: string): string => `Not sent: ${message}`,
    reconnecting: 'Reconnecting…',
    stopping: 'Stopping after this step…',
    stoppingKeep: (keep: string): string => `Stopping after this step… ${keep}.`,
    // What the user must keep in mind while a change runs on, by function id.
    keepInMind: {
      'system.disk_repair': 'Keep the drive plugged in',
    },
    stopped: 'Stopped. Type below to carry on, or start a new problem.',
    noAnswer: 'No answer in time',
    finishedBeforeStop: (title: string): string => `“${title}” finished before Mendly stopped.`,
    stillRunning: (title: string): string => `“${title}” is still running.`,
    stillRunningKeep: (title: string, keep: string): string =>
      `“${title}” is still running. ${keep} until Mendly says it's done. Type below to ask how it's going.`,
    status: {
      diagnosing: 'Looking into it…',
      waiting_for_user: 'Waiting for you',
      fixing: 'Fixing…',
      verifying: 'Checking the fix…',
      fixed: 'Done',
      not_fixed: 'Done',
      refused: "Can't help with this",
      ended: 'Done',
    },
    notConnected: 'Not connected',
    stoppingStatus: 'Stopping…',
    // The value of a step by its call's phase.
    phase: {
      approved: 'starting…',
      denied: 'declined',
      blocked: 'blocked',
      timeout: 'timed out',
      error: 'failed',
      stopped: 'stopped',
    },
    stillRunningValue: 'still running',
    fixing: 'Fixing',
    checking: 'Checking',
    fixDone: 'Done',
    checked: 'Checked',
    doThis: 'Do this',
    opened: 'Opened',
    undoFailed: 'The change could not be undone.',
    rescueNote: `Network Rescue runs on your ${n.device} without the AI; nothing you type is sent.`,
    askElse: 'Ask about something else…',
    reply: 'Reply…',
    replyLabel: 'Reply',
  };
}
