// The main window's shell: what must outlive any one screen (the sign-in state, whether a problem
// is shown, the open Settings section, the one update install, the helper card's settling, the
// quick bar's hand-over) and the handlers that the screens are given.
import { createContext, useCallback, useContext, useEffect, useEffectEvent, useMemo, useRef, useState } from 'react';
import { useToast } from '../ui';
import { EMPTY_AGENT, useAgent, type Agent } from '../lib/agent';
import type { Attachment } from '../lib/attachments';
import { authState, errorText, inShell, onQuickProblem, useSubscription } from '../lib/core';
import type { SettingsApp } from '../lib/env';
import type { AuthState, ProblemSource, UpdateInfo } from '../lib/records';
import { useScan, type ScanState } from '../lib/scan';
import { useWatch, type WatchState } from '../screens/Home/useWatch';
import { PREVIEW_AGENT, PREVIEW_AUTH } from './preview';
import { useSettingsApp } from './settingsApp';
import { useAvailableUpdate, useUpdateInstall, type UpdateState } from './updates';

export const SETTINGS_SECTIONS = ['permissions', 'account', 'privacy', 'history', 'this-mac', 'helper', 'updates'] as const;
export type SettingsSection = (typeof SETTINGS_SECTIONS)[number];

export type SignedIn = Extract<AuthState, { state: 'signed_in' }>;

export interface ShellHandlers {
  // Home's box, chips and cards. Resolves true when the program took the problem; false when it
  // failed (the toast says why) or when another start still waits for its answer.
  start: (text: string, source: ProblemSource, attachments?: Attachment[]) => Promise<boolean>;
  // Home's "Fix my internet connection".
  rescue: () => Promise<boolean>;
  // Try again on a connection notice.
  retry: () => void;
  installUpdate: () => void;
  updateLater: () => void;
  closeConversation: () => void;
  openHistory: () => void;
  openSettings: () => void;
  closeSettings: () => void;
  signedIn: (session: { email: string; device_id: string }) => void;
  signOut: () => void;
  openConversation: (id: string) => void;
  helperReady: () => void;
}

export interface ShellModel {
  // Null until the program has said who is signed in.
  auth: AuthState | null;
  agent: Agent;
  scan: ScanState;
  settingsApp: SettingsApp;
  helperDone: boolean;
  // The background watch, kept here so that it outlives a conversation.
  watch: WatchState;
  showProblem: boolean;
  // The conversation is what the window shows (under Settings, when a section is open).
  conversationShown: boolean;
  settings: SettingsSection | null;
  update: UpdateState;
  // A newer version found at start, while Home may offer it.
  available: UpdateInfo | null;
  updateLater: boolean;
  // When the conversation last stopped showing, ms since the epoch, or null.
  problemEndedAt: number | null;
  toast: string | null;
  handlers: ShellHandlers;
}

