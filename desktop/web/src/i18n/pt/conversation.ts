import type { Words } from '../words';
import type { Nouns } from './device';

export function conversation(n: Nouns): Words['conversation'] {
  return {
    label: 'Conversa',
    problem: 'Problema',
    waiting: 'Aguardando a conexão…',
    notSent: 'Ainda não enviado: não foi possível falar com o servidor. A mensagem será enviada quando a conexão voltar.',
    notSentBecause: (message: string): string => `Não enviado: ${message}`,
    reconnecting: 'Reconectando…',
    stopping: 'Parando depois deste passo…',
    stoppingKeep: (keep: string): string => `Parando depois deste passo… ${keep}.`,
    keepInMind: {
      'system.disk_repair': 'Mantenha a unidade conectada',
    },
    stopped: 'Parado. Escreva abaixo para continuar ou comece um novo problema.',
    noAnswer: 'Sem resposta a tempo',
    finishedBeforeStop: (title: string): string => `“${title}” terminou antes de o Mendly parar.`,
    stillRunning: (title: string): string => `“${title}” ainda está em andamento.`,
    stillRunningKeep: (title: string, keep: string): string =>
      `“${title}” ainda está em andamento. ${keep} até o Mendly dizer que terminou. Escreva abaixo para perguntar como está indo.`,
    status: {
      diagnosing: 'Investigando…',
      waiting_for_user: 'Aguardando você',
      fixing: 'Corrigindo…',
      verifying: 'Verificando a correção…',
      fixed: 'Concluído',
      not_fixed: 'Concluído',
      refused: 'Não pode ajudar com isso',
      ended: 'Concluído',
    },
    notConnected: 'Sem conexão',
    stoppingStatus: 'Parando…',
    phase: {
      approved: 'começando…',
      denied: 'recusado',
      blocked: 'bloqueado',
      timeout: 'tempo esgotado',
      error: 'falhou',
      stopped: 'parado',
    },
    stillRunningValue: 'ainda em andamento',
    fixing: 'Corrigindo',
    checking: 'Verificando',
    fixDone: 'Concluído',
    checked: 'Verificado',
    doThis: 'Faça isto',
    opened: 'Aberto',
    undoFailed: 'Não foi possível desfazer a alteração.',
    rescueNote: `O Resgate de rede roda no seu ${n.device} sem a IA; nada do que você digitar é enviado.`,
    askElse: 'Pergunte sobre outra coisa…',
    reply: 'Responder…',
    replyLabel: 'Resposta',
  };
}
