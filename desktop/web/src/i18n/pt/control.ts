import type { Words } from '../words';
import type { Nouns } from './device';

export function control(n: Nouns): Words['control'] {
  const device = n.theDevice.charAt(0).toUpperCase() + n.theDevice.slice(1);
  return {
    eyebrow: 'Permissão',
    title: 'Deixar o Mendly usar o mouse',
    body: `${device} pergunta uma vez só. Em cada lista, ative a chave ao lado do Mendly. Se ${n.theDevice} oferecer fechar o Mendly, escolha Mais tarde.`,
    permissions: {
      screen: { name: 'Gravação de tela', why: 'Para o Mendly ver a janela de configurações.' },
      accessibility: { name: 'Acessibilidade', why: 'Para o Mendly clicar e digitar.' },
    },
  };
}