export function useShell(now: () => number = Date.now): ShellModel {
  const agent = useAgent(inShell ? EMPTY_AGENT : PREVIEW_AGENT);
  const scan = useScan(now);
  const settingsApp = useSettingsApp();
  const watch = useWatch();
  const { update, installUpdate } = useUpdateInstall();
  const available = useAvailableUpdate();
  const toast = useToast();
  const [auth, setAuth] = useState<AuthState | null>(inShell ? null : PREVIEW_AUTH);
  const [helperDone, setHelperDone] = useState(!inShell);
  const [showProblem, setShowProblem] = useState(false);
  const [settings, setSettings] = useState<SettingsSection | null>(null);
  const [updateLater, setUpdateLater] = useState(false);

  useEffect(() => {
    if (!inShell) {
      return;
    }
    authState().then(setAuth, () => setAuth({ state: 'signed_out' }));
  }, []);

  const { actions } = agent;
  const { show } = toast;
  // A start or the rescue waits for its answer: further presses start nothing, so a second
  // Enter, a key's repeat or a card pressed meanwhile cannot end the problem just started.
  const waiting = useRef(false);
  // Texts from the quick bar handed over meanwhile start once the answer is in.
  const handedOver = useRef<string[]>([]);

  const begin = useCallback(
    async (run: () => Promise<unknown>): Promise<boolean> => {
      waiting.current = true;
      setShowProblem(true);
      try {
        await run();
        return true;
      } catch (failure) {
        setShowProblem(false);
        show(errorText(failure));
        return false;
      } finally {
        waiting.current = false;
        const next = handedOver.current.shift();
        if (next !== undefined) {
          void begin(() => actions.start(next, 'quick_bar', []));
        }
      }
    },
    [actions, show],
  );

  const start = useCallback(
    (text: string, source: ProblemSource, attachments: Attachment[] = []) =>
      waiting.current ? Promise.resolve(false) : begin(() => actions.start(text, source, attachments)),
    [actions, begin],
  );

  const rescue = useCallback(
    () => (waiting.current ? Promise.resolve(false) : begin(() => actions.rescue())),
    [actions, begin],
  );

  useSubscription(onQuickProblem, (text) => {
    setSettings(null);
    if (waiting.current) {
      handedOver.current.push(text);
    } else {
      void start(text, 'quick_bar');
    }
  });

  const handlers = useMemo<ShellHandlers>(
    () => ({
      start,
      rescue,
      retry: () => {
        actions.connect().catch((failure: unknown) => show(errorText(failure)));
      },
      installUpdate,
      updateLater: () => setUpdateLater(true),
      closeConversation: () => {
        actions.end().catch(() => {});
        setShowProblem(false);
      },
      openHistory: () => setSettings('history'),
      openSettings: () => setSettings('permissions'),
      closeSettings: () => setSettings(null),
      signedIn: (session) => setAuth({ state: 'signed_in', email: session.email, device_id: session.device_id }),
      signOut: () => {
        setSettings(null);
        setShowProblem(false);
        setAuth({ state: 'signed_out' });
      },
      openConversation: (id) => {
        actions.openConversation(id).then(
          () => {
            setSettings(null);
            setShowProblem(true);
          },
          (failure: unknown) => show(errorText(failure)),
        );
      },
      helperReady: () => setHelperDone(true),
    }),
    [actions, installUpdate, rescue, show, start],
  );

  const signedOut = auth?.state === 'signed_out' || agent.state.connection.state === 'signed_out';
  const conversationShown = auth !== null && !signedOut && showProblem && agent.state.problem !== null;

  // After a problem: when the conversation stops showing, the time is kept (Home reads it), and
  // each new end runs once a scan (a disk just cleaned or a connection just mended is reported
  // as it is now) and, while not connected, a try to connect, rather than the program's back-off.
  const [shown, setShown] = useState<{ conversation: boolean; endedAt: number | null }>({
    conversation: false,
    endedAt: null,
  });
  if (shown.conversation !== conversationShown) {
    setShown({ conversation: conversationShown, endedAt: conversationShown ? shown.endedAt : now() });
  }
  const afterProblem = useEffectEvent(() => {
    scan.rescan();
    const { state } = agent.state.connection;
    if (state === 'connecting' || state === 'offline') {
      actions.connect().catch(() => {});
    }
  });
  useEffect(() => {
    if (shown.endedAt !== null) {
      afterProblem();
    }
  }, [shown.endedAt]);

  return {
    auth,
    agent,
    scan,
    settingsApp,
    helperDone,
    watch,
    showProblem,
    conversationShown,
    settings,
    update,
    available,
    updateLater,
    problemEndedAt: shown.endedAt,
    toast: toast.message,
    handlers,
  };
}

// The shell as the screens read it.
export const ShellContext = createContext<ShellModel | null>(null);

export function useShellModel(): ShellModel {
  const model = useContext(ShellContext);
  if (model === null) {
    throw new Error('a screen of the main window outside its shell');
  }
  return model;
}
