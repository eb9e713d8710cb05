// The privacy policy in plain words: the English one, which applies, and a translation into each
// of the screens' other languages. It is data only, apart from the screens' texts, so that the
// service can publish the same words; the Privacy tab shows the one for the app's language.
import { GERMAN_POLICY } from './de';
import { PRIVACY_POLICY } from './en';
import { SPANISH_POLICY } from './es';
import { FRENCH_POLICY } from './fr';
import { ITALIAN_POLICY } from './it';
import { PORTUGUESE_POLICY } from './pt';
import { POLICY_LANGUAGES, type PolicyLanguage, type PrivacyPolicy } from './types';

export { PRIVACY_POLICY } from './en';
export { POLICY_LANGUAGES, type PolicyLanguage, type PolicySection, type PrivacyPolicy } from './types';

const POLICIES: Record<PolicyLanguage, PrivacyPolicy> = {
  en: PRIVACY_POLICY,
  de: GERMAN_POLICY,
  fr: FRENCH_POLICY,
  es: SPANISH_POLICY,
  it: ITALIAN_POLICY,
  pt: PORTUGUESE_POLICY,
};

function isPolicyLanguage(value: string): value is PolicyLanguage {
  return (POLICY_LANGUAGES as readonly string[]).includes(value);
}

// The policy for a language tag: its primary subtag ("de-CH" is German, "pt_BR" Portuguese);
// every other tag, and none, gives the English one.
export function policyIn(tag?: string | null): PrivacyPolicy {
  const primary = (tag ?? 'en').split(/[-_]/, 1)[0]?.toLowerCase() ?? 'en';
  return isPolicyLanguage(primary) ? POLICIES[primary] : PRIVACY_POLICY;
}

// Every language's policy, English first.
export function allPolicies(): PrivacyPolicy[] {
  return POLICY_LANGUAGES.map((language) => POLICIES[language]);
}
