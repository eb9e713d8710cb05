import { useEffect, useState } from 'react';
import { inShell, macosMajor, settingsAppName, SYSTEM_SETTINGS } from '../lib/core';
import { DEFAULT_SETTINGS_APP, type SettingsApp } from '../lib/env';

// What the system calls its settings app, asked once at start; the defaults until both answer.
export function useSettingsApp(): SettingsApp {
  const [app, setApp] = useState<SettingsApp>(DEFAULT_SETTINGS_APP);
  useEffect(() => {
    if (!inShell) {
      return undefined;
    }
    let live = true;
    void Promise.all([settingsAppName(), macosMajor()]).then(([name, major]) => {
      if (live) {
        setApp({
          name: typeof name === 'string' && name.trim() !== '' ? name.trim() : SYSTEM_SETTINGS,
          macosMajor: Number.isInteger(major) ? major : null,
        });
      }
    });
    return () => {
      live = false;
    };
  }, []);
  return app;
}
