// The one way from the screens to the program: a binding per command and per event, over the
// bridge object that the shell puts on the page before the page's own script runs. Its contract is
// written in desktop/web/e2e/README.md; this module never asks which shell put it there. No other
// module of src/ names the bridge object (a lint rule holds them to it).
//
// Nothing here logs: the calls carry e-mail codes, addresses, attachments and private names.
import { useEffect, useEffectEvent } from 'react';
import type { Commands, Events } from './commandIndex.gen';
import type {
  Attachment,
  ControlPermission,
  EndReason,
  JsonObject,
  PermissionGroup,
  PermissionMode,
  ProblemSource,
  Provider,
  SignInFollowUp,
  UserEventKind,
} from './records';

export type { Commands, Events } from './commandIndex.gen';

// Stops listening; calling it again does nothing.
export type Unlisten = () => void;

// The page-side bridge object (desktop/web/e2e/README.md).
export interface Bridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  startDragging(): Promise<void>;
  toggleMaximize(): Promise<void>;
}

declare global {
  interface Window {
    __MENDLY_BRIDGE__?: Bridge;
  }
}

function bridge(): Bridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__MENDLY_BRIDGE__;
}

// True inside the desktop program's window; read once at load. Outside it (a plain browser) the
// screens ask nothing of the program.
export const inShell: boolean = bridge() !== undefined;

const NOT_IN_SHELL = 'This page is not inside Mendly.';

// Calls one command with its argument object; the promise settles with the command's answer or
// rejects with its error value (a sentence, except for `scan_run`).
export function invoke<K extends keyof Commands>(
  name: K,
  args: Commands[K]['args'],
): Promise<Commands[K]['result']> {
  const b = bridge();
  if (b === undefined) {
    return Promise.reject(new Error(NOT_IN_SHELL));
  }
  return b.invoke(name, args) as Promise<Commands[K]['result']>;
}

// Listens to one event; the promise gives the function that stops listening.
export function listen<E extends keyof Events>(
  event: E,
  handler: (payload: Events[E]) => void,
): Promise<Unlisten> {
  const b = bridge();
  if (b === undefined) {
    return Promise.reject(new Error(NOT_IN_SHELL));
  }
  return b.listen(event, handler as (payload: unknown) => void);
}

// The drag region of a window without a frame.
export function startDragging(): Promise<void> {
  return bridge()?.startDragging() ?? Promise.reject(new Error(NOT_IN_SHELL));
}

export function toggleMaximize(): Promise<void> {
  return bridge()?.toggleMaximize() ?? Promise.reject(new Error(NOT_IN_SHELL));
}

// Session and conversation.
export const snapshot = () => invoke('snapshot', {});
export const connect = () => invoke('connect', {});
export const startProblem = (text: string, source: ProblemSource, attachments: Attachment[] = []) =>
  invoke('start_problem', { text, source, attachments });
export const startRescue = () => invoke('start_rescue', {});
export const sendMessage = (text: string, attachments: Attachment[] = []) =>
  invoke('send_message', { text, attachments });
export const decideCall = (callId: string, approved: boolean, alwaysAllow: boolean) =>
  invoke('decide_call', { callId, approved, alwaysAllow });
export const answerCall = (callId: string, result: JsonObject) => invoke('answer_call', { callId, result });
export const endProblem = (reason: EndReason) => invoke('end_problem', { reason });
export const stopTurn = () => invoke('stop_turn', {});
// Without a call id the argument object has no `callId` member at all.
export const userEvent = (event: UserEventKind, callId?: string) =>
  invoke('user_event', callId === undefined ? { event } : { event, callId });
export const undoChange = (undoId: number) => invoke('undo_change', { undoId });
export const openSettingsPage = (page: string) => invoke('open_settings_page', { page });
export const controlAskPermission = (permission: ControlPermission) =>
  invoke('control_ask_permission', { permission });
export const controlDecline = () => invoke('control_decline', {});
export const conversationOpen = (id: string) => invoke('conversation_open', { id });
// A program without kept conversations still shows an empty list.
export const conversationsList = () =>
  invoke('conversations_list', {}).catch((): Commands['conversations_list']['result'] => []);
export const onEvent = (handler: (event: Events['core']) => void) => listen('core', handler);

// Attachments.
export const captureWindow = () => invoke('capture_window', {});

// Health scan and watch. A failed `scanRun` rejects with a `FunctionOutcome` record.
export const scanLast = () => invoke('scan_last', {});
export const scanRun = () => invoke('scan_run', {});
export const onScan = (handler: (scan: Events['scan']) => void) => listen('scan', handler);
export const watchStatus = () => invoke('watch_status', {});
export const watchSet = (on: boolean) => invoke('watch_set', { on });
export const watchPutOff = (card: string) => invoke('watch_put_off', { card });
export const onWatch = (handler: (status: Events['watch']) => void) => listen('watch', handler);

