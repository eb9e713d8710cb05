// What the last health scan said of this computer, with Check again and its tiles; then the
// watch, opening at login and the app's language, each as the program last answered.
import { useEffect, useState, type ReactNode } from 'react';
import { LANGUAGES, resolveLanguage, useWords, wordsOf } from '../../i18n';
import {
  errorText,
  languageGet,
  languageSet,
  onLanguage,
  openAtLoginGet,
  openAtLoginSet,
  useSubscription,
  watchSet,
  watchStatus,
} from '../../lib/core';
import type { LanguageInfo, OpenAtLogin } from '../../lib/records';
import { healthLine, readouts, type ScanState } from '../../lib/scan';
import { Button, Chip, Readouts, Spinner } from '../../ui';

export interface ThisPcTabProps {
  scan: ScanState;
  now: () => number;
}

// One row's value as the program last gave it: unknown until the first read answers, and gone
// when that read fails or answers something else (the program in use has no such switch).
type Read<T> = { state: 'reading' } | { state: 'gone' } | { state: 'known'; value: T };

function hasSwitch(answer: unknown): answer is { on: boolean } {
  return typeof answer === 'object' && answer !== null && typeof (answer as { on?: unknown }).on === 'boolean';
}

function isLanguageInfo(answer: unknown): answer is LanguageInfo {
  if (typeof answer !== 'object' || answer === null) {
    return false;
  }
  const { choice, system } = answer as { choice?: unknown; system?: unknown };
  return typeof choice === 'string' && Array.isArray(system) && system.every((tag) => typeof tag === 'string');
}

function useRead<T>(read: () => Promise<T>, valid: (answer: unknown) => boolean): [Read<T>, (value: T) => void] {
  const [value, setValue] = useState<Read<T>>({ state: 'reading' });
  useEffect(() => {
    let gone = false;
    read().then(
      (answer) => {
        if (!gone) setValue(valid(answer) ? { state: 'known', value: answer } : { state: 'gone' });
      },
      () => {
        if (!gone) setValue({ state: 'gone' });
      },
    );
    return () => {
      gone = true;
    };
  }, [read, valid]);
  return [value, (answer: T) => setValue({ state: 'known', value: answer })];
}

function ScanBlock({ scan, now }: ThisPcTabProps) {
  const w = useWords();
  const words = w.settings.thisMac;
  if (scan.unavailable) {
    return <p className="settings-note">{words.unavailable}</p>;
  }
  let status: ReactNode;
  if (scan.scan === null && scan.scanning) {
    status = (
      <p className="settings-waiting" role="status">
        <Spinner />
        {words.checking}
      </p>
    );
  } else {
    const line = healthLine(scan.scan, now());
    status = (
      <div className="settings-status">
        <p className="settings-health" data-tone={line.tone}>
          <span className="settings-dot" aria-hidden="true" />
          <span>{line.text}</span>
          {line.when !== null ? <span className="settings-when">{line.when}</span> : null}
        </p>
        <Button variant="ghost" className="settings-again" disabled={scan.scanning} onClick={scan.rescan}>
          {scan.scanning ? w.common.checking : words.checkAgain}
        </Button>
      </div>
    );
  }
  return (
    <>
      {status}
      {scan.error !== null ? <p className="settings-error">{words.lastFailed(scan.error)}</p> : null}
      {scan.scan !== null ? <Readouts items={readouts(scan.scan.result)} /> : null}
    </>
  );
}

interface SwitchRowProps {
  id: string;
  title: string;
  note: string;
  on: boolean;
  disabled?: boolean;
  error: string | null;
  choose: (on: boolean) => void;
}

