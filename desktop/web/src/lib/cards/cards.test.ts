import { afterEach, describe, expect, it, vi } from 'vitest';
import { setLanguage } from '../../i18n';
import { action, call, NO_ANSWER, stop, ui, user } from '../../test/calls';
import type { CallEntry, Entry, FunctionOutcome } from '../records';
import {
  AVAILABLE,
  approvalBody,
  approvalDecision,
  approvalNote,
  approvalPills,
  blockedText,
  callStep,
  finishingCall,
  functionTitle,
  newestUndoable,
  NO_UNDO_PROGRESS,
  questionOf,
  recordUndo,
  runUndo,
  settingsCard,
  settingsPageTitle,
  settingsPageTitles,
  stepGroupOf,
  stepsCardOf,
  stepSummary,
  stillRunning,
  stillRunningIds,
  stopChangeText,
  stoppingText,
  taskNote,
  undoStepOf,
  type UndoStep,
} from './index';

afterEach(() => setLanguage('en'));

describe('functionTitle', () => {
  it.each([
    ['a title of the table, whatever the fallback', 'network.speed_test', 'Speedtest', 'Internet speed test'],
    ['an id the table lacks', 'network.teleport', 'Teleport', 'Teleport'],
    ['a name of the table’s prototype', 'toString', 'To string', 'To string'],
    ['another one', '__proto__', 'Proto', 'Proto'],
    ['no id', null, 'Something', 'Something'],
  ])('%s', (_, id, fallback, title) => {
    expect(functionTitle(id, fallback)).toBe(title);
  });

  it('speaks the language in use', () => {
    setLanguage('de');
    expect(functionTitle('system.disk_repair', 'Repair the drive')).toBe('Laufwerk reparieren');
  });
});

describe('approvalPills', () => {
  it.each<[string, Pick<CallEntry, 'risk' | 'undo' | 'needs_admin'>, [string, string][]]>([
    [
      'a low-risk undoable admin call',
      { risk: 'low', undo: { strategy: 'snapshot', note: '' }, needs_admin: true },
      [['safe', 'Safe'], ['safe', 'Can be undone'], ['neutral', 'Needs admin rights']],
    ],
    ['no undo rule: the risk alone', { risk: 'none', needs_admin: false }, [['safe', 'Safe']]],
    ['no undo rule, admin rights', { risk: 'medium', needs_admin: true }, [['neutral', 'Medium risk'], ['neutral', 'Needs admin rights']]],
    [
      'a risky change that cannot be restored',
      { risk: 'high', undo: { strategy: 'none', note: '' }, needs_admin: false },
      [['warn', 'Risky'], ['warn', "Can't be restored"]],
    ],
    ['a holding folder can be undone', { risk: 'low', undo: { strategy: 'holding-folder', note: '' }, needs_admin: false }, [['safe', 'Safe'], ['safe', 'Can be undone']]],
  ])('%s', (_, fields, pills) => {
    expect(approvalPills(fields).map((pill) => [pill.tone, pill.label])).toEqual(pills);
  });
});

describe('approvalBody and blockedText', () => {
  it.each([
    ['the service’s reason', { why: 'Your disk is nearly full.', summary: 'Moves junk.' }, 'Your disk is nearly full.'],
    ['the summary without a reason', { summary: 'Moves junk.' }, 'Moves junk.'],
    ['the summary for an empty reason', { why: '', summary: 'Moves junk.' }, 'Moves junk.'],
  ])('%s', (_, fields, body) => {
    expect(approvalBody(fields)).toBe(body);
  });

  it.each(['policy', 'permission_never', undefined])('reads the same for the reason %j', (reason) => {
    expect(blockedText(reason)).toBe("This couldn't be done right now. Nothing changed.");
  });
});

