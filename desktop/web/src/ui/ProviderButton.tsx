import type { Provider } from '../lib/records';
import './ProviderButton.css';

// The providers' own names, the same in every language.
export const PROVIDER_NAMES: Record<Provider, string> = {
  apple: 'Apple',
  google: 'Google',
  microsoft: 'Microsoft',
};

export interface ProviderButtonProps {
  provider: Provider;
  onClick: () => void;
  disabled?: boolean;
}

// "Sign in with …" has no key in the language trees: the providers' guidelines keep it as it is.
export function ProviderButton({ provider, onClick, disabled = false }: ProviderButtonProps) {
  return (
    <button type="button" className={`providerButton provider-${provider}`} onClick={onClick} disabled={disabled}>
      <BrandMark provider={provider} />
      <span>Sign in with {PROVIDER_NAMES[provider]}</span>
    </button>
  );
}

// Each provider's published mark, drawn in the page: nothing is downloaded.
export function BrandMark({ provider, size = 18 }: { provider: Provider; size?: number }) {
  const frame = { viewBox: '0 0 18 18', width: size, height: size, 'aria-hidden': true, focusable: false } as const;
  switch (provider) {
    case 'apple':
      return (
        <svg {...frame} fill="currentColor">
          <path d="M12.4 9.5c0-1.6 1.3-2.4 1.4-2.5-.8-1.1-2-1.3-2.4-1.3-1-.1-2 .6-2.5.6-.5 0-1.3-.6-2.2-.6-1.1 0-2.2.7-2.8 1.7-1.2 2-.3 5.1.9 6.7.6.8 1.2 1.7 2.1 1.7.8 0 1.2-.5 2.2-.5s1.3.5 2.2.5c.9 0 1.5-.8 2.1-1.7.6-.9.9-1.8.9-1.9 0 0-1.9-.7-1.9-2.7zM10.8 4.7c.5-.6.8-1.4.7-2.2-.7 0-1.5.5-2 1.1-.4.5-.8 1.3-.7 2.1.8 0 1.5-.4 2-1z" />
        </svg>
      );
    case 'google':
      return (
        <svg {...frame} fill="none" strokeWidth="3.2">
          <path d="M9.4 9h6" stroke="#4285F4" />
          <path d="M15.4 9a6.4 6.4 0 0 1-1.87 4.53" stroke="#4285F4" />
          <path d="M13.53 13.53A6.4 6.4 0 0 1 3.46 12.2" stroke="#34A853" />
          <path d="M3.46 12.2a6.4 6.4 0 0 1 .3-6.87" stroke="#FBBC05" />
          <path d="M3.76 5.33a6.4 6.4 0 0 1 9.77-.86" stroke="#EA4335" />
        </svg>
      );
    case 'microsoft':
      return (
        <svg {...frame}>
          <rect x="1" y="1" width="7.6" height="7.6" fill="#F25022" />
          <rect x="9.4" y="1" width="7.6" height="7.6" fill="#7FBA00" />
          <rect x="1" y="9.4" width="7.6" height="7.6" fill="#00A4EF" />
          <rect x="9.4" y="9.4" width="7.6" height="7.6" fill="#FFB900" />
        </svg>
      );
  }
}
