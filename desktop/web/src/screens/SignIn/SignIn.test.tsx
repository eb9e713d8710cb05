import { shell } from '../../test/shell';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLanguage } from '../../i18n';
import { rejectWith } from '../../test/bridge';
import { failedLine, moreStepLine, orderProviders, providerName, removeLine } from '../../lib/sign-in';
import { SignIn } from './SignIn';

type Table = Record<string, (args: Record<string, unknown>) => unknown>;
function program(table: Table = {}) {
  shell.respond((cmd, args) => {
    const answer = table[cmd];
    if (answer !== undefined) {
      return answer(args);
    }
    return cmd === 'auth_providers' ? ['google', 'microsoft'] : null;
  });
}
const asked = (cmd: string) => shell.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
async function settle() {
  await act(async () => {
    for (let i = 0; i < 8; i += 1) {
      await Promise.resolve();
    }
  });
}
function later() {
  let settle: { resolve: (value: unknown) => void; reject: (reason: unknown) => void } = { resolve: () => {}, reject: () => {} };
  const promise = new Promise((resolve, reject) => (settle = { resolve, reject }));
  return { promise, ...settle };
}

async function card() {
  const onSignedIn = vi.fn();
  const view = render(<SignIn onSignedIn={onSignedIn} />);
  await settle();
  return { onSignedIn, view };
}
const step = () => document.querySelector('.signIn')?.getAttribute('data-step');
const errorLine = () => screen.queryByRole('alert')?.textContent ?? null;
const notice = () => document.querySelector('.signIn-notice');
const press = async (name: string) => {
  fireEvent.click(screen.getByRole('button', { name }));
  await settle();
};
const type = (label: string, value: string) => fireEvent.change(screen.getByRole('textbox', { name: label }), { target: { value } });

beforeEach(() => {
  shell.calls.length = 0;
  program();
});
afterEach(() => {
  setLanguage('en');
});

describe('the providers', () => {
  it.each([
    ['windows', ['google', 'microsoft', 'google', 'yahoo'], ['microsoft', 'google']],
    ['macos', ['google', 'microsoft', 'google', 'yahoo'], ['google', 'microsoft']],
    ['windows', ['apple', 'google'], ['apple', 'google']],
    ['windows', [7, null, 'constructor', 'apple'], ['apple']],
    ['windows', [], []],
  ] as const)('on %s, %j are offered as %j', (platform, offered, ordered) => {
    expect(orderProviders(offered, platform)).toEqual(ordered);
  });

  it('names the providers, and one it does not know "that provider"', () => {
    expect(providerName('microsoft')).toBe('Microsoft');
    expect(providerName('yahoo')).toBe('that provider');
    expect(failedLine('google')).toBe("Sign-in with Google didn't work. Try again, or use your email.");
    expect(moreStepLine('yahoo')).toBe(
      "That provider didn't give us an email address we can confirm. Enter yours and we'll send a 6-digit code. We use this address for sign-in codes and receipts.",
    );
    expect(removeLine('apple')).toBe(
      'Remove Apple? This Apple account is taken off your ways to sign in. Devices already signed in stay signed in.',
    );
  });

  it('shows the Microsoft button first on Windows, then Google, nothing else', async () => {
    program({ auth_providers: () => ['google', 'microsoft', 'google', 'yahoo'] });
    await card();
    expect(screen.getAllByRole('button', { name: /^Sign in with/ }).map((button) => button.textContent)).toEqual([
      'Sign in with Microsoft',
      'Sign in with Google',
    ]);
  });

  it('shows no buttons and no "or" when the providers cannot be asked', async () => {
    program({ auth_providers: () => rejectWith('offline') });
    await card();
    expect(screen.queryAllByRole('button', { name: /^Sign in with/ })).toEqual([]);
    expect(document.querySelector('.signIn-or')).toBeNull();
  });
});

