// The stand-in program most tests start from: one user signed in and online, speaking English,
// with a fresh scan that found nothing; `more` answers the rest (and wins over these).
import { FakeProgram, type Answer } from './fakeProgram.ts';

export function signedInProgram(more: Record<string, Answer> = {}): FakeProgram {
  let choice = 'auto';
  const language = () => ({ choice, system: ['en-GB'], language: choice === 'auto' ? 'en' : choice });
  const fake: FakeProgram = new FakeProgram({
    language_get: language,
    language_set: async (args) => {
      choice = String(args.choice);
      await fake.emit('language', language());
      return language();
    },
    auth_state: () => ({ state: 'signed_in', email: 'ana@example.com', device_id: 'd_1' }),
    snapshot: () => ({ connection: { state: 'online' } }),
    scan_last: () => ({ at: Date.now(), result: { attention: [] } }),
    ui_ready: () => null,
    update_check: () => null,
    settings_app_name: () => 'Settings',
    macos_major: () => 13,
    auth_providers: () => ['google', 'microsoft'],
    ...more,
  });
  return fake;
}
