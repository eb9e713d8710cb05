// The main window's Settings: a header with Back, a row of seven tabs, and the open tab. Each tab
// is made afresh whenever it shows, so it reads what it needs as it opens.
import { useState, type MouseEvent } from 'react';
import type { UpdateState } from '../../App/updates';
import { SETTINGS_SECTIONS, type SettingsSection } from '../../App/useShell';
import { useWords } from '../../i18n';
import { startDragging } from '../../lib/core';
import type { SessionInfo, UpdateInfo } from '../../lib/records';
import type { ScanState } from '../../lib/scan';
import { Button, Chip } from '../../ui';
import { HelperSetup } from '../HelperSetup';
import { AccountTab } from './Account';
import { HistoryTab } from './History';
import { PermissionsTab } from './Permissions';
import { PrivacyTab } from './Privacy';
import { ThisPcTab } from './ThisPc';
import { UpdatesTab } from './Updates';
import './Settings.css';

export interface SettingsProps {
  section?: SettingsSection;
  session: SessionInfo | null;
  // The shell's copy of the last health scan.
  scan: ScanState;
  // The shell's one update install, and a newer version it found at start.
  update: UpdateState;
  available: UpdateInfo | null;
  onInstallUpdate: () => void;
  onBack: () => void;
  onSignedOut: () => void;
  onOpenConversation: (id: string) => void;
  onHelperReady?: () => void;
  now?: () => number;
}

export function Settings({
  section = 'permissions',
  session,
  scan,
  update,
  available,
  onInstallUpdate,
  onBack,
  onSignedOut,
  onOpenConversation,
  onHelperReady = () => {},
  now = Date.now,
}: SettingsProps) {
  const w = useWords();
  const [tab, setTab] = useState<SettingsSection>(section);

  // The header moves the window; its button still takes clicks.
  const onHeaderMouseDown = (event: MouseEvent) => {
    if (event.button === 0 && event.detail === 1 && !(event.target as Element).closest('button')) {
      startDragging().catch(() => {});
    }
  };

  let content;
  switch (tab) {
    case 'permissions':
      content = <PermissionsTab />;
      break;
    case 'account':
      content = <AccountTab session={session} onSignedOut={onSignedOut} />;
      break;
    case 'privacy':
      content = <PrivacyTab />;
      break;
    case 'history':
      content = <HistoryTab now={now} onOpenConversation={onOpenConversation} />;
      break;
    case 'this-mac':
      content = <ThisPcTab scan={scan} now={now} />;
      break;
    case 'helper':
      content = <HelperSetup onReady={onHelperReady} />;
      break;
    case 'updates':
      content = <UpdatesTab update={update} available={available} onInstallUpdate={onInstallUpdate} />;
      break;
  }

  return (
    <div className="settings">
      <header className="settings-header" onMouseDown={onHeaderMouseDown}>
        <Button variant="ghost" onClick={onBack}>
          {w.common.back}
        </Button>
        <h1 className="settings-title">{tab === 'history' ? w.common.history : w.settings.title}</h1>
      </header>
      <div className="settings-tabs" role="group" aria-label={w.settings.sectionsLabel}>
        {SETTINGS_SECTIONS.map((id) => (
          <Chip key={id} selected={id === tab} onClick={() => setTab(id)}>
            {w.settings.sections[id]}
          </Chip>
        ))}
      </div>
      {tab === 'helper' ? (
        <div className="settings-content" key={tab} data-tab={tab}>
          {content}
        </div>
      ) : (
        <section
          className="settings-content"
          key={tab}
          data-tab={tab}
          aria-label={w.settings.sections[tab]}
          data-readable={tab === 'history' || tab === 'this-mac' ? 'true' : undefined}
        >
          {content}
        </section>
      )}
    </div>
  );
}
