import type { Nouns } from './device';

// The card that asks for the screen permissions before Mendly drives the mouse.
export function control(n: Nouns) {
  return {
    eyebrow: 'Permission',
    title: 'Let Mendly use the mouse',
    body: `Your ${n.device} asks you once. In each list, turn on the switch next to Mendly. If your ${n.device} offers to quit Mendly, choose Later.`,
    permissions: {
      screen: { name: 'Screen Recording', why: 'So Mendly can see the settings window.' },
      accessibility: { name: 'Accessibility', why: 'So Mendly can click and type.' },
    },
  };
}
