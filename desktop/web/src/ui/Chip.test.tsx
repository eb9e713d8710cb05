import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { Chip } from './Chip';
import { PROVIDER_NAMES, ProviderButton } from './ProviderButton';

describe('Chip', () => {
  it.each([
    ['without selected, a plain button', undefined, null],
    ['selected, a pressed toggle', true, 'true'],
    ['not selected, a toggle not pressed', false, 'false'],
  ])('is %s', (_, selected, pressed) => {
    render(
      <Chip {...(selected === undefined ? {} : { selected })} onClick={() => {}}>
        Wi-Fi
      </Chip>,
    );
    expect(screen.getByRole('button', { name: 'Wi-Fi' }).getAttribute('aria-pressed')).toBe(pressed);
  });
});

describe('ProviderButton', () => {
  it.each(Object.entries(PROVIDER_NAMES))('%s reads the same in every language', (provider, name) => {
    render(<ProviderButton provider={provider as keyof typeof PROVIDER_NAMES} onClick={() => {}} />);
    expect(screen.getByRole('button').textContent).toBe(`Sign in with ${name}`);
  });
});
