// The real program behind the browser shell, for the flows: mendly-devservice on a free port,
// and mendly-desktop --shell=browser on a simulated PC (the tiny one unless a test asks for the
// laptop) in a temporary sim root, with devservice's fixture catalog, signed with the build's
// development key, installed as a downloaded catalog (unless the test keeps the built-in one),
// and the stored server_url pointing at devservice (written into the program's store before the
// start). Both are ended by their pids.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { cpSync, linkSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { WEB_ROOT } from './browser.ts';

const BUILD = resolve(WEB_ROOT, '../../build/dev');
const DESKTOP = process.env.MENDLY_DESKTOP_PROGRAM ?? join(BUILD, 'bin/mendly-desktop');
const DEVSERVICE = process.env.MENDLY_DEVSERVICE_PROGRAM ?? join(BUILD, 'bin/mendly-devservice');
const STORE_SETTING = process.env.MENDLY_STORE_SETTING_PROGRAM ?? join(BUILD, 'tools/mendly-store-setting');
const FIXTURE_CATALOG = process.env.MENDLY_SCENARIO_CATALOG_DIR ?? join(BUILD, 'bin/scenario-catalog');
const CATALOG_TOOL = process.env.MENDLY_CATALOG_TOOL_PROGRAM ?? join(BUILD, 'bin/mendly-catalog-tool');
const DEV_KEYS = process.env.MENDLY_DEV_KEYS_DIR ?? join(BUILD, 'catalog-keys');
const UPDATE_KEYS = process.env.MENDLY_UPDATE_KEYS_DIR ?? join(BUILD, 'update-keys');

// The simulated PCs a flow may run on, each with the program's roaming app-data folder there.
const PROFILES = {
  tiny: { file: 'tiny.json', appData: 'C/Users/tester/AppData/Roaming/app.mendly.desktop' },
  laptop: { file: 'laptop.json', appData: 'C/Users/ana/AppData/Roaming/app.mendly.desktop' },
} as const;
export type ProfileName = keyof typeof PROFILES;
// Where an installer puts Mendly on the PC, as scripts/run does.
const PROGRAM_FILES = 'C/Program Files/Mendly';

export interface StartOptions {
  // The simulated PC: the tiny one (ui_languages en-GB) unless given; the laptop's are pt-BR and
  // en-US.
  profile?: ProfileName;
  // The catalog the program uses: devservice's scenario catalog as a download (the start), or
  // the built-in one with the real tools (the health scan among them).
  catalog?: 'scenarios' | 'built-in';
  // Run the program from the PC's Program Files, its helper and built-in catalog beside it, so
  // that it can set the helper up through the PC's elevation prompt.
  installed?: boolean;
  // Puts files into the program's app-data folder before it starts.
  prepare?: ((appData: string) => void) | undefined;
  // devservice offers its signed catalog update (the built-in catalog with the scripted
  // problems' fix), as scripts/run starts it: --catalog-keys with the build's development key.
  catalogUpdate?: boolean;
}

// The build's desktop program, its helper and catalog under the PC's Program Files (programs as
// hard links: the same file system holds the build and the temporary folder); the installed
// program's path.
function install(simRoot: string): string {
  const folder = join(simRoot, PROGRAM_FILES);
  mkdirSync(folder, { recursive: true });
  const built = dirname(DESKTOP);
  const place = (program: string, name: string) => {
    try {
      linkSync(program, join(folder, name));
    } catch {
      cpSync(program, join(folder, name));
    }
  };
  place(DESKTOP, 'mendly-desktop.exe');
  place(join(built, 'mendly-helper'), 'mendly-helper.exe');
  cpSync(join(built, 'catalog'), join(folder, 'catalog'), { recursive: true });
  return join(folder, 'mendly-desktop.exe');
}

// One child program whose output is kept, and read line by line until a line matches.
class Child {
  readonly process: ChildProcess;
  private text = '';
  private waiters: Array<() => void> = [];
  private ended = false;

