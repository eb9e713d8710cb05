// The providers a user can sign in with and the sentences about them, shared by the sign-in
// card and Settings' ways to sign in.
import { t } from '../i18n';
import { PROVIDER_NAMES } from '../ui';
import type { Platform } from './env';
import { PROVIDERS, type Provider } from './records';

export function isProvider(name: unknown): name is Provider {
  return typeof name === 'string' && (PROVIDERS as readonly string[]).includes(name);
}

// The provider's own name, the same in every language; one the screens do not know is "that
// provider".
export function providerName(provider: string): string {
  return isProvider(provider) ? PROVIDER_NAMES[provider] : t().signIn.thatProvider;
}

// The providers the service offers, in its order, without names the screens do not know and
// without repeats; on Windows Microsoft goes first.
export function orderProviders(offered: readonly unknown[], platform: Platform): Provider[] {
  const providers: Provider[] = [];
  for (const name of offered) {
    if (isProvider(name) && !providers.includes(name)) {
      providers.push(name);
    }
  }
  if (platform === 'windows' && providers.includes('microsoft')) {
    return ['microsoft', ...providers.filter((provider) => provider !== 'microsoft')];
  }
  return providers;
}

export const browserLine = (provider: string): string => t().signIn.browserLine(providerName(provider));
export const failedLine = (provider: string): string => t().signIn.failedLine(providerName(provider));
export const moreStepLine = (provider: string): string => t().signIn.moreStepLine(providerName(provider));
export const removeLine = (provider: string): string => t().signIn.removeLine(providerName(provider));