describe('settingsPageTitle and settingsCard', () => {
  it('has a title for each of the 26 pages in every language', () => {
    const pages = Object.keys(settingsPageTitles());
    expect(pages).toHaveLength(26);
    for (const language of ['de', 'fr', 'es', 'it', 'pt'] as const) {
      setLanguage(language);
      expect(Object.keys(settingsPageTitles())).toEqual(pages);
    }
  });

  it.each<[string, number | null, string | undefined]>([
    ['login_items', 12, 'Open Users & Groups'],
    ['login_items', 13, 'Open Login Items'],
    ['login_items', 14, 'Open Login Items'],
    ['login_items', 15, 'Open Login Items & Extensions'],
    ['login_items', null, 'Open Login Items & Extensions'],
    ['control_center', 12, 'Open Dock & Menu Bar'],
    ['control_center', 13, 'Open Control Center'],
    ['control_center', 16, 'Open Menu Bar'],
    ['wifi', 12, 'Open Network'],
    ['wifi', 13, 'Open Wi-Fi'],
    ['printers', 11, 'Open Printers & Scanners'],
    ['teleporter', 13, undefined],
    ['hasOwnProperty', null, undefined],
  ])('settingsPageTitle(%j, %j)', (page, version, title) => {
    expect(settingsPageTitle(page, version)).toBe(title);
  });

  it.each<[string, string, number | null, [string, string, string]]>([
    ['login_items', 'Settings', 13, ['Settings', 'Open Login Items', 'Open Settings']],
    ['login_items', 'Settings', 12, ['Settings', 'Open Users & Groups', 'Open Settings']],
    ['login_items', 'Settings', 14, ['Settings', 'Open Login Items', 'Open Settings']],
    ['login_items', 'Settings', 15, ['Settings', 'Open Login Items & Extensions', 'Open Settings']],
    ['login_items', 'Settings', null, ['Settings', 'Open Login Items & Extensions', 'Open Settings']],
    ['a page the table lacks', 'Settings', 13, ['Settings', 'Open Settings', 'Open Settings']],
    ['printers', 'Settings', 13, ['Settings', 'Open Printers & Scanners', 'Open Settings']],
    // Up to version 12 storage opens in its own tool.
    ['storage', 'System Preferences', 12, ['Storage Management', 'Open Storage', 'Open Storage Management']],
    ['storage', 'System Settings', 13, ['System Settings', 'Open Storage', 'Open System Settings']],
    ['storage', 'System Settings', null, ['System Settings', 'Open Storage', 'Open System Settings']],
  ])('settingsCard(%j) with %j at %j', (page, name, version, [eyebrow, title, button]) => {
    expect(settingsCard(page, { name, macosMajor: version })).toEqual({ eyebrow, title, button });
  });

  it('names the settings app in the language in use', () => {
    setLanguage('fr');
    expect(settingsCard('printers', { name: 'Settings', macosMajor: 13 })).toEqual({
      eyebrow: 'Paramètres',
      title: 'Ouvrir Imprimantes et scanners',
      button: 'Ouvrir Paramètres',
    });
  });
});

const repair = (id: string, disk: string) =>
  action(id, { function: 'system.disk_repair', title: 'Repair the drive', params: { disk }, result: { result: 'still_running' } });
const verify = (id: string, disk: string, result: Record<string, string>, phase: CallEntry['phase'] = 'ok') =>
  call(id, { function: 'system.disk_verify', title: 'Disk error check', params: { disk }, result, phase });

describe('stillRunning and stillRunningIds', () => {
  const repairing = { result: 'still_running', reason: 'repairing' };
  it.each<[string, Entry[], string[]]>([
    ['a repair with nothing after it', [repair('r', 'C:')], ['r']],
    ['a repair still reported running by a check', [repair('r', 'C:'), verify('v', 'C:', repairing)], ['r']],
    ['a repair ended by a check of its disk', [repair('r', 'C:'), verify('v', 'C:', { result: 'ok' })], []],
    ['a check of another disk ends nothing', [repair('r', 'C:'), verify('v', 'D:', { result: 'ok' })], ['r']],
    ['a check that has not answered ends nothing', [repair('r', 'C:'), verify('v', 'C:', { result: 'ok' }, 'running')], ['r']],
    ['a check before the repair ends nothing', [verify('v', 'C:', { result: 'ok' }), repair('r', 'C:')], ['r']],
    [
      'a second repair after the check runs on',
      [repair('r1', 'C:'), verify('v', 'C:', { result: 'ok' }), repair('r2', 'C:')],
      ['r2'],
    ],
    [
      'any other action that answered still running stays so',
      [action('a', { result: { result: 'still_running' } }), verify('v', 'C:', { result: 'ok' })],
      ['a'],
    ],
    ['an action that finished', [action('a', { result: { result: 'done' } })], []],
    ['a check never runs in the background', [call('c', { result: { result: 'still_running' } })], []],
    ['an action that failed', [action('a', { phase: 'error', result: { result: 'still_running' } })], []],
  ])('%s', (_, entries, ids) => {
    expect([...stillRunningIds(entries)].sort()).toEqual(ids);
    for (const [at, entry] of entries.entries()) {
      if (entry.kind === 'call') {
        expect(stillRunning(entry, entries.slice(at + 1))).toBe(ids.includes(entry.id));
      }
    }
  });
});