  constructor(program: string, args: string[], env: Record<string, string>) {
    this.process = spawn(program, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    const take = (chunk: Buffer) => {
      this.text += chunk.toString('utf8');
      for (const wake of this.waiters.splice(0)) wake();
    };
    this.process.stdout?.on('data', take);
    this.process.stderr?.on('data', take);
    this.process.on('exit', () => {
      this.ended = true;
      for (const wake of this.waiters.splice(0)) wake();
    });
  }

  get output(): string {
    return this.text;
  }

  async waitFor(pattern: RegExp, ms = 30_000): Promise<RegExpMatchArray> {
    const deadline = Date.now() + ms;
    for (;;) {
      const found = this.text.match(pattern);
      if (found) return found;
      if (this.ended || Date.now() > deadline) {
        throw new Error(`${pattern} did not come (${this.ended ? 'the program ended' : 'timed out'}):\n${this.text}`);
      }
      await new Promise<void>((wake) => {
        const timer = setTimeout(wake, Math.max(0, deadline - Date.now()));
        this.waiters.push(() => {
          clearTimeout(timer);
          wake();
        });
      });
    }
  }

  // SIGTERM by pid, then SIGKILL if it has not ended in time.
  async end(): Promise<void> {
    if (this.ended || this.process.pid === undefined) return;
    const pid = this.process.pid;
    const exited = new Promise<void>((done) => this.process.once('exit', () => done()));
    process.kill(pid, 'SIGTERM');
    const late = setTimeout(() => {
      if (!this.ended) process.kill(pid, 'SIGKILL');
    }, 10_000);
    await exited;
    clearTimeout(late);
  }
}

export interface Windows {
  main: Page;
  quick: Page;
}

export const CATALOG_TOOL_PROGRAM = CATALOG_TOOL;
export const DEV_KEYS_DIR = DEV_KEYS;

// How the desktop program was started, so that it can be started again the same way.
interface DesktopStart {
  program: string;
  args: string[];
  env: Record<string, string>;
}

export class Program {
  readonly simRoot: string;
  readonly service: string;
  private url: string;
  private readonly devservice: Child;
  private desktop: Child;
  private readonly started: DesktopStart;

  private constructor(simRoot: string, service: string, openUrl: string, devservice: Child, desktop: Child, started: DesktopStart) {
    this.simRoot = simRoot;
    this.service = service;
    this.url = openUrl;
    this.devservice = devservice;
    this.desktop = desktop;
    this.started = started;
  }

  // The browser shell's address with its token, of the program's current run.
  get openUrl(): string {
    return this.url;
  }

  // Ends the desktop program as a user's quit would and starts it again on the same PC, as a
  // user does when the program asks for a restart; waits until its catalog line matches
  // `catalog`. The pages of the ended run are left to the caller (open them again).
  async restart(catalog: RegExp): Promise<void> {
    await this.desktop.end();
    this.desktop = new Child(this.started.program, this.started.args, this.started.env);
    this.url = (await this.desktop.waitFor(/^(http:\/\/127\.0\.0\.1:\d+\/__open\?token=[0-9a-f]+)$/m))[0];
    await this.desktop.waitFor(catalog);
  }

  // http://127.0.0.1:<port> of the browser shell.
  get origin(): string {
    return new URL(this.openUrl).origin;
  }

  get output(): string {
    return this.desktop.output;
  }

  // Waits until the desktop program's output (of its current run) holds a line matching `pattern`.
  async waitForOutput(pattern: RegExp, ms = 30_000): Promise<void> {
    await this.desktop.waitFor(pattern, ms);
  }

