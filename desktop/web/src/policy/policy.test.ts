import { describe, expect, it } from 'vitest';
import { allPolicies, policyIn, POLICY_LANGUAGES, PRIVACY_POLICY } from '.';

describe('policyIn', () => {
  it.each([
    ['de-CH', 'Datenschutzerklärung von Mendly', true],
    ['nl', 'Mendly privacy policy', false],
    [undefined, 'Mendly privacy policy', false],
    ['', 'Mendly privacy policy', false],
    ['PT_br', 'Política de privacidade do Mendly', true],
    ['pt-BR', 'Política de privacidade do Mendly', true],
    ['en-GB', 'Mendly privacy policy', false],
  ])('%j gives %j', (tag, title, translated) => {
    const policy = policyIn(tag);
    expect(policy.title).toBe(title);
    expect(policy.appliesNote !== undefined).toBe(translated);
    expect(policy.translates !== undefined).toBe(translated);
  });
});

describe('the six policies', () => {
  const policies = allPolicies();

  it('come English first, one per language, all of the same version', () => {
    expect(policies).toHaveLength(POLICY_LANGUAGES.length);
    expect(policies[0]).toBe(PRIVACY_POLICY);
    expect(PRIVACY_POLICY.title).toBe('Mendly privacy policy');
    for (const policy of policies) {
      expect(policy.version).toBe('2026-11-04');
    }
    for (const policy of policies.slice(1)) {
      expect(policy.translates).toBe(PRIVACY_POLICY.version);
    }
  });

  it('have the same sections with the same number of bullets, bullet by bullet', () => {
    const shape = (i: number) => policies[i]!.sections.map((part) => part.bullets.length);
    for (let i = 1; i < policies.length; i += 1) {
      expect(shape(i)).toEqual(shape(0));
    }
    for (const policy of policies) {
      for (const bullet of policy.sections.flatMap((part) => part.bullets)) {
        expect(bullet.trim()).not.toBe('');
      }
    }
  });

  it('carry their headings and notes in each language', () => {
    const headings = POLICY_LANGUAGES.map((language) => policyIn(language).sections.map((part) => part.title));
    expect(headings).toEqual([
      ['Who we are', 'What leaves your computer', 'What is replaced before it leaves', 'What never leaves your computer', 'What we keep, and for how long', 'Who sees it', 'Delete your account'],
      ['Wer wir sind', 'Was Ihren Computer verlässt', 'Was ersetzt wird, bevor es Ihren Computer verlässt', 'Was Ihren Computer nie verlässt', 'Was wir speichern und wie lange', 'Wer es sieht', 'Ihr Konto löschen'],
      ['Qui nous sommes', 'Ce qui quitte votre ordinateur', 'Ce qui est remplacé avant de partir', 'Ce qui ne quitte jamais votre ordinateur', 'Ce que nous conservons, et pendant combien de temps', 'Qui voit ces données', 'Supprimer votre compte'],
      ['Quiénes somos', 'Qué sale de tu equipo', 'Qué se reemplaza antes de salir', 'Qué no sale nunca de tu equipo', 'Qué guardamos y durante cuánto tiempo', 'Quién lo ve', 'Eliminar tu cuenta'],
      ['Chi siamo', 'Cosa esce dal tuo computer', 'Cosa viene sostituito prima di uscire', 'Cosa non esce mai dal tuo computer', 'Cosa conserviamo, e per quanto tempo', 'Chi vede i dati', 'Elimina il tuo account'],
      ['Quem somos', 'O que sai do seu computador', 'O que é substituído antes de sair', 'O que nunca sai do seu computador', 'O que guardamos e por quanto tempo', 'Quem vê esses dados', 'Excluir sua conta'],
    ]);
    expect(POLICY_LANGUAGES.map((language) => policyIn(language).appliesNote)).toEqual([
      undefined,
      'Dies ist eine Übersetzung; wo sie von der englischen Fassung abweicht, gilt die englische Fassung.',
      'Ceci est une traduction\u00a0: en cas de différence avec la version anglaise, c’est la version anglaise qui s’applique.',
      'Esta es una traducción; si difiere de la versión en inglés, se aplica la versión en inglés.',
      'Questa è una traduzione: dove differisce dalla versione inglese, vale la versione inglese.',
      'Esta é uma tradução; onde ela for diferente da versão em inglês, vale a versão em inglês.',
    ]);
  });

  it('name the operator and the address for privacy requests in every language', () => {
    for (const policy of policies) {
      const whoWeAre = policy.sections[0]!.bullets.join(' ');
      expect(whoWeAre).toContain('Mendly');
      expect(whoWeAre).toContain('support@mendly.example');
    }
  });
});
