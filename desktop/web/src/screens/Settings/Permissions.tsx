// What Mendly may change by itself, per permission group: Auto, Ask or Never.
import { useEffect, useState } from 'react';
import { useWords } from '../../i18n';
import { errorText, permissionsGet, permissionsSet } from '../../lib/core';
import { PERMISSION_MODES, type PermissionGroup, type PermissionMode } from '../../lib/records';
import { Chip } from '../../ui';
import { permissionGroups } from './rules';

type Modes = Partial<Record<PermissionGroup, PermissionMode>>;

function isMode(value: unknown): value is PermissionMode {
  return typeof value === 'string' && (PERMISSION_MODES as readonly string[]).includes(value);
}

// The program's pairs as a map; a pair that is not a group and a mode is left out.
function modesOf(pairs: unknown): Modes {
  const modes: Modes = {};
  if (!Array.isArray(pairs)) {
    return modes;
  }
  for (const pair of pairs) {
    if (Array.isArray(pair) && typeof pair[0] === 'string' && isMode(pair[1])) {
      modes[pair[0] as PermissionGroup] = pair[1];
    }
  }
  return modes;
}

export function PermissionsTab() {
  const w = useWords();
  const [modes, setModes] = useState<Modes | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let gone = false;
    permissionsGet().then(
      (pairs) => {
        if (!gone) setModes(modesOf(pairs));
      },
      (failure: unknown) => {
        if (!gone) setError(errorText(failure));
      },
    );
    return () => {
      gone = true;
    };
  }, []);

  const choose = (group: PermissionGroup, mode: PermissionMode) => {
    setModes((now) => ({ ...now, [group]: mode }));
    setError(null);
    permissionsSet(group, mode).catch((failure: unknown) => setError(errorText(failure)));
  };

  const rows = modes === null ? [] : permissionGroups().filter((group) => modes[group.id] !== undefined);
  return (
    <div className="settings-tab">
      <p className="settings-lead">{w.settings.permissionsLead}</p>
      {error !== null ? <p className="settings-error">{error}</p> : null}
      {rows.length > 0 ? (
        <ul className="settings-rows">
          {rows.map((group) => (
            <li key={group.id} className="settings-row" data-group={group.id}>
              <div className="settings-rowText">
                <span className="settings-rowTitle">{group.label}</span>
                <span className="settings-rowNote">{group.example}</span>
              </div>
              <fieldset className="settings-modes">
                <legend className="srOnly">{w.settings.modesLegend(group.label)}</legend>
                {PERMISSION_MODES.map((mode) => (
                  <Chip key={mode} selected={modes?.[group.id] === mode} onClick={() => choose(group.id, mode)}>
                    {w.settings.modes[mode]}
                  </Chip>
                ))}
              </fieldset>
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}
