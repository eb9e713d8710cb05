// Generated from command-index.json by scripts/command-types.ts; do not edit.
import type {
  ActivityEntry,
  AppInfo,
  Attachment,
  AuthState,
  CapturedPicture,
  CatalogInUse,
  ConversationSummary,
  CoreEvent,
  FunctionOutcome,
  HelperStatus,
  IdentitiesInfo,
  JsonObject,
  LanguageInfo,
  LastScan,
  OpenAtLogin,
  PermissionGroup,
  PermissionMode,
  Permissions,
  Provider,
  SignInOutcome,
  Snapshot,
  UiStatus,
  UpdateInfo,
  VerifyResult,
  WatchStatus,
} from './records';

// Every command of the program: the argument object it reads, its answer, and what it
// rejects with.
export interface Commands {
  activity_list: {
    args: { limit?: number | null };
    result: ActivityEntry[];
    error: string;
  };
  answer_call: {
    args: { callId: string; result: JsonObject };
    result: null;
    error: string;
  };
  app_info: {
    args: Record<string, never>;
    result: AppInfo;
    error: string;
  };
  auth_delete_account: {
    args: Record<string, never>;
    result: null;
    error: string;
  };
  auth_oauth_cancel: {
    args: Record<string, never>;
    result: null;
    error: string;
  };
  auth_oauth_continue: {
    args: { email?: string | null; emailCode?: string | null };
    result: SignInOutcome;
    error: string;
  };
  auth_oauth_reopen: {
    args: Record<string, never>;
    result: null;
    error: string;
  };
  auth_oauth_start: {
    args: { provider: string };
    result: null;
    error: string;
  };
  auth_providers: {
    args: Record<string, never>;
    result: Provider[];
    error: string;
  };
  auth_request_code: {
    args: { email: string };
    result: null;
    error: string;
  };
  auth_sign_out: {
    args: Record<string, never>;
    result: null;
    error: string;
  };
  auth_state: {
    args: Record<string, never>;
    result: AuthState;
    error: string;
  };
  auth_verify_code: {
    args: { email: string; code: string };
    result: VerifyResult;
    error: string;
  };
  capture_window: {
    args: Record<string, never>;
    result: CapturedPicture | null;
    error: string;
  };
  catalog_status: {
    args: Record<string, never>;
    result: CatalogInUse;
    error: string;
  };
  connect: {
    args: Record<string, never>;
    result: null;
    error: string;
  };
  control_ask_permission: {
    args: { permission: 'screen' | 'accessibility' };
    result: null;
    error: string;
  };
  control_decline: {
    args: Record<string, never>;
    result: null;
    error: string;
  };
  control_permissions: {
    args: Record<string, never>;
    result: Permissions;
    error: string;
  };
  conversation_delete: {
    args: { id: string };
    result: null;
    error: string;
  };
  conversation_open: {
    args: { id: string };
    result: null;
    error: string;
  };
  conversations_list: {
    args: Record<string, never>;
    result: ConversationSummary[];
    error: string;
  };
  decide_call: {
    args: { callId: string; approved: boolean; alwaysAllow: boolean };
    result: null;
    error: string;
  };
  disconnect: {
    args: Record<string, never>;
    result: null;
    error: string;
  };
  end_problem: {
    args: { reason: 'user_closed' | 'new_problem' | 'app_quit' };
    result: null;
    error: string;
  };
  helper_install: {
    args: Record<string, never>;
    result: HelperStatus;
    error: string;
  };
  helper_open_settings: {
    args: Record<string, never>;
    result: null;
    error: string;
  };
  helper_status: {
    args: Record<string, never>;
    result: HelperStatus;
    error: string;
  };
  helper_uninstall: {
    args: Record<string, never>;
    result: HelperStatus;
    error: string;
  };
  identities_list: {
    args: Record<string, never>;
    result: IdentitiesInfo;
    error: string;
  };
  identity_add: {
    args: { provider: string };
    result: null;
    error: string;
  };
  identity_remove: {
    args: { id: string };
    result: null;
    error: string;
  };
  language_get: {
    args: Record<string, never>;
    result: LanguageInfo;
    error: string;
  };
  language_set: {
    args: { choice: string };
    result: LanguageInfo;
    error: string;
  };
  macos_major: {
    args: Record<string, never>;
    result: number;
    error: string;
  };
  open_at_login_get: {
    args: Record<string, never>;
    result: OpenAtLogin;
    error: string;
  };
  open_at_login_set: {
    args: { on: boolean };
    result: OpenAtLogin;
    error: string;
  };
  open_settings_page: {
    args: { page: string };
    result: null;
    error: string;
  };
  open_url: {
    args: { url: string };
    result: null;
    error: string;
  };
  permissions_get: {
    args: Record<string, never>;
    result: [PermissionGroup, PermissionMode][];
    error: string;
  };
  permissions_set: {
    args: { group: 'printer' | 'network' | 'power' | 'cleanup' | 'apps' | 'devices' | 'system' | 'settings'; mode: 'auto' | 'ask' | 'never' };
    result: null;
    error: string;
  };
  quick_hide: {
    args: Record<string, never>;
    result: null;
    error: string;
  };
  quick_resize: {
    args: { height: number };
    result: null;
    error: string;
  };
  quick_submit: {
    args: { text: string };
    result: null;
    error: string;
  };
  scan_last: {
    args: Record<string, never>;
    result: LastScan | null;
    error: string;
  };
  scan_run: {
    args: Record<string, never>;
    result: LastScan;
    error: FunctionOutcome;
  };
  send_message: {
    args: { text: string; attachments?: Attachment[] | null };
    result: null;
    error: string;
  };
  settings_app_name: {
    args: Record<string, never>;
    result: string;
    error: string;
  };
  snapshot: {
    args: Record<string, never>;
    result: Snapshot;
    error: string;
  };
  start_problem: {
    args: { text: string; source?: 'bar' | 'chip' | 'scan' | 'quick_bar'; attachments?: Attachment[] | null };
    result: string;
    error: string;
  };
  start_rescue: {
    args: Record<string, never>;
    result: string;
    error: string;
  };
  stop_turn: {
    args: Record<string, never>;
    result: null;
    error: string;
  };
  ui_ready: {
    args: Record<string, never>;
    result: null;
    error: string;
  };
  ui_status: {
    args: Record<string, never>;
    result: UiStatus;
    error: string;
  };
  undo_available: {
    args: { undoId: number };
    result: boolean;
    error: string;
  };
  undo_change: {
    args: { undoId: number };
    result: FunctionOutcome;
    error: string;
  };
  update_check: {
    args: Record<string, never>;
    result: UpdateInfo | null;
    error: string;
  };
  update_install: {
    args: Record<string, never>;
    result: null;
    error: string;
  };
  user_event: {
    args: { event: 'undo' | 'undo_failed' | 'opened_settings' | 'steps_done'; callId?: string | null };
    result: null;
    error: string;
  };
  watch_put_off: {
    args: { card: string };
    result: WatchStatus;
    error: string;
  };
  watch_set: {
    args: { on: boolean };
    result: WatchStatus;
    error: string;
  };
  watch_status: {
    args: Record<string, never>;
    result: WatchStatus;
    error: string;
  };
}

// Every event the program sends to its windows, with its payload.
export interface Events {
  core: CoreEvent;
  language: LanguageInfo;
  quick_problem: string;
  quick_shown: null;
  scan: LastScan;
  sign_in: SignInOutcome;
  watch: WatchStatus;
}
