import type { Words } from '../words';
import type { Nouns } from './device';

export function home(n: Nouns): Words['home'] {
  return {
    ask: `O que há de errado com o seu ${n.device}?`,
    placeholder: 'Escreva aqui, com suas próprias palavras',
    placeholderAttached: 'Escreva algumas palavras sobre isso',
    orChoose: 'Ou escolha uma opção:',
    choiceWifi: 'Meu Wi-Fi fica caindo',
    choicePrinter: 'Minha impressora não imprime',
    choiceSlow: `Meu ${n.device} está lento`,
    choiceScan: `Verificar meu ${n.device} inteiro`,
    troubleTitle: 'Não é possível conectar ao Mendly agora',
    tellMore: 'Saiba mais',
    diskFullTitle: `Seu ${n.device} está quase sem espaço`,
    diskFullBody: 'Isso pode deixá-lo lento e impedir que fotos e e-mails sejam salvos.',
    diskFullAction: 'Liberar espaço',
    diskFullAsk: `Liberar espaço no meu ${n.device}`,
    diskFailingTitle: `O disco ${n.ofDevice} está informando um problema`,
    diskFailingBody: 'Faça logo um backup das suas fotos e arquivos.',
    diskFailingAsk: 'Meu disco está informando um problema',
    batteryTitle: `A bateria ${n.ofDevice} precisa de manutenção`,
    batteryBody: `Ela pode descarregar rápido ou desligar ${n.theDevice} sem aviso.`,
    batteryAsk: `A bateria do meu ${n.device} diz que precisa de manutenção`,
    busyTitle: (app) => `${app} está ocupado há meia hora`,
    busyBody: `Isso pode deixar o seu ${n.device} lento e quente.`,
    busyAsk: (app) => `${app} está ocupando o meu ${n.device} há meia hora`,
    updateTitle: 'Uma nova versão do Mendly está pronta',
    updateBody: 'A atualização é gratuita, e o Mendly abre de novo sozinho quando terminar.',
    tooOldTitle: 'O Mendly precisa ser atualizado',
    tooOldBody: 'Esta versão é antiga demais para se conectar. A atualização é gratuita, e o Mendly abre de novo sozinho quando terminar.',
    blockedTitle: 'O Mendly não consegue se conectar',
    offlineTitle: `Seu ${n.device} não está conectado à internet`,
    offlineBody: 'O Mendly precisa da internet para conversar com você, mas ainda pode tentar consertar a conexão sozinho.',
    offlineAction: 'Consertar minha conexão com a internet',
    offlineNote: 'Grátis. Você decide o que muda.',
  };
}