  static async start(options: StartOptions = {}): Promise<Program> {
    const simRoot = mkdtempSync(join(tmpdir(), 'mendly-e2e-'));
    const profile = PROFILES[options.profile ?? 'tiny'];
    const scenarios = (options.catalog ?? 'scenarios') === 'scenarios';
    const devserviceArgs = ['--port', '0'];
    if (options.catalogUpdate === true) devserviceArgs.push('--catalog-keys', DEV_KEYS);
    const devservice = new Child(DEVSERVICE, devserviceArgs, {});
    let desktop: Child | undefined;
    try {
      const service = (await devservice.waitFor(/mendly-devservice listening on (http:\/\/127\.0\.0\.1:\d+)/))[1] ?? '';
      const appData = join(simRoot, profile.appData);
      mkdirSync(appData, { recursive: true });
      if (scenarios) {
        mkdirSync(join(appData, 'catalog-updates'), { recursive: true });
        const update = join(appData, 'catalog-updates', 'e2e-fixture');
        cpSync(FIXTURE_CATALOG, update, { recursive: true });
        // Signed again now with the build's development key: a download counts only when it was
        // signed after the built-in catalog, and the build signs both within the same second.
        const signed = spawnSync(CATALOG_TOOL, ['sign', update, '--key', join(DEV_KEYS, 'signing.key'), '--key-id', 'dev'], {
          encoding: 'utf8',
        });
        if (signed.status !== 0) throw new Error(`the fixture catalog was not signed: ${signed.stderr}`);
      }
      const written = spawnSync(STORE_SETTING, [join(appData, 'mendly.sqlite'), 'server_url', JSON.stringify(service)], {
        encoding: 'utf8',
      });
      if (written.status !== 0) throw new Error(`server_url was not stored: ${written.stderr}`);
      options.prepare?.(appData);
      const started: DesktopStart = {
        program: options.installed === true ? install(simRoot) : DESKTOP,
        args: ['--shell=browser', '--shell-port=0'],
        env: {
          MENDLY_SIM_PROFILE: resolve(WEB_ROOT, '../../sim/profiles', profile.file),
          MENDLY_SIM_ROOT: simRoot,
          MENDLY_LOG_STYLE: 'never',
          // The update feed is this test's devservice, not the build's default port.
          MENDLY_SIM_UPDATE_BASE: service,
        },
      };
      desktop = new Child(started.program, started.args, started.env);
      const openUrl = (await desktop.waitFor(/^(http:\/\/127\.0\.0\.1:\d+\/__open\?token=[0-9a-f]+)$/m))[0];
      await desktop.waitFor(scenarios ? /catalog: Loaded .*source: "update:e2e-fixture"/ : /catalog: Loaded .*source: "builtin"/);
      return new Program(simRoot, service, openUrl, devservice, desktop, started);
    } catch (failure) {
      await desktop?.end();
      await devservice.end();
      rmSync(simRoot, { recursive: true, force: true });
      throw failure;
    }
  }

  async stop(): Promise<void> {
    await this.desktop.end();
    await this.devservice.end();
    this.endServices();
    rmSync(this.simRoot, { recursive: true, force: true });
  }

  // The PC's services that its service manager started run on as processes of their own: each
  // is ended by the pid the manager keeps for it, once that pid is seen to be a process of this PC.
  private endServices(): void {
    let kept: { services?: Array<{ pid?: unknown }> };
    try {
      kept = JSON.parse(readFileSync(join(this.simRoot, 'state', 'services.json'), 'utf8')) as typeof kept;
    } catch {
      return;
    }
    for (const service of kept.services ?? []) {
      if (typeof service.pid !== 'number') continue;
      try {
        const environment = readFileSync(`/proc/${service.pid}/environ`, 'latin1').split('\0');
        if (!environment.includes(`MENDLY_SIM_ROOT=${this.simRoot}`)) continue;
        process.kill(service.pid, 'SIGKILL');
      } catch {
        // It has ended already.
      }
    }
  }

  // Both windows' pages in one context: /__open sets the cookie and leads to the main page.
  async open(context: BrowserContext): Promise<Windows> {
    const main = await context.newPage();
    await main.goto(this.openUrl);
    await main.waitForFunction(() => window.__MENDLY_BRIDGE__ !== undefined);
    const quick = await context.newPage();
    await quick.goto(`${this.origin}/index.html#quick`);
    await quick.waitForFunction(() => window.__MENDLY_BRIDGE__ !== undefined);
    return { main, quick };
  }

  // A hook of the shell, from the test process: the cookie of the context and our own Origin.
  async hook(context: BrowserContext, name: string, body?: unknown): Promise<unknown> {
    const cookies = await context.cookies(this.origin);
    const cookie = cookies.map((c) => `${c.name}=${c.value}`).join('; ');
    const response = await fetch(`${this.origin}/__shell/${name}`, {
      method: body === undefined ? 'GET' : 'POST',
      headers: { cookie, origin: this.origin, 'content-type': 'application/json' },
      body: body === undefined ? null : JSON.stringify(body),
    });
    const answer: unknown = await response.json();
    if (!response.ok) throw new Error(`${name}: ${JSON.stringify(answer)}`);
    return answer;
  }