// A row with two chips, On and Off, one selected.
function SwitchRow({ id, title, note, on, disabled = false, error, choose }: SwitchRowProps) {
  const w = useWords();
  return (
    <li className="settings-rowBox" data-switch={id}>
      <div className="settings-row">
        <div className="settings-rowText">
          <span className="settings-rowTitle">{title}</span>
          <span className="settings-rowNote">{note}</span>
        </div>
        <fieldset className="settings-modes">
          <legend className="srOnly">{w.settings.thisMac.onOrOff(title)}</legend>
          <Chip selected={on} disabled={disabled} onClick={() => choose(true)}>
            {w.common.on}
          </Chip>
          <Chip selected={!on} disabled={disabled} onClick={() => choose(false)}>
            {w.common.off}
          </Chip>
        </fieldset>
      </div>
      {error !== null ? <p className="settings-error">{error}</p> : null}
    </li>
  );
}

function WatchRow() {
  const w = useWords();
  const [status, setStatus] = useRead(watchStatus, hasSwitch);
  const [error, setError] = useState<string | null>(null);
  if (status.state !== 'known') {
    return null;
  }
  // The chip moves only when the program has taken the choice.
  const choose = (on: boolean) => {
    watchSet(on).then(
      (answer) => {
        setStatus(answer);
        setError(null);
      },
      (failure: unknown) => setError(errorText(failure)),
    );
  };
  return (
    <SwitchRow
      id="watch"
      title={w.settings.thisMac.keepWatch}
      note={w.settings.thisMac.keepWatchNote}
      on={status.value.on}
      error={error}
      choose={choose}
    />
  );
}

function OpenAtLoginRow() {
  const w = useWords();
  const [info, setInfo] = useRead<OpenAtLogin>(openAtLoginGet, hasSwitch);
  const [error, setError] = useState<string | null>(null);
  if (info.state !== 'known') {
    return null;
  }
  const choose = (on: boolean) => {
    openAtLoginSet(on).then(
      (answer) => {
        setInfo(answer);
        setError(null);
      },
      (failure: unknown) => setError(errorText(failure)),
    );
  };
  const { available } = info.value;
  return (
    <SwitchRow
      id="open-at-login"
      title={w.settings.thisMac.openAtLogin}
      note={available ? w.settings.thisMac.waitsIn : w.settings.thisMac.notInstalled}
      on={info.value.on}
      disabled={!available}
      error={error}
      choose={choose}
    />
  );
}

function LanguageRow() {
  const w = useWords();
  const [info, setInfo] = useRead<LanguageInfo>(languageGet, isLanguageInfo);
  const [error, setError] = useState<string | null>(null);
  // A language chosen in the other window, or on Home before this tab opened.
  useSubscription(onLanguage, setInfo);
  if (info.state !== 'known') {
    return null;
  }
  const choose = (choice: string) => {
    languageSet(choice).then(
      (answer) => {
        setInfo(answer);
        setError(null);
      },
      (failure: unknown) => setError(errorText(failure)),
    );
  };
  const words = w.settings.language;
  // "Automatic" names the language the app would speak when following the computer.
  const automatic = wordsOf(resolveLanguage('auto', info.value.system)).name;
  return (
    <li className="settings-rowBox" data-switch="language">
      <div className="settings-row">
        <div className="settings-rowText">
          <label className="settings-rowTitle" htmlFor="settings-language">
            {words.title}
          </label>
          <span className="settings-rowNote">{words.note}</span>
        </div>
        <select
          id="settings-language"
          className="settings-select"
          value={info.value.choice}
          onChange={(event) => choose(event.target.value)}
        >
          <option value="auto">{words.automatic(automatic)}</option>
          {LANGUAGES.map((language) => {
            const own = wordsOf(language);
            return (
              <option key={language} value={language} lang={own.locale}>
                {own.name}
              </option>
            );
          })}
        </select>
      </div>
      {error !== null ? <p className="settings-error">{error}</p> : null}
    </li>
  );
}

export function ThisPcTab({ scan, now }: ThisPcTabProps) {
  const w = useWords();
  return (
    <div className="settings-tab">
      <p className="settings-lead">{w.settings.thisMac.lead}</p>
      <ScanBlock scan={scan} now={now} />
      <ul className="settings-rows">
        <WatchRow />
        <OpenAtLoginRow />
        <LanguageRow />
      </ul>
    </div>
  );
}
