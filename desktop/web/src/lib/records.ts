// The records that the program's commands answer and its events carry, as the program writes them.
// Field names are the program's own (snake_case); a field marked optional may be missing, and a
// field typed `| null` is written as null when it has no value.

export type Json = null | boolean | number | string | Json[] | JsonObject;
export interface JsonObject {
  [key: string]: Json;
}

// Value sets the front end sends.
export const PROBLEM_SOURCES = ['bar', 'chip', 'scan', 'quick_bar'] as const;
export type ProblemSource = (typeof PROBLEM_SOURCES)[number];
export const END_REASONS = ['user_closed', 'new_problem', 'app_quit'] as const;
export type EndReason = (typeof END_REASONS)[number];
export const USER_EVENT_KINDS = ['undo', 'undo_failed', 'opened_settings', 'steps_done'] as const;
export type UserEventKind = (typeof USER_EVENT_KINDS)[number];
export const PROVIDERS = ['apple', 'google', 'microsoft'] as const;
export type Provider = (typeof PROVIDERS)[number];
export const PERMISSION_GROUPS = [
  'printer',
  'network',
  'power',
  'cleanup',
  'apps',
  'devices',
  'system',
  'settings',
] as const;
export type PermissionGroup = (typeof PERMISSION_GROUPS)[number];
export const PERMISSION_MODES = ['auto', 'ask', 'never'] as const;
export type PermissionMode = (typeof PERMISSION_MODES)[number];
export const CONTROL_PERMISSIONS = ['screen', 'accessibility'] as const;
export type ControlPermission = (typeof CONTROL_PERMISSIONS)[number];

// One attachment as the program reads it from `start_problem` and `send_message`.
export interface Attachment {
  kind: 'screenshot' | 'error_text';
  data_base64?: string;
  mime?: 'image/png' | 'image/jpeg';
  text?: string;
}

// The one result record of a function run, tagged by `status`.
export type FunctionOutcome =
  | { status: 'ok'; result: JsonObject; duration_ms: number }
  | { status: 'error'; code: string; message: string }
  | { status: 'denied' }
  | { status: 'timeout' };

// Language.
export interface LanguageInfo {
  choice: string;
  system: string[];
  language: string;
}

// Activity log and kept conversations.
export interface ActivityEntry {
  id: number;
  at: number;
  problem_id?: string | null;
  kind: 'check' | 'action' | 'undo' | 'note';
  function?: string | null;
  title: string;
  status: 'ok' | 'error' | 'denied' | 'timeout' | 'undone';
  detail?: Json;
  undo_id?: number | null;
}

export type ProblemStatus =
  | 'diagnosing'
  | 'waiting_for_user'
  | 'fixing'
  | 'verifying'
  | 'fixed'
  | 'not_fixed'
  | 'refused'
  | 'ended';

export interface ConversationSummary {
  id: string;
  title: string | null;
  started_at: number;
  updated_at: number;
  status: ProblemStatus;
  problems: number;
}

// Sign-in and account.
export type AuthState = { state: 'signed_out' } | { state: 'signed_in'; email: string; device_id: string };

export type VerifyResult =
  | { ok: true; email: string; device_id: string }
  | { ok: false; error: 'code_invalid' };

export type SignInOutcome =
  | { outcome: 'signed_in'; email: string; device_id: string }
  | { outcome: 'email_needed'; provider: Provider; email: string | null }
  | { outcome: 'code_invalid' }
  | { outcome: 'linked'; identity: string }
  | { outcome: 'cancelled' }
  | { outcome: 'timed_out' }
  | { outcome: 'failed'; code: string; message: string };

// What `auth_oauth_continue` sends after an `email_needed` outcome: the keys that are present.
export interface SignInFollowUp {
  email?: string | null;
  emailCode?: string | null;
}

export interface Identity {
  id: string;
  provider: Provider;
  email: string | null;
  private_relay: boolean;
}

export interface IdentitiesInfo {
  email: { address: string; codes_reach: boolean; private_relay: boolean };
  identities: Identity[];
}

// Connection.
export type TroubleKind =
  | 'unreachable'
  | 'refused'
  | 'timeout'
  | 'tls'
  | 'rejected'
  | 'dropped'
  | 'token'
  | 'crashed';

export interface Trouble {
  kind: TroubleKind;
  reason: string;
  detail?: string;
  attempts: number;
  next_try_in_ms?: number;
  next_try_at_ms?: number;
}

export type ConnectionState =
  | { state: 'offline'; trouble?: Trouble }
  | { state: 'signed_out' }
  | { state: 'connecting'; trouble?: Trouble }
  | { state: 'online' }
  | { state: 'blocked'; code: string; message: string };

// The session as the windows see it.
export interface SessionInfo {
  email: string;
  server_version: string;
  can_stop?: boolean;
}

export interface ProblemSummary {
  problem_id: string;
  status: ProblemStatus;
  title?: string;
  summary?: string;
  ended: boolean;
  local?: boolean;
  stopping?: boolean;
}

export interface ProblemView extends ProblemSummary {
  last_seq: number;
  entries: Entry[];
}