describe('callStep', () => {
  const none = new Set<string>();
  it.each<[string, CallEntry, ReadonlySet<string>, [string, string, string | undefined]]>([
    ['ok', call('c'), none, ['Network status', 'ok', undefined]],
    ['running', call('c', { phase: 'running' }), none, ['Network status', 'running', undefined]],
    ['approved, starting', action('a', { phase: 'approved' }), none, ['Clean up junk', 'running', 'starting…']],
    ['error', call('c', { phase: 'error' }), none, ['Network status', 'crit', 'failed']],
    ['denied', call('c', { phase: 'denied' }), none, ['Network status', 'warn', 'declined']],
    ['timeout', call('c', { phase: 'timeout' }), none, ['Network status', 'warn', 'timed out']],
    ['stopped', call('c', { phase: 'stopped' }), none, ['Network status', 'stopped', 'stopped']],
    ['still running in the background', repair('r', 'C:'), new Set(['r']), ['Repair the drive', 'ongoing', 'still running']],
    ['a newer function keeps its own title', call('c', { function: 'network.teleport', title: 'Teleport' }), none, ['Teleport', 'ok', undefined]],
  ])('%s', (_, entry, ongoing, [label, state, value]) => {
    expect(callStep(entry, ongoing)).toEqual({ id: entry.id, label, state, ...(value === undefined ? {} : { value }) });
  });
});

describe('stepSummary', () => {
  const summary = (calls: CallEntry[], ongoing = new Set<string>()) => stepSummary(stepGroupOf(calls, ongoing));
  it.each<[string, CallEntry[], Set<string> | undefined, [string, string]]>([
    ['three checks', [call('a'), call('b'), call('c')], undefined, ['ok', 'Checked · 3 checks, all good']],
    ['one failed', [call('a'), call('b', { phase: 'error' }), call('c')], undefined, ['warn', 'Checked · 3 checks, 1 needs attention']],
    ['two flagged', [call('a', { phase: 'timeout' }), call('b', { phase: 'error' })], undefined, ['warn', 'Checked · 2 checks, 2 need attention']],
    ['one check', [call('a')], undefined, ['ok', 'Checked · 1 check, all good']],
    ['a check runs', [call('a'), call('b', { phase: 'running' })], undefined, ['running', 'Checking…']],
    ['a stopped check of two', [call('a'), call('b', { phase: 'stopped' })], undefined, ['stopped', 'Stopped · 1 of 2 checks done']],
    ['one stopped check', [call('a', { phase: 'stopped' })], undefined, ['stopped', 'Stopped · 0 of 1 check done']],
    ['a stopped fix', [action('a'), call('b', { phase: 'stopped' }), call('c')], undefined, ['stopped', 'Stopped · 2 of 3 steps done']],
    ['a stopped fix of one step', [action('a', { phase: 'stopped' })], undefined, ['stopped', 'Stopped · 0 of 1 step done']],
    ['a fix', [action('a'), call('b')], undefined, ['ok', 'Done · 2 steps done']],
    ['a fix of one step', [action('a')], undefined, ['ok', 'Done · 1 step done']],
    ['a fix whose action failed', [action('a', { phase: 'error' })], undefined, ['warn', 'Done · 1 step done']],
    // Running wins, and the repair makes the group a fix.
    [
      'a running check beside a repair still running',
      [repair('r', 'C:'), call('b', { phase: 'running' })],
      new Set(['r']),
      ['running', 'Fixing…'],
    ],
    ['a repair still running', [repair('r', 'C:'), call('b')], new Set(['r']), ['warn', 'Still running · Repair the drive']],
    ['two changes still running', [repair('r', 'C:'), repair('s', 'D:')], new Set(['r', 's']), ['warn', 'Still running · 2 steps']],
  ])('%s', (_, calls, ongoing, [icon, text]) => {
    expect(summary(calls, ongoing)).toEqual({ icon, text });
  });

  it('counts in the language in use', () => {
    setLanguage('fr');
    expect(summary([call('a'), call('b', { phase: 'stopped' })]).text).toBe('Arrêté · 1 vérification faite sur 2');
    expect(summary([call('a'), call('b')]).text).toBe('Vérifié · 2 vérifications, tout va bien');
  });
});

