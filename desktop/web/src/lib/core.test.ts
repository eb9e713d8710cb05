import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import index from '../../command-index.json';
import { installBridge, rejectWith } from '../test/bridge';
import * as core from './core';

// Exports of the module that are not bindings of a command or an event.
const HELPERS = new Set([
  'invoke',
  'listen',
  'startDragging',
  'toggleMaximize',
  'subscribe',
  'useSubscription',
  'errorText',
  'inShell',
  'SYSTEM_SETTINGS',
]);

// Every binding with arguments of the right kinds; optional arguments are given, so the
// argument object carries every key the program reads.
const BINDINGS: [string, unknown[]][] = [
  ['snapshot', []],
  ['connect', []],
  ['startProblem', ['printer is stuck', 'bar', [{ kind: 'error_text', text: 'E42' }]]],
  ['startRescue', []],
  ['sendMessage', ['it is blinking', []]],
  ['decideCall', ['c_1', true, false]],
  ['answerCall', ['c_1', { choice: 'yes' }]],
  ['endProblem', ['user_closed']],
  ['stopTurn', []],
  ['userEvent', ['undo', 'c_1']],
  ['undoChange', [7]],
  ['openSettingsPage', ['network']],
  ['controlAskPermission', ['screen']],
  ['controlDecline', []],
  ['conversationOpen', ['k_1']],
  ['conversationsList', []],
  ['captureWindow', []],
  ['scanLast', []],
  ['scanRun', []],
  ['watchStatus', []],
  ['watchSet', [true]],
  ['watchPutOff', ['disk_full']],
  ['authState', []],
  ['authRequestCode', ['ana@example.com']],
  ['authVerifyCode', ['ana@example.com', '123456']],
  ['authProviders', []],
  ['authOauthStart', ['google']],
  ['authOauthCancel', []],
  ['authOauthReopen', []],
  ['authOauthContinue', [{ email: 'ana@example.com', emailCode: '123456' }]],
  ['authSignOut', []],
  ['authDeleteAccount', []],
  ['identitiesList', []],
  ['identityAdd', ['apple']],
  ['identityRemove', ['0b5e3f9a-1c2d-4e5f-8a9b-0c1d2e3f4a5b']],
  ['permissionsGet', []],
  ['permissionsSet', ['printer', 'auto']],
  ['openAtLoginGet', []],
  ['openAtLoginSet', [false]],
  ['languageGet', []],
  ['languageSet', ['de']],
  ['activityList', []],
  ['settingsAppName', []],
  ['macosMajor', []],
  ['updateCheck', []],
  ['updateInstall', []],
  ['uiStatus', []],
  ['uiReady', []],
  ['catalogStatus', []],
  ['helperStatus', []],
  ['helperInstall', []],
  ['helperUninstall', []],
  ['helperOpenSettings', []],
  ['quickSubmit', ['wifi keeps dropping']],
  ['quickHide', []],
  ['quickResize', [120]],
  ['disconnect', []],
  ['undoAvailable', [7]],
  ['conversationDelete', ['k_1']],
  ['openUrl', ['https://mendly.example']],
];

const LISTENERS = ['onEvent', 'onScan', 'onWatch', 'onSignIn', 'onLanguage', 'onQuickShown', 'onQuickProblem'];

type AnyBinding = (...args: unknown[]) => Promise<unknown>;
const binding = (name: string) => (core as unknown as Record<string, AnyBinding>)[name] as AnyBinding;
const camel = (name: string) => name.replace(/_([a-z])/g, (_, letter: string) => letter.toUpperCase());

afterEach(() => {
  delete window.__MENDLY_BRIDGE__;
});

describe('the bindings against the program’s command index', () => {
  it('has a binding for every command but app_info and control_permissions, and no other', async () => {
    const bridge = installBridge();
    for (const [name, args] of BINDINGS) {
      await binding(name)(...args);
    }
    const called = bridge.calls.map((call) => call.cmd).sort();
    const expected = Object.keys(index.commands)
      .filter((name) => name !== 'app_info' && name !== 'control_permissions')
      .sort();
    expect(called).toEqual(expected);
    // Each binding is named after its command in lower camel case.
    expect(bridge.calls.map((call) => camel(call.cmd))).toEqual(BINDINGS.map(([name]) => name));
  });

  it('sends each command exactly the argument keys the program reads, with known values', async () => {
    const bridge = installBridge();
    for (const [name, args] of BINDINGS) {
      await binding(name)(...args);
    }
    const commands = index.commands as Record<string, { args: { key: string; values?: string[] }[] }>;
    for (const call of bridge.calls) {
      const declared = commands[call.cmd]?.args ?? [];
      expect(Object.keys(call.args).sort(), call.cmd).toEqual(declared.map((arg) => arg.key).sort());
      for (const arg of declared) {
        if (arg.values !== undefined) {
          expect(arg.values, `${call.cmd}.${arg.key}`).toContain(call.args[arg.key]);
        }
      }
    }
  });

  it('covers every binding the module exports', () => {
    const exported = Object.entries(core)
      .filter(([name, value]) => typeof value === 'function' && !HELPERS.has(name))
      .map(([name]) => name)
      .sort();
    expect(exported).toEqual([...BINDINGS.map(([name]) => name), ...LISTENERS].sort());
  });

  it('listens to every event of the program through its on* binding', async () => {
    const bridge = installBridge();
    for (const name of LISTENERS) {
      await binding(name)(() => {});
    }
    expect([...bridge.listened].sort()).toEqual(Object.keys(index.events).sort());
    expect(bridge.listened[LISTENERS.indexOf('onEvent')]).toBe('core');
  });
});

