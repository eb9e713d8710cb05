// The built front end in both windows against the real program behind the browser shell
// (support/realProgram.ts): the bridge object called from the pages (page.evaluate), the shell's
// hooks playing the user, devservice playing the service (its scenarios chosen by the
// problem's words, as devservice does for a problem of a greeted connection).
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { Browser, BrowserContext } from 'playwright-core';
import { launch, newContext } from './support/browser.ts';
import { hear, heard, invoke, Program, waitForEvent, type Windows } from './support/realProgram.ts';
import { serve, type StaticServer } from './support/server.ts';
import { isObject, until } from './support/pages.ts';

interface Outcome {
  value?: unknown;
  error?: unknown;
}

describe('the program behind the browser shell', () => {
  let browser: Browser;
  let program: Program;
  let context: BrowserContext;
  let windows: Windows;

  before(async () => {
    browser = await launch();
    program = await Program.start();
    context = await newContext(browser, { viewport: { width: 760, height: 560 } });
    windows = await program.open(context);
  });

  after(async () => {
    await context?.close();
    await browser?.close();
    await program?.stop();
  });

  it('serves both windows with the bridge object, naming Windows', async () => {
    for (const page of [windows.main, windows.quick]) {
      const seen = await page.evaluate(() => ({
        bridge: Object.keys(window.__MENDLY_BRIDGE__ ?? {}).sort(),
        agent: navigator.userAgent,
        firstScript: document.scripts[0]?.getAttribute('src'),
      }));
      assert.deepEqual(seen.bridge, ['invoke', 'listen', 'startDragging', 'toggleMaximize']);
      assert.match(seen.agent, /Windows NT 10\.0/);
      assert.equal(seen.firstScript, '/__bridge.js');
    }
    // A command of the program answers from either page; a name nobody takes is refused as such.
    for (const page of [windows.main, windows.quick]) {
      const status = (await invoke(page, 'ui_status')) as Outcome;
      assert.ok(isObject(status.value), JSON.stringify(status));
    }
    assert.deepEqual(await invoke(windows.main, 'no_such_command'), { error: 'Command no_such_command not found' });
    // The drag region is the shell's; the permission set decides on it before anything runs.
    assert.deepEqual(await invoke(windows.main, 'plugin:window|start_dragging'), { value: null });
  });

  it('plays the user: the shortcut shows the quick bar, leaving it hides it, the tray opens the main window', async () => {
    await hear(windows.quick, 'quick_shown');
    await program.hook(context, 'shortcut', { shortcut: 'Alt+Space' });
    let states = (await program.hook(context, 'windows')) as Record<string, Record<string, unknown>>;
    assert.equal(states.quick?.visible, true);
    assert.equal(states.quick?.focused, true);
    await program.hook(context, 'blur', { window: 'quick' });
    states = (await program.hook(context, 'windows')) as Record<string, Record<string, unknown>>;
    assert.equal(states.quick?.visible, false);
    await program.hook(context, 'tray', { item: 'open' });
    states = (await program.hook(context, 'windows')) as Record<string, Record<string, unknown>>;
    assert.equal(states.main?.visible, true);
  });

  it('sends quick_shown to the quick bar only, each time the shortcut shows it', async () => {
    await hear(windows.main, 'quick_shown');
    await hear(windows.quick, 'quick_shown');
    await program.hook(context, 'shortcut', { shortcut: 'Alt+Space' });
    assert.equal(await waitForEvent(windows.quick, 'quick_shown'), null);
    assert.deepEqual(await heard(windows.main, 'quick_shown'), []);
  });

  it('tells its version, and signs in by e-mail code, then connects and comes online', async () => {
    const info = (await invoke(windows.main, 'app_info')) as Outcome;
    assert.ok(isObject(info.value), JSON.stringify(info));
    assert.equal(info.value.version, '0.4.4');

    await hear(windows.main, 'core');
    const email = 'ana@example.com';
    assert.deepEqual(await invoke(windows.main, 'auth_request_code', { email }), { value: null });
    const sent = (await program.service_hook(`/email-code?email=${encodeURIComponent(email)}`)) as { code: string };
    const verified = (await invoke(windows.main, 'auth_verify_code', { email, code: sent.code })) as Outcome;
    assert.ok(isObject(verified.value), JSON.stringify(verified));
    const connectionState = (state: string) => (payload: unknown) =>
      isObject(payload) && payload.kind === 'connection' && JSON.stringify(payload).includes(`"${state}"`);
    await waitForEvent(windows.main, 'core', connectionState('connecting'));
    await waitForEvent(windows.main, 'core', connectionState('online'));
  });

  it('runs fixture_weak_wifi through start_problem and a declined decide_call, and stops a turn', async () => {
    await hear(windows.main, 'core');
    const entry = (...words: string[]) => (payload: unknown) => {
      if (!isObject(payload) || payload.kind !== 'entry') return false;
      const text = JSON.stringify(payload);
      return words.every((word) => text.includes(word));
    };

    // The fixture catalog's weak Wi-Fi, chosen through devservice's hook; it starts at the
    // program's next hello.
    const hellos = async () => ((await program.service_hook('/ws/status')) as { hellos: number; name: string | null });
    const before = (await hellos()).hellos;
    await program.service_hook('/ws/scenario', { name: 'fixture_weak_wifi' });
    await program.service_hook('/ws/drop', {});
    await until('the hello for fixture_weak_wifi', async () => {
      const now = await hellos();
      return now.hellos > before && now.name === 'fixture_weak_wifi' ? true : undefined;
    });
    const started = (await invoke(windows.main, 'start_problem', {
      text: 'My Wi-Fi is slow',
      source: 'bar',
      attachments: [],
    })) as Outcome;
    assert.equal(typeof started.value, 'string', JSON.stringify(started));
    await waitForEvent(windows.main, 'core', entry('"c3"', '"awaiting_approval"'), 90_000);
    assert.deepEqual(await invoke(windows.main, 'decide_call', { callId: 'c3', approved: false, alwaysAllow: false }), {
      value: null,
    });
    await program.scenarioPassed('fixture_weak_wifi');

    await invoke(windows.main, 'start_problem', { text: 'It stops now and then', source: 'bar', attachments: [] });
    await waitForEvent(windows.main, 'core', entry('"c1"', '"awaiting_approval"'), 60_000);
    assert.deepEqual(await invoke(windows.main, 'decide_call', { callId: 'c1', approved: true, alwaysAllow: false }), {
      value: null,
    });
    await waitForEvent(windows.main, 'core', entry('"c1"', '"running"'), 60_000);
    await waitForEvent(windows.main, 'core', entry('this takes a moment'), 60_000);
    assert.deepEqual(await invoke(windows.main, 'stop_turn'), { value: null });
    await program.scenarioPassed('stop_during_action');
  });

  it('sets the language from main for both pages, and hands the quick bar’s text to main', async () => {
    await hear(windows.main, 'language', 'quick_problem');
    await hear(windows.quick, 'language', 'quick_problem');
    const set = (await invoke(windows.main, 'language_set', { choice: 'de' })) as Outcome;
    assert.ok(isObject(set.value), JSON.stringify(set));
    for (const page of [windows.main, windows.quick]) {
      await waitForEvent(page, 'language', (payload) => isObject(payload) && payload.choice === 'de');
    }
    await invoke(windows.main, 'language_set', { choice: 'auto' });

    assert.deepEqual(await invoke(windows.quick, 'quick_submit', { text: 'The printer is stuck' }), { value: null });
    assert.equal(await waitForEvent(windows.main, 'quick_problem'), 'The printer is stuck');
    assert.deepEqual(await heard(windows.quick, 'quick_problem'), []);
  });

  describe('who may reach it', () => {
    let elsewhere: StaticServer;

    before(async () => {
      elsewhere = await serve(new URL('./fixture', import.meta.url).pathname);
    });

    after(async () => {
      await elsewhere?.close();
    });

    it('refuses a wrong token and a browser without the cookie', async () => {
      const stranger = await newContext(browser);
      try {
        const page = await stranger.newPage();
        const wrong = await page.goto(`${program.origin}/__open?token=${'0'.repeat(64)}`);
        assert.equal(wrong?.status(), 403);
        const plain = await page.goto(`${program.origin}/index.html`);
        assert.equal(plain?.status(), 403);
        assert.equal(await page.evaluate(() => window.__MENDLY_BRIDGE__ === undefined), true);
      } finally {
        await stranger.close();
      }
    });

    it('refuses the bridge and the hooks to a page of another loopback port, cookie or not', async () => {
      // The same context holds the program's cookie: the two ports are one site to SameSite.
      const page = await context.newPage();
      try {
        await page.goto(`${elsewhere.origin}/intruder.html`);
        await program.hook(context, 'blur', { window: 'quick' });
        const before = (await program.hook(context, 'windows')) as Record<string, Record<string, unknown>>;
        const tried = await page.evaluate(async (target) => {
          const bridge = await new Promise<string>((done) => {
            const socket = new WebSocket(`ws://${new URL(target).host}/__bridge?label=main`);
            socket.onopen = () => done('open');
            socket.onerror = () => done('refused');
          });
          let hook: string;
          try {
            const response = await fetch(`${target}/__shell/shortcut`, {
              method: 'POST',
              mode: 'no-cors',
              credentials: 'include',
              headers: { 'content-type': 'text/plain' },
              body: JSON.stringify({ shortcut: 'Alt+Space' }),
            });
            hook = response.type;
          } catch {
            hook = 'refused';
          }
          return { bridge, hook };
        }, program.origin);
        assert.equal(tried.bridge, 'refused');
        const afterwards = (await program.hook(context, 'windows')) as Record<string, Record<string, unknown>>;
        assert.deepEqual(afterwards, before);
      } finally {
        await page.close();
      }
    });
  });
});