describe('approvalDecision and its note', () => {
  it.each<[string, Partial<CallEntry>, string | null]>([
    ['waiting', { phase: 'awaiting_approval' }, null],
    ['Not now', { phase: 'denied' }, 'Skipped. Nothing changed.'],
    ['stopped before it started', { phase: 'stopped' }, 'Stopped. Nothing changed.'],
    ['blocked', { phase: 'blocked', blocked_reason: 'policy' }, 'Not done.'],
    ['closed without an answer', { phase: 'timeout', error: NO_ANSWER }, 'No answer in time. Nothing changed.'],
    ['a run that timed out', { phase: 'timeout', error: { code: 'timeout', message: 'Too slow.' } }, 'Approved'],
    ['approved', { phase: 'approved' }, 'Approved'],
    ['running', { phase: 'running' }, 'Approved'],
    ['went through', { phase: 'ok' }, 'Approved'],
    ['failed', { phase: 'error' }, 'Approved'],
  ])('%s', (_, fields, note) => {
    const decision = approvalDecision(action('a', fields));
    expect(decision === null ? null : approvalNote(decision)).toBe(note);
  });
});

describe('questionOf', () => {
  const ask = (fields: Partial<CallEntry>) => ui('q', 'ui.ask_choice', fields);
  const choices = [{ id: 'home', label: 'At home' }, { id: 'work', label: 'At work' }];
  it.each<[string, Partial<CallEntry>, object]>([
    ['waiting', { params: { question: 'Where?', choices } }, { question: 'Where?', choices, chosen: null, closed: false, note: null }],
    [
      'answered',
      { params: { question: 'Where?', choices }, phase: 'ok', result: { choice: 'work' } },
      { question: 'Where?', choices, chosen: 'work', closed: true, note: null },
    ],
    [
      'closed by the service',
      { params: { question: 'Where?', choices }, phase: 'timeout', error: NO_ANSWER },
      { question: 'Where?', choices, chosen: null, closed: true, note: 'No answer in time' },
    ],
    // Left open: neither answered nor closed.
    ['ended otherwise', { params: { question: 'Where?', choices }, phase: 'ok', result: {} }, { question: 'Where?', choices, chosen: null, closed: false, note: null }],
    [
      'odd parameters',
      { params: { question: 42, choices: [{ id: 1, label: 'One' }, 'two', { id: 'x' }, null, [1, 2]] } },
      { question: 'Ask a question', choices: [{ id: '1', label: 'One' }], chosen: null, closed: false, note: null },
    ],
    ['choices that are not a list', { params: { choices: { id: 'a', label: 'A' } } }, { question: 'Ask a question', choices: [], chosen: null, closed: false, note: null }],
  ])('%s', (_, fields, words) => {
    expect(questionOf(ask(fields))).toEqual(words);
  });
});

describe('stepsCardOf and taskNote', () => {
  it.each<[string, Partial<CallEntry>, object]>([
    ['title and steps', { params: { title: 'Restart the router', steps: ['Unplug it', 'Wait 10 s', 3] } }, { title: 'Restart the router', steps: ['Unplug it', 'Wait 10 s', '3'] }],
    ['no title, no list', { params: { title: ['x'], steps: 'Unplug it' } }, { title: 'Show steps to do by hand', steps: [] }],
  ])('%s', (_, fields, words) => {
    expect(stepsCardOf(ui('s', 'ui.show_steps', fields))).toEqual(words);
  });

  it.each<[string, Partial<CallEntry>, string | null]>([
    ['waiting', { phase: 'awaiting_answer' }, null],
    ['done', { phase: 'ok', result: { done: true } }, 'Done'],
    ['skipped', { phase: 'ok', result: { done: false } }, 'Skipped'],
    ['ended without a result', { phase: 'ok' }, 'Skipped'],
    ['a truthy word is not true', { phase: 'ok', result: { done: 'yes' } }, 'Skipped'],
    ['closed without an answer', { phase: 'timeout', error: NO_ANSWER }, 'No answer in time'],
  ])('%s', (_, fields, note) => {
    expect(taskNote(ui('s', 'ui.show_steps', fields), 'done', 'Done')).toBe(note);
  });
});

