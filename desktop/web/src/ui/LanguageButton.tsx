import { useEffect, useState } from 'react';
import { LANGUAGES, resolveLanguage, spokenIn, useWords, wordsOf } from '../i18n';
import { errorText, languageGet, languageSet, onLanguage, useSubscription } from '../lib/core';
import type { LanguageInfo } from '../lib/records';
import { ChevronIcon, GlobeIcon } from './icons';
import './LanguageButton.css';

// The language the app speaks, named in itself, over an invisible native menu that covers the
// whole button. No button when the program cannot say its language.
export function LanguageButton() {
  const w = useWords();
  const [info, setInfo] = useState<LanguageInfo | null>(null);
  const [unknown, setUnknown] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    languageGet().then(
      (answer) => {
        if (live) {
          setInfo(answer);
        }
      },
      () => {
        if (live) {
          setUnknown(true);
        }
      },
    );
    return () => {
      live = false;
    };
  }, []);
  useSubscription(onLanguage, setInfo);

  if (unknown || info === null) {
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
  // "Automatic" names the language the app would speak when following the computer.
  const automatic = wordsOf(resolveLanguage('auto', info.system)).name;
  return (
    <label className="langButton" title={error ?? w.settings.language.title}>
      <GlobeIcon />
      <span>{wordsOf(spokenIn(info)).name}</span>
      <ChevronIcon size={12} className="langButton-chevron" />
      <select
        className="langButton-menu"
        aria-label={w.settings.language.title}
        value={info.choice}
        onChange={(event) => choose(event.target.value)}
      >
        <option value="auto">{w.settings.language.automatic(automatic)}</option>
        {LANGUAGES.map((language) => (
          <option key={language} value={language}>
            {wordsOf(language).name}
          </option>
        ))}
      </select>
    </label>
  );
}