// Sign-in and account.
export const authState = () => invoke('auth_state', {});
export const authRequestCode = (email: string) => invoke('auth_request_code', { email });
export const authVerifyCode = (email: string, code: string) => invoke('auth_verify_code', { email, code });
export const authProviders = () => invoke('auth_providers', {});
export const authOauthStart = (provider: Provider) => invoke('auth_oauth_start', { provider });
export const authOauthCancel = () => invoke('auth_oauth_cancel', {});
export const authOauthReopen = () => invoke('auth_oauth_reopen', {});
export const authOauthContinue = (followUp: SignInFollowUp) => invoke('auth_oauth_continue', { ...followUp });
export const onSignIn = (handler: (outcome: Events['sign_in']) => void) => listen('sign_in', handler);
export const authSignOut = () => invoke('auth_sign_out', {});
export const authDeleteAccount = () => invoke('auth_delete_account', {});
export const identitiesList = () => invoke('identities_list', {});
export const identityAdd = (provider: Provider) => invoke('identity_add', { provider });
export const identityRemove = (id: string) => invoke('identity_remove', { id });

// Settings.
export const permissionsGet = () => invoke('permissions_get', {});
export const permissionsSet = (group: PermissionGroup, mode: PermissionMode) =>
  invoke('permissions_set', { group, mode });
export const openAtLoginGet = () => invoke('open_at_login_get', {});
export const openAtLoginSet = (on: boolean) => invoke('open_at_login_set', { on });
export const languageGet = () => invoke('language_get', {});
export const languageSet = (choice: string) => invoke('language_set', { choice });
export const onLanguage = (handler: (info: Events['language']) => void) => listen('language', handler);
export const activityList = (limit = 100) => invoke('activity_list', { limit });

// What the system calls its settings app, and its major version; a program that cannot say
// answers the defaults.
export const SYSTEM_SETTINGS = 'System Settings';
export const settingsAppName = () => invoke('settings_app_name', {}).catch(() => SYSTEM_SETTINGS);
export const macosMajor = () => invoke('macos_major', {}).catch((): number | null => null);

// Updates and status.
export const updateCheck = () => invoke('update_check', {});
export const updateInstall = () => invoke('update_install', {});
export const uiStatus = () => invoke('ui_status', {});
export const uiReady = () => invoke('ui_ready', {});
export const catalogStatus = () => invoke('catalog_status', {});

// The admin helper.
export const helperStatus = () => invoke('helper_status', {});
export const helperInstall = () => invoke('helper_install', {});
export const helperUninstall = () => invoke('helper_uninstall', {});
export const helperOpenSettings = () => invoke('helper_open_settings', {});

// The quick bar.
export const quickSubmit = (text: string) => invoke('quick_submit', { text });
export const quickHide = () => invoke('quick_hide', {});
export const quickResize = (height: number) => invoke('quick_resize', { height });
export const onQuickShown = (handler: () => void) => listen('quick_shown', () => handler());
export const onQuickProblem = (handler: (text: Events['quick_problem']) => void) =>
  listen('quick_problem', handler);

// Bound although no screen calls them.
export const disconnect = () => invoke('disconnect', {});
export const undoAvailable = (undoId: number) => invoke('undo_available', { undoId });
export const conversationDelete = (id: string) => invoke('conversation_delete', { id });
export const openUrl = (url: string) => invoke('open_url', { url });

// The subscription rule: the registration starts at once; a stop function that arrives after
// the caller has already gone is called at once, otherwise the caller's stop calls it. A failed
// registration is ignored. Returns the caller's stop.
export function subscribe(register: () => Promise<Unlisten>): Unlisten {
  let gone = false;
  let stop: Unlisten | undefined;
  register().then(
    (unlisten) => {
      if (gone) {
        unlisten();
      } else {
        stop = unlisten;
      }
    },
    () => {},
  );
  return () => {
    gone = true;
    stop?.();
    stop = undefined;
  };
}

// The subscription rule for a screen: listens while the screen is there (and `active`), always
// calling the handler of the latest render.
export function useSubscription<T>(
  binding: (handler: (payload: T) => void) => Promise<Unlisten>,
  handler: (payload: T) => void,
  active = inShell,
): void {
  const onPayload = useEffectEvent(handler);
  useEffect(() => {
    if (!active) {
      return undefined;
    }
    return subscribe(() => binding((payload) => onPayload(payload)));
  }, [binding, active]);
}

// A rejection's value as the text to show: commands reject with a sentence; anything else is
// turned into a string.
export function errorText(error: unknown): string {
  if (typeof error === 'string') {
    return error;
  }
  if (error instanceof Error) {
    return error.message;
  }
  return String(error);
}