describe('stopChangeText and stoppingText', () => {
  const drive = repair('r', 'C:');
  it.each<[string, string, CallEntry | undefined, boolean, string]>([
    ['finished', 'Clean up junk', action('a'), false, '“Clean up junk” finished before Mendly stopped.'],
    ['no call found', 'Clean up junk', undefined, false, '“Clean up junk” finished before Mendly stopped.'],
    ['running on', 'Clean up junk', action('a'), true, '“Clean up junk” is still running.'],
    [
      'a repair running on',
      'Repair the drive',
      drive,
      true,
      "“Repair the drive” is still running. Keep the drive plugged in until Mendly says it's done. Type below to ask how it's going.",
    ],
  ])('%s', (_, title, entry, runsOn, text) => {
    expect(stopChangeText(title, entry, runsOn)).toBe(text);
  });

  it.each<[string, CallEntry | undefined, string]>([
    ['nothing finishing', undefined, 'Stopping after this step…'],
    ['a cleanup finishing', action('a', { phase: 'running' }), 'Stopping after this step…'],
    ['a repair finishing', { ...drive, phase: 'running' }, 'Stopping after this step… Keep the drive plugged in.'],
  ])('%s', (_, finishing, text) => {
    expect(stoppingText(finishing)).toBe(text);
  });

  it('finds the last running action and the newest undoable change', () => {
    const entries: Entry[] = [
      action('a1', { phase: 'ok', undo_id: 1 }),
      action('a2', { phase: 'running' }),
      call('c', { phase: 'running' }),
      action('a3', { phase: 'ok', undo_id: 3 }),
      action('a4', { phase: 'error', undo_id: 4 }),
      stop('s'),
      user('u_2'),
    ];
    expect(finishingCall(entries)?.id).toBe('a2');
    expect(newestUndoable(entries)?.id).toBe('a3');
    expect(newestUndoable([action('a', { phase: 'ok' })])).toBeUndefined();
  });
});

describe('undo progress', () => {
  it('keeps one problem’s steps and starts afresh for another', () => {
    let progress = recordUndo(NO_UNDO_PROGRESS, 'p_1', 1, { state: 'undone' });
    progress = recordUndo(progress, 'p_1', 2, { state: 'available', error: 'No.' });
    expect(undoStepOf(progress, 'p_1', 1)).toEqual({ state: 'undone' });
    expect(undoStepOf(progress, 'p_1', 2)).toEqual({ state: 'available', error: 'No.' });
    expect(undoStepOf(progress, 'p_1', 3)).toBe(AVAILABLE);
    // Another problem is current: nothing found.
    expect(undoStepOf(progress, 'p_2', 1)).toBe(AVAILABLE);
    progress = recordUndo(progress, 'p_2', 7, { state: 'undoing' });
    expect(undoStepOf(progress, 'p_1', 1)).toBe(AVAILABLE);
    expect([...progress.byId.keys()]).toEqual([7]);
  });

  it.each<[string, () => Promise<FunctionOutcome>, UndoStep, string | null]>([
    ['ok', () => Promise.resolve({ status: 'ok', result: {}, duration_ms: 3 }), { state: 'undone' }, 'undo'],
    ['error', () => Promise.resolve({ status: 'error', code: 'gone', message: 'The files are gone.' }), { state: 'available', error: 'The files are gone.' }, 'undo_failed'],
    ['denied', () => Promise.resolve({ status: 'denied' }), { state: 'available', error: 'The change could not be undone.' }, 'undo_failed'],
    ['timeout', () => Promise.resolve({ status: 'timeout' }), { state: 'available', error: 'The change could not be undone.' }, 'undo_failed'],
    // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- the program rejects with its text
    ['a rejected command', () => Promise.reject('No change with that id.'), { state: 'available', error: 'No change with that id.' }, null],
  ])('runUndo answered %s', async (_, answer, last, event) => {
    const steps: UndoStep[] = [];
    const commands = { undo: vi.fn(answer), event: vi.fn(() => Promise.resolve(null)) };
    await runUndo(4, 'c_9', commands, (step) => steps.push(step));
    expect(commands.undo).toHaveBeenCalledWith(4);
    expect(steps).toEqual([{ state: 'undoing' }, last]);
    expect(commands.event.mock.calls).toEqual(event === null ? [] : [[event, 'c_9']]);
  });
});