describe('the e-mail code', () => {
  it('refuses an address without "@" before any request, and trims the one it sends', async () => {
    await card();
    type('Email address', 'ana.example.com');
    await press('Send code');
    expect(errorLine()).toBe('Please enter your email address.');
    expect(asked('auth_request_code')).toEqual([]);
    type('Email address', '  ana@example.com ');
    fireEvent.submit(screen.getByRole('textbox', { name: 'Email address' }));
    await settle();
    expect(asked('auth_request_code')).toEqual([{ email: 'ana@example.com' }]);
    expect(step()).toBe('code');
    expect(screen.getByText('ana@example.com').tagName).toBe('B');
  });

  it.each([
    ['six digits with a space', '123 456', '123456'],
    ['six digits with dashes', '12-34-56', '123456'],
  ])('takes %s as a code of six digits', async (_, typed, sent) => {
    program({ auth_verify_code: () => ({ ok: true, email: 'ana@example.com', device_id: 'd_1' }) });
    const { onSignedIn } = await card();
    type('Email address', 'ana@example.com');
    await press('Send code');
    type('6-digit code', typed);
    await press('Sign in');
    expect(asked('auth_verify_code')).toEqual([{ email: 'ana@example.com', code: sent }]);
    expect(onSignedIn).toHaveBeenCalledExactlyOnceWith({ email: 'ana@example.com', device_id: 'd_1' });
  });

  it.each([
    ['five digits', '12345'],
    ['seven digits', '1234567'],
    ['letters', 'abcdef'],
  ])('refuses %s', async (_, typed) => {
    await card();
    type('Email address', 'ana@example.com');
    await press('Send code');
    type('6-digit code', typed);
    await press('Sign in');
    expect(errorLine()).toBe('The code has 6 digits.');
    expect(asked('auth_verify_code')).toEqual([]);
  });

  it('keeps a refused code in the code step, where a new code can be sent', async () => {
    program({ auth_verify_code: () => ({ ok: false, error: 'code_invalid' }) });
    const { onSignedIn } = await card();
    type('Email address', 'ana@example.com');
    await press('Send code');
    type('6-digit code', '000000');
    await press('Sign in');
    expect(step()).toBe('code');
    expect(errorLine()).toBe('That code is wrong or has expired. Check the email, or send a new code.');
    await press('Send a new code');
    expect(asked('auth_request_code')).toEqual([{ email: 'ana@example.com' }, { email: 'ana@example.com' }]);
    expect(errorLine()).toBeNull();
    expect(onSignedIn).not.toHaveBeenCalled();
  });

  it('shows the program’s words when a request fails, and stays in the step', async () => {
    program({ auth_request_code: () => rejectWith('Too many codes. Wait a minute.') });
    await card();
    type('Email address', 'ana@example.com');
    await press('Send code');
    expect(step()).toBe('start');
    expect(errorLine()).toBe('Too many codes. Wait a minute.');
  });

  it('waits while a request runs', async () => {
    const sending = later();
    program({ auth_request_code: () => sending.promise });
    await card();
    type('Email address', 'ana@example.com');
    await press('Send code');
    expect(screen.getByRole('button', { name: 'Send code' })).toHaveProperty('disabled', true);
    expect(screen.getByRole('textbox', { name: 'Email address' })).toHaveProperty('disabled', true);
    expect(screen.getByRole('button', { name: 'Sign in with Google' })).toHaveProperty('disabled', true);
    await act(async () => {
      sending.resolve(null);
      await Promise.resolve();
    });
    await settle();
    expect(step()).toBe('code');
  });

  it('changes the address back in the start step, keeping its text', async () => {
    await card();
    type('Email address', 'ana@example.com');
    await press('Send code');
    await press('Change email');
    expect(step()).toBe('start');
    expect(screen.getByRole<HTMLInputElement>('textbox', { name: 'Email address' }).value).toBe('ana@example.com');
  });
});

