// The privacy policy as data: the English one, which applies, and its translations.
export interface PolicySection {
  title: string;
  bullets: string[];
}

export interface PrivacyPolicy {
  // The date of this version, YYYY-MM-DD.
  version: string;
  // A translation only: the date of the English version it translates.
  translates?: string;
  // A translation only: that it is one, and that the English version applies where they differ.
  appliesNote?: string;
  title: string;
  intro: string;
  sections: PolicySection[];
}

export const POLICY_LANGUAGES = ['en', 'de', 'fr', 'es', 'it', 'pt'] as const;
export type PolicyLanguage = (typeof POLICY_LANGUAGES)[number];

// The operator and where privacy questions and requests go.
export const OPERATOR = 'Mendly';
export const OPERATOR_SITE = 'https://mendly.example';
export const PRIVACY_ADDRESS = 'support@mendly.example';
