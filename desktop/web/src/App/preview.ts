// Outside the program (a plain browser, to look at the screens) the shell starts signed in with
// a preview account and an online session; nothing is asked of a program.
import { EMPTY_AGENT, type AgentState } from '../lib/agent';
import type { AuthState } from '../lib/records';

export const PREVIEW_AUTH: AuthState = { state: 'signed_in', email: 'preview@mendly.example', device_id: 'preview' };

export const PREVIEW_AGENT: AgentState = {
  ...EMPTY_AGENT,
  connection: { state: 'online' },
  session: { email: 'preview@mendly.example', server_version: 'preview', can_stop: true },
};
