import { Activity, type ReactNode } from 'react';
import { useWords } from '../i18n';
import { SignIn } from '../screens/SignIn';
import { LanguageButton, Toast } from '../ui';
import { ConversationFrame, HomeFrame, SettingsFrame } from './frames';
import { TitleBand } from './TitleBand';
import { ShellContext, useShell } from './useShell';

// What the main window shows, by the first rule that applies: nothing to read while the program
// is asked who is signed in; the sign-in layout while nobody is; the conversation while the user
// asked to see a problem and one is held; else Home. Settings opens over either, and the screen
// under it stays mounted, hidden, its state kept and its timers and listeners paused.
export function Shell() {
  const w = useWords();
  const model = useShell();
  const { auth, agent, settings, conversationShown } = model;
  let screen: ReactNode;
  if (auth === null) {
    screen = <div className="home" data-screen="waiting" />;
  } else if (auth.state === 'signed_out' || agent.state.connection.state === 'signed_out') {
    screen = (
      <div className="home" data-screen="sign-in">
        <TitleBand />
        <div className="topBar">
          <LanguageButton />
        </div>
        <div className="stack">
          <h1 className="ask">{w.signIn.welcome}</h1>
          <SignIn onSignedIn={model.handlers.signedIn} />
        </div>
      </div>
    );
  } else {
    screen = (
      <>
        {conversationShown || settings !== null ? <TitleBand /> : null}
        <Activity mode={settings === null ? 'visible' : 'hidden'}>
          {conversationShown ? <ConversationFrame /> : <HomeFrame />}
        </Activity>
        {settings !== null ? <SettingsFrame /> : null}
      </>
    );
  }
  return (
    <ShellContext value={model}>
      {screen}
      <Toast message={model.toast} />
    </ShellContext>
  );
}
