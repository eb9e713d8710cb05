import { numbersFor } from '../numbers';
import type { Words } from '../words';

const { count } = numbersFor('pt-BR');
const plural = (n: number, one: string, many: string) => `${count(n)} ${n === 1 ? one : many}`;

export function ui(): Words['ui'] {
  return {
    bar: {
      placeholder: 'Descreva um problema ou cole uma mensagem de erro',
      label: 'Descreva um problema',
      addScreenshot: 'Adicionar uma captura de tela',
      send: 'Enviar',
    },
    approval: {
      eyebrow: 'Precisa do seu OK',
      fixIt: 'Corrigir',
      approved: 'Aprovado',
      approvedAlways: 'Aprovado. O Mendly não vai perguntar de novo sobre alterações assim.',
      stopped: 'Parado. Nada mudou.',
      expired: 'Sem resposta a tempo. Nada mudou.',
      blocked: 'Não feito.',
      later: 'Ignorado. Nada mudou.',
    },
    steps: {
      spoken: {
        running: 'em andamento',
        ok: 'ok',
        warn: 'precisa de atenção',
        crit: 'falhou',
        stopped: 'parado',
        ongoing: 'ainda em andamento',
      },
      running: (title: string): string => `${title}…`,
      stillRunning: (what: string): string => `Ainda em andamento · ${what}`,
      steps: (n: number): string => plural(n, 'passo', 'passos'),
      stopped: (done: number, total: number, kind: 'fix' | 'checks'): string =>
        kind === 'fix'
          ? `Parado · ${count(done)} de ${plural(total, 'passo feito', 'passos feitos')}`
          : `Parado · ${count(done)} de ${plural(total, 'verificação feita', 'verificações feitas')}`,
      fixDone: (title: string, n: number): string => `${title} · ${plural(n, 'passo feito', 'passos feitos')}`,
      checksDone: (title: string, n: number, flagged: number): string => {
        const checks = plural(n, 'verificação', 'verificações');
        if (flagged === 0) {
          return `${title} · ${checks}, tudo certo`;
        }
        return `${title} · ${checks}, ${count(flagged)} ${flagged === 1 ? 'precisa' : 'precisam'} de atenção`;
      },
    },
    result: {
      saved: 'Salvo no histórico',
    },
    stop: {
      label: 'Parar',
      title: 'Parar (Esc)',
    },
    thinking: 'Pensando…',
    readouts: 'Leituras',
  };
}
