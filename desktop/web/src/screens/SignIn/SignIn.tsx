// The sign-in card: a provider account in the browser, whose outcome the program reports as the
// event `sign_in`, or an e-mail code. The sign-in itself (requests, browser, stored credentials)
// is the program's; this card holds the steps, the checks and the words.
import { Fragment, useEffect, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { useWords } from '../../i18n';
import {
  authOauthCancel,
  authOauthContinue,
  authOauthReopen,
  authOauthStart,
  authProviders,
  authRequestCode,
  authVerifyCode,
  errorText,
  onSignIn,
  useSubscription,
} from '../../lib/core';
import { platform } from '../../lib/env';
import type { Provider, SignInOutcome } from '../../lib/records';
import { browserLine, failedLine, moreStepLine, orderProviders } from '../../lib/sign-in';
import { Button, ProviderButton, Spinner } from '../../ui';
import './SignIn.css';

export type SignInStep =
  | { step: 'start' }
  | { step: 'browser'; provider: Provider }
  | { step: 'more'; provider: Provider }
  | { step: 'code'; email: string; provider: Provider | null };

export interface SignedInSession {
  email: string;
  device_id: string;
}

interface Notice {
  text: string;
  tone: 'plain' | 'error';
}

type Result<T> = { ok: true; value: T } | { ok: false };

const START: SignInStep = { step: 'start' };
// The placeholders: an address's form and six sample digits.
const ADDRESS_SAMPLE = 'name@example.com';
const CODE_SAMPLE = '123456';

export function SignIn({ onSignedIn }: { onSignedIn: (session: SignedInSession) => void }) {
  const w = useWords();
  const [step, setStep] = useState<SignInStep>(START);
  const [providers, setProviders] = useState<Provider[]>([]);
  const [email, setEmail] = useState('');
  const [code, setCode] = useState('');
  // Requests that run; the controls wait while any does.
  const [running, setRunning] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<Notice | null>(null);
  // The step as the answers that arrive later see it, and which provider start is the latest: a
  // Cancel or a new start makes an earlier start's failure stale.
  const current = useRef<SignInStep>(START);
  const attempt = useRef(0);
  const busy = running > 0;

  const go = (next: SignInStep) => {
    current.current = next;
    setStep(next);
  };

  useEffect(() => {
    authProviders().then(
      (offered) => setProviders(Array.isArray(offered) ? orderProviders(offered, platform) : []),
      () => setProviders([]),
    );
  }, []);

  // Every request: the controls wait and the error clears; a failure shows the program's words.
  const guarded = async <T,>(request: () => Promise<T>): Promise<Result<T>> => {
    setRunning((n) => n + 1);
    setError(null);
    try {
      return { ok: true, value: await request() };
    } catch (failure) {
      setError(errorText(failure));
      return { ok: false };
    } finally {
      setRunning((n) => n - 1);
    }
  };

  const backToStart = (next: Notice | null) => {
    go(START);
    setError(null);
    setNotice(next);
  };

  const apply = (outcome: SignInOutcome, provider: Provider) => {
    switch (outcome.outcome) {
      case 'signed_in':
        onSignedIn({ email: outcome.email, device_id: outcome.device_id });
        break;
      case 'email_needed':
        setEmail(outcome.email ?? '');
        setError(null);
        go({ step: 'more', provider: outcome.provider });
        break;
      case 'code_invalid':
        setError(w.signIn.wrongCode);
        break;
      case 'linked':
        // Only Settings adds a way to sign in.
        break;
      case 'cancelled':
        backToStart({ text: w.signIn.cancelled, tone: 'plain' });
        break;
      case 'timed_out':
        backToStart({ text: w.signIn.timedOut, tone: 'error' });
        break;
      case 'failed':
        backToStart({
          text: outcome.message.trim() !== '' ? outcome.message : failedLine(provider),
          tone: 'error',
        });
        break;
      default:
        break;
    }
  };

  // `signed_in` counts in any step: by then the program has kept the session (a Cancel that
  // crossed the service's answer, or a card built anew during the wait). The other outcomes
  // belong to a browser step; in any other step they are stale.
  useSubscription(onSignIn, (outcome) => {
    if (outcome.outcome === 'signed_in') {
      onSignedIn({ email: outcome.email, device_id: outcome.device_id });
      return;
    }
    const now = current.current;
    if (now.step === 'browser') {
      apply(outcome, now.provider);
    }
  });

  const startProvider = (provider: Provider) => {
    setNotice(null);
    setError(null);
    attempt.current += 1;
    const mine = attempt.current;
    go({ step: 'browser', provider });
    setRunning((n) => n + 1);
    authOauthStart(provider)
      .catch((failure: unknown) => {
        if (attempt.current === mine && current.current.step === 'browser') {
          backToStart({ text: errorText(failure), tone: 'error' });
        }
      })
      .finally(() => setRunning((n) => n - 1));
  };

  const cancel = () => {
    authOauthCancel().catch(() => {});
    attempt.current += 1;
    setCode('');
    backToStart(null);
  };

  const sendCode = async (event?: FormEvent) => {
    event?.preventDefault();
    const address = email.trim();
    if (!address.includes('@')) {
      setError(w.signIn.enterEmail);
      return;
    }
    setNotice(null);
    const from = current.current;
    const provider = from.step === 'more' ? from.provider : null;
    const sent = await guarded(() => authRequestCode(address));
    if (sent.ok) {
      setCode('');
      go({ step: 'code', email: address, provider });
    }
  };

  const signIn = async (event: FormEvent, at: Extract<SignInStep, { step: 'code' }>) => {
    event.preventDefault();
    const digits = code.replace(/\D/g, '');
    if (digits.length !== 6) {
      setError(w.signIn.sixDigits);
      return;
    }
    if (at.provider === null) {
      const verified = await guarded(() => authVerifyCode(at.email, digits));
      if (verified.ok) {
        if (verified.value.ok) {
          onSignedIn({ email: verified.value.email, device_id: verified.value.device_id });
        } else {
          setError(w.signIn.wrongCode);
        }
      }
      return;
    }
    const { provider } = at;
    const outcome = await guarded(() => authOauthContinue({ email: at.email, emailCode: digits }));
    if (outcome.ok) {
      apply(outcome.value, provider);
    }
  };

  const errorLine =
    error !== null ? (
      <p className="signIn-error" role="alert">
        {error}
      </p>
    ) : null;

  const addressField = (
    <input
      className="signIn-field"
      type="email"
      name="email"
      autoComplete="email"
      aria-label={w.signIn.emailLabel}
      placeholder={ADDRESS_SAMPLE}
      value={email}
      onChange={(event) => setEmail(event.target.value)}
      disabled={busy}
    />
  );

  let body: ReactNode;
  switch (step.step) {
    case 'start':
      body = (
        <>
          <h2 className="signIn-title">{w.signIn.title}</h2>
          {providers.length > 0 ? (
            <div className="signIn-providers">
              {providers.map((provider) => (
                <ProviderButton key={provider} provider={provider} onClick={() => startProvider(provider)} disabled={busy} />
              ))}
            </div>
          ) : null}
          <p className={`signIn-notice signIn-notice-${notice?.tone ?? 'plain'}`} role="status">
            {notice?.text}
          </p>
          {providers.length > 0 ? (
            <div className="signIn-or" aria-hidden="true">
              <span>{w.signIn.or}</span>
            </div>
          ) : null}
          <form className="signIn-form" onSubmit={(event) => void sendCode(event)} noValidate>
            <p className="signIn-text">{w.signIn.codeIntro}</p>
            {addressField}
            {errorLine}
            <Button type="submit" big disabled={busy}>
              {w.signIn.sendCode}
            </Button>
          </form>
        </>
      );
      break;
    case 'browser':
      body = (
        <>
          <h2 className="signIn-title">{w.signIn.browserTitle}</h2>
          <p className="signIn-text">{browserLine(step.provider)}</p>
          <p className="signIn-waiting" role="status">
            <Spinner />
            {w.signIn.waitingBrowser}
          </p>
          {errorLine}
          <div className="signIn-actions">
            <Button variant="text" onClick={() => void guarded(() => authOauthReopen())} disabled={busy}>
              {w.signIn.openAgain}
            </Button>
            <Button variant="text" onClick={cancel}>
              {w.common.cancel}
            </Button>
          </div>
        </>
      );
      break;
    case 'more':
      body = (
        <form className="signIn-form" onSubmit={(event) => void sendCode(event)} noValidate>
          <h2 className="signIn-title">{w.signIn.moreTitle}</h2>
          <p className="signIn-text">{moreStepLine(step.provider)}</p>
          {addressField}
          {errorLine}
          <div className="signIn-actions">
            <Button type="submit" big disabled={busy}>
              {w.signIn.sendCode}
            </Button>
            <Button variant="text" onClick={cancel} disabled={busy}>
              {w.common.cancel}
            </Button>
          </div>
        </form>
      );
      break;
    case 'code': {
      const at = step;
      body = (
        <form className="signIn-form" onSubmit={(event) => void signIn(event, at)} noValidate>
          <h2 className="signIn-title">{w.signIn.codeTitle}</h2>
          <p className="signIn-text">
            {w.signIn.codeSentBefore}
            <b className="selectable">{at.email}</b>
            {w.signIn.codeSentAfter}
          </p>
          <input
            className="signIn-field signIn-code mono"
            type="text"
            name="code"
            inputMode="numeric"
            autoComplete="one-time-code"
            aria-label={w.signIn.codeLabel}
            placeholder={CODE_SAMPLE}
            value={code}
            onChange={(event) => setCode(event.target.value)}
            disabled={busy}
          />
          {errorLine}
          <Button type="submit" big disabled={busy}>
            {w.signIn.signIn}
          </Button>
          <div className="signIn-actions">
            <Button variant="text" onClick={() => void guarded(() => authRequestCode(at.email))} disabled={busy}>
              {w.signIn.newCode}
            </Button>
            <Button
              variant="text"
              onClick={() => {
                setError(null);
                go(at.provider === null ? START : { step: 'more', provider: at.provider });
              }}
              disabled={busy}
            >
              {w.signIn.changeEmail}
            </Button>
          </div>
        </form>
      );
      break;
    }
  }

  return (
    <section className="signIn" aria-label={w.signIn.label} data-step={step.step}>
      <p className="signIn-label">{w.signIn.label}</p>
      <Fragment key={step.step}>{body}</Fragment>
    </section>
  );
}
