import { Conversation } from '../screens/Conversation';
import { Home } from '../screens/Home';
import { Settings } from '../screens/Settings';
import { useShellModel } from './useShell';
// The screens that the main window's routes hold, each in the window's page frame: they read the
// shell through ShellContext.
export function HomeFrame() {
  const model = useShellModel();
  const { handlers } = model;
  return (
    <div className="homeFrame" data-screen="home">
      <Home
        connection={model.agent.state.connection}
        session={model.agent.state.session}
        scan={model.scan}
        helperDone={model.helperDone}
        watch={model.watch}
        update={model.update}
        updateOffered={model.available !== null && !model.updateLater}
        problemEndedAt={model.problemEndedAt}
        start={handlers.start}
        rescue={handlers.rescue}
        retry={handlers.retry}
        installUpdate={handlers.installUpdate}
        updateLater={handlers.updateLater}
        helperReady={handlers.helperReady}
        openHistory={handlers.openHistory}
        openSettings={handlers.openSettings}
      />
    </div>
  );
}

export function ConversationFrame() {
  const model = useShellModel();
  const { handlers } = model;
  return (
    <div className="home" data-screen="conversation">
      <Conversation
        agent={model.agent}
        onClose={handlers.closeConversation}
        onRetry={handlers.retry}
        update={model.update}
        onInstallUpdate={handlers.installUpdate}
        settingsApp={model.settingsApp}
      />
    </div>
  );
}

export function SettingsFrame() {
  const model = useShellModel();
  const { handlers } = model;
  return (
    <div className="home" data-screen="settings">
      <Settings
        key={model.settings ?? 'permissions'}
        section={model.settings ?? 'permissions'}
        session={model.agent.state.session}
        scan={model.scan}
        update={model.update}
        available={model.available}
        onInstallUpdate={handlers.installUpdate}
        onBack={handlers.closeSettings}
        onSignedOut={handlers.signOut}
        onOpenConversation={handlers.openConversation}
        onHelperReady={handlers.helperReady}
      />
    </div>
  );
}
