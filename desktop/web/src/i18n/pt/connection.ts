import { numbersFor } from '../numbers';
import type { Words } from '../words';
import type { Nouns } from './device';

const { count } = numbersFor('pt-BR');

export function connection(n: Nouns): Words['connection'] {
  return {
    generic: 'Não foi possível acessar o servidor do Mendly. Verifique sua internet.',
    slow: 'Ainda conectando. Está demorando mais que o normal; verifique sua internet.',
    notConnected: 'Sem conexão. Verifique sua internet e tente novamente.',
    reasons: {
      unreachable: 'Não foi possível acessar o servidor. Verifique sua conexão com a internet.',
      refused: 'O servidor recusou a conexão.',
      timeout: 'O servidor não respondeu a tempo.',
      tls: 'Não foi possível estabelecer uma conexão segura com o servidor.',
      rejected: 'O servidor rejeitou a conexão.',
      dropped: 'A conexão com o servidor caiu.',
      token: 'Não foi possível renovar seu login.',
      crashed: 'Algo deu errado na conexão do aplicativo.',
    },
    tryingNow: 'Tentando novamente agora…',
    tryingIn: (seconds) => `Nova tentativa em ${count(seconds)} s`,
    homeTitle: 'Não foi possível conectar ao Mendly agora',
    homeInternetTrying: `Verifique se ${n.theDevice} está conectado à internet. O Mendly continua tentando.`,
    homeTrying: 'O Mendly continua tentando sozinho.',
    homeInternetStopped: `Verifique se ${n.theDevice} está conectado à internet e clique em Tentar novamente.`,
    homeStopped: 'Clique em Tentar novamente. Se isso continuar acontecendo, feche o Mendly e abra-o de novo.',
  };
}