  // The addresses the program opened through the platform's shell, oldest first (the simulated
  // PC records each one in its state folder).
  openedAddresses(): string[] {
    let text: string;
    try {
      text = readFileSync(join(this.simRoot, 'state', 'shell_log.jsonl'), 'utf8');
    } catch {
      return [];
    }
    const opened: string[] = [];
    for (const line of text.split('\n')) {
      if (line.trim() === '') continue;
      const record = JSON.parse(line) as { verb?: unknown; target?: unknown };
      if (record.verb === 'open' && typeof record.target === 'string') opened.push(record.target);
    }
    return opened;
  }

  // The current user's values under a key of the simulated registry, by name, as the PC keeps
  // them in its state folder (strings decoded from their UTF-16 bytes); none before the PC
  // first wrote its registry.
  registryValues(key: string): Map<string, string> {
    const values = new Map<string, string>();
    let kept: { registry?: Array<{ key?: unknown; values?: Array<{ name?: unknown; type?: unknown; hex?: unknown }> }> };
    try {
      kept = JSON.parse(readFileSync(join(this.simRoot, 'state', 'registry.json'), 'utf8')) as typeof kept;
    } catch {
      return values;
    }
    const wanted = `HKCU\\${key}`.toLowerCase();
    for (const entry of kept.registry ?? []) {
      if (typeof entry.key !== 'string' || entry.key.toLowerCase() !== wanted) continue;
      for (const value of entry.values ?? []) {
        if (typeof value.name !== 'string' || typeof value.hex !== 'string') continue;
        const bytes = Buffer.from(value.hex, 'hex');
        const text = value.type === 'sz' || value.type === 'expand_sz' ? bytes.toString('utf16le').replace(/\0+$/, '') : value.hex;
        values.set(value.name, text);
      }
    }
    return values;
  }

  // Makes devservice's update endpoint offer `version` of the program with these notes: the
  // feed's answer and a package signed with the build's development update key, whose download
  // waits `delayMs` first. The simulated PC records the installer's start and does not run it.
  async offerUpdate(version: string, notes: string | null, delayMs = 0): Promise<void> {
    const folder = mkdtempSync(join(this.simRoot, 'update-'));
    const file = join(folder, 'setup.exe');
    writeFileSync(file, `MZ installer of ${version}`);
    const signed = spawnSync(
      'minisign',
      ['-S', '-s', join(UPDATE_KEYS, 'minisign.key'), '-m', file, '-x', `${file}.minisig`, '-t', `version:${version}`],
      { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] },
    );
    if (signed.status !== 0) throw new Error(`the update was not signed: ${signed.stderr}`);
    const packagePath = `/api/updates/package/${version}`;
    await this.service_hook('/force', {
      method: 'GET',
      path: packagePath,
      status: 200,
      content_type: 'application/octet-stream',
      body_base64: readFileSync(file).toString('base64'),
      times: 10,
    });
    if (delayMs > 0) await this.service_hook('/stall', { method: 'GET', path: packagePath, delay_ms: delayMs, times: 1 });
    await this.service_hook('/force', {
      method: 'GET',
      path: '/api/updates/*',
      status: 200,
      json: { version, notes, date: '2026-12-01T09:30:00Z', url: `${this.service}${packagePath}`, signature: readFileSync(`${file}.minisig`, 'utf8') },
      times: 1000,
    });
  }

  // The programs the PC was asked to start (an installer among them), oldest first.
  startedPrograms(): string[] {
    let text: string;
    try {
      text = readFileSync(join(this.simRoot, 'state', 'shell_log.jsonl'), 'utf8');
    } catch {
      return [];
    }
    return text
      .split('\n')
      .filter((line) => line.trim() !== '')
      .map((line) => JSON.parse(line) as { verb?: unknown; file?: unknown })
      .filter((record) => record.verb === 'start' && typeof record.file === 'string')
      .map((record) => record.file as string);
  }

  async scenarioPassed(name: string): Promise<void> {
    await scenarioPassedAt(this.service, name);
  }

  // devservice's test hooks.
  async service_hook(path: string, body?: unknown): Promise<unknown> {
    const response = await fetch(`${this.service}/__test${path}`, {
      method: body === undefined ? 'GET' : 'POST',
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? null : JSON.stringify(body),
    });
    if (response.status === 204) return null;
    const answer: unknown = await response.json();
    if (!response.ok) throw new Error(`${path}: ${JSON.stringify(answer)}`);
    return answer;
  }
}