describe('argument objects', () => {
  it.each([
    ['without a call id', [], { event: 'undo' }],
    ['with a call id', ['c_9'], { event: 'undo', callId: 'c_9' }],
  ])('userEvent %s', async (_, extra, sent) => {
    const bridge = installBridge();
    await core.userEvent('undo', ...(extra as [string?]));
    expect(bridge.calls[0]?.args).toStrictEqual(sent);
    expect(Object.hasOwn(bridge.calls[0]?.args ?? {}, 'callId')).toBe(extra.length > 0);
  });

  it.each([
    ['an address only', { email: 'ana@example.com' }],
    ['a code only', { emailCode: '123456' }],
    ['nothing', {}],
  ])('authOauthContinue sends the follow-up as it is: %s', async (_, followUp) => {
    const bridge = installBridge();
    await core.authOauthContinue(followUp);
    expect(bridge.calls[0]?.args).toStrictEqual(followUp);
  });

  it('asks for 100 activity rows unless told', async () => {
    const bridge = installBridge();
    await core.activityList();
    await core.activityList(5);
    expect(bridge.calls.map((call) => call.args)).toEqual([{ limit: 100 }, { limit: 5 }]);
  });
});

describe('answers and failures', () => {
  it.each([
    ['settingsAppName', 'System Settings'],
    ['macosMajor', null],
    ['conversationsList', []],
  ])('%s falls back when the program lacks the command', async (name, fallback) => {
    installBridge((cmd) => rejectWith(`Command ${cmd} not found`));
    await expect(binding(name)()).resolves.toEqual(fallback);
  });

  it('passes other rejections on with the program’s value unchanged', async () => {
    const outcome = { status: 'error', code: 'not_implemented', message: 'No scan here.' };
    installBridge((cmd) => rejectWith(cmd === 'scan_run' ? outcome : 'That way to sign in is unknown.'));
    await expect(core.scanRun()).rejects.toEqual(outcome);
    await expect(core.identityRemove('x')).rejects.toBe('That way to sign in is unknown.');
  });

  it('rejects every call when there is no bridge on the page', async () => {
    await expect(core.snapshot()).rejects.toThrow();
    await expect(core.onEvent(() => {})).rejects.toThrow();
  });

  it('logs nothing of what the calls carry', async () => {
    const spies = (['log', 'info', 'warn', 'error', 'debug'] as const).map((level) =>
      vi.spyOn(console, level).mockImplementation(() => {}),
    );
    installBridge((cmd) => (cmd === 'auth_verify_code' ? rejectWith('code_invalid') : { ok: true }));
    await core.authRequestCode('ana@example.com');
    await expect(core.authVerifyCode('ana@example.com', '123456')).rejects.toBe('code_invalid');
    for (const spy of spies) {
      expect(spy).not.toHaveBeenCalled();
    }
  });

  it.each([
    ['a sentence', 'The update did not install.', 'The update did not install.'],
    ['an Error', new Error('socket closed'), 'socket closed'],
    ['a number', 5, '5'],
  ])('errorText of %s', (_, value, text) => {
    expect(core.errorText(value)).toBe(text);
  });
});

// A registration whose stop function arrives when the test says so.
function deferredRegistration() {
  let arrive: (stop: () => void) => void = () => {};
  let fail: (error: Error) => void = () => {};
  const register = vi.fn(
    () =>
      new Promise<() => void>((resolve, reject) => {
        arrive = resolve;
        fail = reject;
      }),
  );
  return { register, arrive: (stop: () => void) => arrive(stop), fail: (error: Error) => fail(error) };
}

describe('the subscription rule', () => {
  it('calls a stop function that arrives after the caller has gone, at once', async () => {
    const registration = deferredRegistration();
    const unlisten = vi.fn();
    const stop = core.subscribe(registration.register);
    stop();
    registration.arrive(unlisten);
    await Promise.resolve();
    await Promise.resolve();
    expect(unlisten).toHaveBeenCalledOnce();
  });

  it('keeps a stop function that arrives in time until the caller goes', async () => {
    const registration = deferredRegistration();
    const unlisten = vi.fn();
    const stop = core.subscribe(registration.register);
    registration.arrive(unlisten);
    await Promise.resolve();
    await Promise.resolve();
    expect(unlisten).not.toHaveBeenCalled();
    stop();
    stop();
    expect(unlisten).toHaveBeenCalledOnce();
  });

  it('ignores a failed registration', async () => {
    const registration = deferredRegistration();
    const stop = core.subscribe(registration.register);
    registration.fail(new Error('no such event'));
    await Promise.resolve();
    expect(() => stop()).not.toThrow();
  });

  it('releases the listener of a screen closed before its registration completed', async () => {
    const registration = deferredRegistration();
    const unlisten = vi.fn();
    const { unmount } = renderHook(() => core.useSubscription(registration.register, () => {}, true));
    expect(registration.register).toHaveBeenCalledOnce();
    unmount();
    await act(async () => {
      registration.arrive(unlisten);
      await Promise.resolve();
    });
    expect(unlisten).toHaveBeenCalledOnce();
  });

  it('hands each payload to the handler of the latest render', async () => {
    const bridge = installBridge();
    const seen: string[] = [];
    const { rerender, unmount } = renderHook(
      ({ tag }) => core.useSubscription(core.onQuickProblem, (text) => seen.push(`${tag}:${text}`), true),
      { initialProps: { tag: 'first' } },
    );
    await act(() => Promise.resolve());
    rerender({ tag: 'second' });
    act(() => bridge.emit('quick_problem', 'printer'));
    expect(seen).toEqual(['second:printer']);
    // One registration for the screen's life, released when it goes.
    expect(bridge.listened).toEqual(['quick_problem']);
    unmount();
    expect(bridge.listening('quick_problem')).toBe(0);
  });
});
