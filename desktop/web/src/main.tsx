import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { startLanguage } from './i18n/start';
import { platform } from './lib/env';
import './ui/style.css';

// Before the first paint: the system the style sheets draw for, then the language.
document.documentElement.dataset.platform = platform;
const root = document.getElementById('root');
if (root === null) {
  throw new Error('missing #root');
}
void startLanguage().finally(() => {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
});
