// Who is signed in, the ways to sign in on the account (the e-mail code and linked Apple, Google
// or Microsoft accounts, which can be added and removed), Sign out, and deleting the account.
import { useEffect, useRef, useState } from 'react';
import { useWords } from '../../i18n';
import {
  authDeleteAccount,
  authOauthCancel,
  authOauthReopen,
  authProviders,
  authSignOut,
  errorText,
  identitiesList,
  identityAdd,
  identityRemove,
  onSignIn,
  useSubscription,
} from '../../lib/core';
import { platform } from '../../lib/env';
import type { IdentitiesInfo, Identity, Provider, SessionInfo } from '../../lib/records';
import { browserLine, failedLine, orderProviders, providerName, removeLine } from '../../lib/sign-in';
import { Button, Spinner } from '../../ui';
import { deletionWarning } from './rules';

interface Note {
  text: string;
  tone: 'plain' | 'error';
}

export interface AccountTabProps {
  session: SessionInfo | null;
  onSignedOut: () => void;
}

export function AccountTab({ session, onSignedOut }: AccountTabProps) {
  const w = useWords();
  // A sign-out, the deletion or a removal runs.
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [identities, setIdentities] = useState<IdentitiesInfo | null>(null);
  const [readFailed, setReadFailed] = useState(false);
  const [providers, setProviders] = useState<Provider[]>([]);
  const [adding, setAdding] = useState<Provider | null>(null);
  const [starting, setStarting] = useState(false);
  const [removing, setRemoving] = useState<Identity | null>(null);
  const [note, setNote] = useState<Note | null>(null);
  // The add as answers that arrive later see it: a Cancel or a new add makes an earlier start's
  // failure stale.
  const current = useRef<Provider | null>(null);
  const attempt = useRef(0);
  const gone = useRef(false);

  const readIdentities = () => {
    identitiesList().then(
      (info) => {
        if (gone.current) return;
        setIdentities(info);
        setReadFailed(false);
      },
      () => {
        if (!gone.current) setReadFailed(true);
      },
    );
  };

  useEffect(() => {
    gone.current = false;
    readIdentities();
    authProviders().then(
      (offered) => {
        if (!gone.current) setProviders(Array.isArray(offered) ? orderProviders(offered, platform) : []);
      },
      () => {
        if (!gone.current) setProviders([]);
      },
    );
    return () => {
      gone.current = true;
    };
  }, []);

  const endAdd = (next: Note | null) => {
    attempt.current += 1;
    current.current = null;
    setAdding(null);
    setNote(next);
  };

  useSubscription(onSignIn, (outcome) => {
    if (outcome.outcome === 'linked') {
      // Also when nothing is being added here: the window may have been reloaded meanwhile.
      endAdd(null);
      readIdentities();
      return;
    }
    const provider = current.current;
    if (provider === null) {
      return;
    }
    switch (outcome.outcome) {
      case 'cancelled':
        endAdd({ text: w.signIn.cancelled, tone: 'plain' });
        break;
      case 'timed_out':
        endAdd({ text: w.signIn.timedOut, tone: 'error' });
        break;
      case 'failed':
        endAdd({ text: outcome.message.trim() !== '' ? outcome.message : failedLine(provider), tone: 'error' });
        break;
      default:
        break;
    }
  });

  const add = (provider: Provider) => {
    setNote(null);
    setRemoving(null);
    attempt.current += 1;
    const mine = attempt.current;
    current.current = provider;
    setAdding(provider);
    setStarting(true);
    identityAdd(provider)
      .catch((failure: unknown) => {
        if (attempt.current === mine && current.current === provider && !gone.current) {
          endAdd({ text: errorText(failure), tone: 'error' });
        }
      })
      .finally(() => {
        if (!gone.current) setStarting(false);
      });
  };

  const cancelAdd = () => {
    authOauthCancel().catch(() => {});
    endAdd(null);
  };

  const reopen = () => {
    authOauthReopen().catch((failure: unknown) => {
      if (!gone.current) setNote({ text: errorText(failure), tone: 'error' });
    });
  };

  const remove = (identity: Identity) => {
    setBusy(true);
    identityRemove(identity.id)
      .then(
        () => {
          if (gone.current) return;
          setRemoving(null);
          readIdentities();
        },
        (failure: unknown) => {
          if (!gone.current) setNote({ text: errorText(failure), tone: 'error' });
        },
      )
      .finally(() => {
        if (!gone.current) setBusy(false);
      });
  };

  const finish = (request: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    request().then(onSignedOut, (failure: unknown) => {
      if (gone.current) return;
      setError(errorText(failure));
      setBusy(false);
    });
  };

  const ways = w.settings.ways;
  const emailNote = (info: IdentitiesInfo) =>
    `${info.email.private_relay ? ways.hideMyEmailApple : info.email.address} · ${
      info.email.codes_reach ? ways.codesReach : ways.codesCantReach
    }`;
  const identityNote = (identity: Identity) =>
    identity.private_relay ? ways.hideMyEmail : identity.email ?? ways.noEmail;

  return (
    <div className="settings-tab">
      {session !== null ? (
        <dl className="settings-facts">
          <dt>{w.settings.account.signedInAs}</dt>
          <dd className="selectable">{session.email}</dd>
        </dl>
      ) : null}

      <div className="settings-group">
        <h2 className="settings-heading">{ways.title}</h2>
        {identities === null && readFailed ? <p className="settings-rowNote">{ways.notLoaded}</p> : null}
        {identities !== null ? (
          <ul className="settings-rows">
            <li className="settings-row" data-way="email">
              <div className="settings-rowText">
                <span className="settings-rowTitle">{ways.emailCode}</span>
                <span className="settings-rowNote">{emailNote(identities)}</span>
              </div>
            </li>
            {identities.identities.map((identity) => (
              <li key={identity.id} className="settings-row" data-way={identity.provider}>
                <div className="settings-rowText">
                  <span className="settings-rowTitle">{providerName(identity.provider)}</span>
                  <span className="settings-rowNote">{identityNote(identity)}</span>
                </div>
                <Button
                  variant="ghost"
                  disabled={busy || adding !== null}
                  onClick={() => {
                    setNote(null);
                    setRemoving(identity);
                  }}
                >
                  {w.common.remove}
                </Button>
              </li>
            ))}
          </ul>
        ) : null}
        {removing !== null ? (
          <div className="settings-question">
            <p className="settings-rowNote">{removeLine(removing.provider)}</p>
            <div className="settings-buttons">
              <Button variant="ghost" onClick={() => setRemoving(null)}>
                {ways.keepIt}
              </Button>
              <Button disabled={busy} onClick={() => remove(removing)}>
                {w.common.remove}
              </Button>
            </div>
          </div>
        ) : null}
        {adding !== null ? (
          <>
            <p className="settings-waiting">
              <Spinner />
              <span>{browserLine(adding)}</span>
            </p>
            <div className="settings-buttons">
              <Button variant="text" disabled={starting} onClick={reopen}>
                {w.signIn.openAgain}
              </Button>
              <Button variant="text" onClick={cancelAdd}>
                {w.common.cancel}
              </Button>
            </div>
          </>
        ) : identities !== null && providers.length > 0 ? (
          <div className="settings-buttons" data-part="add">
            {providers.map((provider) => (
              <Button
                key={provider}
                variant="ghost"
                disabled={busy || starting || removing !== null}
                onClick={() => add(provider)}
              >
                {ways.add(providerName(provider))}
              </Button>
            ))}
          </div>
        ) : null}
        <div role="status">
          {note !== null ? (
            <p className={note.tone === 'error' ? 'settings-error' : 'settings-rowNote'}>{note.text}</p>
          ) : null}
        </div>
      </div>

      <div className="settings-buttons">
        <Button variant="ghost" disabled={busy} onClick={() => finish(authSignOut)}>
          {w.settings.account.signOut}
        </Button>
        {confirming ? null : (
          <Button variant="ghost" disabled={busy} onClick={() => setConfirming(true)}>
            {w.settings.account.deleteAccount}
          </Button>
        )}
      </div>
      {confirming ? (
        <div className="settings-question" data-part="delete">
          <p className="settings-rowNote">{deletionWarning(identities)}</p>
          <div className="settings-buttons">
            <Button variant="ghost" disabled={busy} onClick={() => setConfirming(false)}>
              {w.settings.account.keep}
            </Button>
            <Button disabled={busy} onClick={() => finish(authDeleteAccount)}>
              {w.settings.account.deleteAll}
            </Button>
          </div>
        </div>
      ) : null}
      {error !== null ? <p className="settings-error">{error}</p> : null}
    </div>
  );
}