export interface ConversationView {
  id: string;
  title?: string;
  earlier: Entry[];
  problems: number;
  started_at: number;
}

export interface AttachmentNote {
  kind: 'screenshot' | 'error_text';
  bytes: number;
}

export type CallPhase =
  | 'awaiting_approval'
  | 'awaiting_answer'
  | 'approved'
  | 'running'
  | 'ok'
  | 'error'
  | 'denied'
  | 'blocked'
  | 'timeout'
  | 'stopped';

export interface CallEntry {
  kind: 'call';
  id: string;
  function: string;
  title: string;
  summary: string;
  function_kind: 'check' | 'action' | 'ui';
  risk: 'none' | 'low' | 'medium' | 'high';
  needs_admin: boolean;
  permission_group?: PermissionGroup;
  params: JsonObject;
  why?: string;
  undo?: { strategy: 'snapshot' | 'inverse' | 'holding-folder' | 'none'; note: string };
  phase: CallPhase;
  blocked_reason?: string;
  result?: JsonObject;
  error?: { code: string; message: string };
  undo_id?: number;
  duration_ms?: number;
}

export interface StopChange {
  call_id: string;
  title: string;
  undo_id?: number;
  text?: string;
}

export interface StopEntry {
  kind: 'stop';
  id: string;
  state: 'stopping' | 'stopped' | 'superseded';
  text: string;
  done: boolean;
  changes?: StopChange[];
}

export type ControlState =
  | 'permissions'
  | 'working'
  | 'done'
  | 'needs_user'
  | 'cannot'
  | 'took_over'
  | 'stopped'
  | 'failed';

export interface Permissions {
  screen: boolean;
  accessibility: boolean;
}

export interface ControlEntry {
  kind: 'control';
  id: string;
  state: ControlState;
  permissions?: Permissions;
  text: string;
  done: boolean;
}

export type Entry =
  | { kind: 'user'; id: string; text: string; attachments?: AttachmentNote[] }
  | { kind: 'assistant'; id: string; text: string; done: boolean }
  | CallEntry
  | StopEntry
  | ControlEntry;

export type CoreEvent =
  | { kind: 'connection'; connection: ConnectionState }
  | { kind: 'session'; session: SessionInfo }
  | { kind: 'problem'; problem: ProblemSummary }
  | { kind: 'entry'; problem_id: string; entry: Entry }
  | { kind: 'conversation'; conversation: ConversationView }
  | { kind: 'error'; code: string; message: string; problem_id?: string; fatal: boolean };

export interface Snapshot {
  connection: ConnectionState;
  session?: SessionInfo;
  problem?: ProblemView;
  conversation?: ConversationView;
}

// The health scan, as far as the screens read it; any block may be missing except `attention`.
export type ScanArea = 'battery' | 'disk' | 'memory' | 'network' | 'printer' | 'startup';

export interface HealthScan {
  attention: { area: ScanArea; severity: 'warn' | 'crit' }[];
  battery?: {
    present?: boolean;
    percent?: number;
    cycles?: number;
    max_capacity_percent?: number;
    condition?: string;
  };
  disk?: { free_gb?: number; total_gb?: number; health?: string };
  memory?: { total_gb?: number; pressure?: string; swap_used_gb?: number };
  network?: { online?: boolean; connection?: string; wifi_signal_dbm?: number | null };
  printer?: { count?: number; stuck_jobs?: number; paused?: number };
}

export interface LastScan {
  at: number;
  result: HealthScan;
}

export interface HelperStatus {
  state: 'not_registered' | 'enabled' | 'requires_approval' | 'not_found' | 'unsupported';
  reachable: boolean;
  detail?: string;
}

// Desktop shell, watch and updates.
export interface WatchStatus {
  on: boolean;
  busy: { app_id: string; name: string; minutes: number } | null;
  put_off: Record<string, number>;
}

export interface UpdateInfo {
  version: string;
  notes: string | null;
  date: string | null;
}

export interface UiStatus {
  active: string;
  pending: string | null;
}

export interface CatalogInUse {
  version: string;
  functions: number;
  signed_by: string;
  source: 'built-in' | 'downloaded' | 'none';
  pending: string | null;
  last: { state: 'downloaded' | 'refused' | 'failed'; version: string; reason?: string } | null;
}

export interface OpenAtLogin {
  on: boolean;
  available: boolean;
}

// A clipped picture of the screen.
export interface CapturedPicture {
  mime: string;
  bytes: number;
  data_base64: string;
}

// A permission group's mode, as `permissions_get` lists them.
export type PermissionPair = [PermissionGroup, PermissionMode];

// The catalog held by the program, and `app_info`'s answer (no screen asks for it).
export type CatalogStatus =
  | { state: 'not_loaded' }
  | { state: 'loaded'; version: string; functions: number; signed_by: string; source: string }
  | { state: 'rejected'; reason: string };

export interface AppInfo {
  name: string;
  version: string;
  platform: string;
  catalog: CatalogStatus;
  connection: ConnectionState;
}
