// The screens that the main window's routes hold, each drawing the window's page frame until its
// own screen is built in: they read the shell through ShellContext.
export function HomeFrame() {
  return <div className="home" data-screen="home" />;
}

export function ConversationFrame() {
  return <div className="home" data-screen="conversation" />;
}

export function SettingsFrame() {
  return <div className="home" data-screen="settings" />;
}