// Waits until devservice has played the scenario `name` to its end; fails when it failed.
export async function scenarioPassedAt(service: string, name: string, ms = 90_000): Promise<void> {
  const deadline = Date.now() + ms;
  for (;;) {
    const response = await fetch(`${service}/__test/ws/status`);
    const status = (await response.json()) as { name: unknown; state: unknown; failure: unknown };
    if (status.name === name && status.state === 'passed') return;
    if (status.name === name && status.state === 'failed') throw new Error(`${name} failed: ${JSON.stringify(status)}`);
    if (Date.now() > deadline) throw new Error(`${name} did not pass in time: ${JSON.stringify(status)}`);
    await new Promise((done) => setTimeout(done, 200));
  }
}

// The page's bridge object, as the shell puts it there.
interface Bridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  startDragging(): Promise<void>;
  toggleMaximize(): Promise<void>;
}

declare global {
  interface Window {
    __MENDLY_BRIDGE__?: Bridge;
    // What the page heard through heard(), by event.
    heardEvents?: Record<string, unknown[]>;
    // The commands the page gave the bridge object, with their arguments (recordCommands).
    bridgeCalls?: Array<[string, Record<string, unknown>]>;
  }
}

// Test code, as a context's init script: the shell defines the bridge object on the page's
// global object before the page's own script runs; this wraps it as it is defined, so the page's
// commands are kept.
export function recordCommands(): void {
  const define = Object.defineProperty;
  Object.defineProperty = function <T>(target: T, key: PropertyKey, descriptor: PropertyDescriptor & ThisType<unknown>): T {
    if ((target as unknown) === window && key === '__MENDLY_BRIDGE__' && descriptor.value !== undefined) {
      const real = descriptor.value as NonNullable<Window['__MENDLY_BRIDGE__']>;
      const calls: Array<[string, Record<string, unknown>]> = [];
      window.bridgeCalls = calls;
      const invoke = (cmd: string, args: Record<string, unknown>) => {
        calls.push([cmd, args]);
        return real.invoke(cmd, args);
      };
      descriptor = { ...descriptor, value: Object.freeze({ ...real, invoke }) };
      Object.defineProperty = define;
    }
    return define<T>(target, key, descriptor);
  };
}

// The arguments of each `cmd` the page gave the bridge object since recordCommands wrapped it.
export async function called(page: Page, cmd: string): Promise<Array<Record<string, unknown>>> {
  const calls = await page.evaluate(() => window.bridgeCalls ?? []);
  return calls.filter(([name]) => name === cmd).map(([, args]) => args);
}

// One command from the page: its answer, or { error } with the value it rejected with.
export async function invoke(page: Page, cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return page.evaluate(
    async ([name, given]) => {
      try {
        return { value: await window.__MENDLY_BRIDGE__!.invoke(name, given) };
      } catch (error) {
        return { error };
      }
    },
    [cmd, args] as const,
  );
}

// Starts keeping the page's events of these names.
export async function hear(page: Page, ...events: string[]): Promise<void> {
  await page.evaluate(async (names) => {
    window.heardEvents ??= {};
    for (const name of names) {
      const kept: unknown[] = (window.heardEvents[name] ??= []);
      await window.__MENDLY_BRIDGE__!.listen(name, (payload) => kept.push(payload));
    }
  }, events);
}

export async function heard(page: Page, event: string): Promise<unknown[]> {
  return page.evaluate((name) => window.heardEvents?.[name] ?? [], event);
}

// Waits until the page has heard an event of this name that `match` accepts; its payload.
export async function waitForEvent(
  page: Page,
  event: string,
  match: (payload: unknown) => boolean = () => true,
  ms = 30_000,
): Promise<unknown> {
  const deadline = Date.now() + ms;
  for (;;) {
    const found = (await heard(page, event)).find(match);
    if (found !== undefined) return found;
    if (Date.now() > deadline) throw new Error(`no ${event} event came: ${JSON.stringify(await heard(page, event))}`);
    await new Promise((done) => setTimeout(done, 100));
  }
}