describe('the browser sign-in', () => {
  async function inBrowser(table: Table = {}) {
    program(table);
    const made = await card();
    await press('Sign in with Google');
    expect(step()).toBe('browser');
    expect(screen.getByText('We opened Google in your browser. Sign in there, then come back here.')).toBeTruthy();
    expect(asked('auth_oauth_start')).toEqual([{ provider: 'google' }]);
    return made;
  }
  const outcome = (payload: object) => act(() => shell.emit('sign_in', payload));

  it.each([
    ['cancelled', { outcome: 'cancelled' }, 'Sign-in was cancelled.', 'plain'],
    ['timed out', { outcome: 'timed_out' }, 'That took too long. Try again.', 'error'],
    ['failed with words', { outcome: 'failed', code: 'denied', message: 'Google said no.' }, 'Google said no.', 'error'],
    ['failed without words', { outcome: 'failed', code: 'denied', message: ' ' }, "Sign-in with Google didn't work. Try again, or use your email.", 'error'],
  ])('goes back to the start when the sign-in was %s', async (_, payload, text, tone) => {
    await inBrowser();
    outcome(payload);
    expect(step()).toBe('start');
    expect(notice()?.textContent).toBe(text);
    expect(notice()?.className).toContain(`signIn-notice-${tone}`);
  });

  it('signs in on the outcome', async () => {
    const { onSignedIn } = await inBrowser();
    outcome({ outcome: 'signed_in', email: 'ana@example.com', device_id: 'd_1' });
    expect(onSignedIn).toHaveBeenCalledExactlyOnceWith({ email: 'ana@example.com', device_id: 'd_1' });
  });

  it('returns to the start with the words of a start that failed', async () => {
    program({ auth_oauth_start: () => rejectWith('The browser would not open.') });
    await card();
    await press('Sign in with Google');
    expect(step()).toBe('start');
    expect(notice()?.textContent).toBe('The browser would not open.');
  });

  it('shows no notice for a start that fails after Cancel', async () => {
    const starting = later();
    await inBrowser({ auth_oauth_start: () => starting.promise });
    await press('Cancel');
    expect(step()).toBe('start');
    expect(asked('auth_oauth_cancel')).toEqual([{}]);
    await act(async () => {
      starting.reject('The browser would not open.');
      await Promise.resolve();
    });
    await settle();
    expect(step()).toBe('start');
    expect(notice()?.textContent).toBe('');
  });

  it('opens the page again, and shows why not', async () => {
    await inBrowser({ auth_oauth_reopen: () => rejectWith('No sign-in waits.') });
    await press('Open it again');
    expect(asked('auth_oauth_reopen')).toEqual([{}]);
    expect(errorLine()).toBe('No sign-in waits.');
    expect(step()).toBe('browser');
  });

  it('ignores a stale outcome outside the browser step, but not a sign-in', async () => {
    const { onSignedIn } = await card();
    type('Email address', 'ana@example.com');
    await press('Send code');
    outcome({ outcome: 'failed', code: 'denied', message: 'late' });
    outcome({ outcome: 'email_needed', provider: 'google', email: null });
    expect(step()).toBe('code');
    expect(notice()).toBeNull();
    outcome({ outcome: 'signed_in', email: 'ana@example.com', device_id: 'd_1' });
    expect(onSignedIn).toHaveBeenCalledOnce();
  });

  it('asks for an address the provider did not give, then signs in with its code', async () => {
    const { onSignedIn } = await inBrowser({
      auth_oauth_continue: (args) =>
        args.emailCode === '111111'
          ? { outcome: 'code_invalid' }
          : { outcome: 'signed_in', email: 'ana@example.com', device_id: 'd_2' },
    });
    outcome({ outcome: 'email_needed', provider: 'google', email: 'ana@relay.example' });
    expect(step()).toBe('more');
    expect(screen.getByText(/^Google didn't give us an email address we can confirm\./)).toBeTruthy();
    expect(screen.getByRole<HTMLInputElement>('textbox', { name: 'Email address' }).value).toBe('ana@relay.example');
    type('Email address', ' ana@example.com ');
    await press('Send code');
    expect(step()).toBe('code');
    type('6-digit code', '111111');
    await press('Sign in');
    expect(errorLine()).toBe('That code is wrong or has expired. Check the email, or send a new code.');
    type('6-digit code', '222 222');
    await press('Sign in');
    expect(asked('auth_oauth_continue')).toEqual([
      { email: 'ana@example.com', emailCode: '111111' },
      { email: 'ana@example.com', emailCode: '222222' },
    ]);
    expect(onSignedIn).toHaveBeenCalledExactlyOnceWith({ email: 'ana@example.com', device_id: 'd_2' });
    // Change email at a provider's code step goes back to its address step.
    await press('Change email');
    expect(step()).toBe('more');
  });

  it('cancels the address step, clearing the error', async () => {
    await inBrowser();
    outcome({ outcome: 'email_needed', provider: 'google', email: null });
    type('Email address', 'nobody');
    await press('Send code');
    expect(errorLine()).toBe('Please enter your email address.');
    await press('Cancel');
    expect(step()).toBe('start');
    expect(errorLine()).toBeNull();
    expect(asked('auth_oauth_cancel')).toHaveLength(1);
  });

  it('speaks the language in use', async () => {
    setLanguage('de');
    await card();
    expect(screen.getByRole('heading', { name: 'Bei Mendly anmelden' })).toBeTruthy();
    // The provider buttons keep their words in every language.
    expect(screen.getByRole('button', { name: 'Sign in with Microsoft' })).toBeTruthy();
  });
});
