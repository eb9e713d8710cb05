import type { Words } from '../words';

const opening = (name: string) => name.charAt(0).toUpperCase() + name.slice(1);

export function signIn(): Words['signIn'] {
  return {
    welcome: 'Boas-vindas ao Mendly',
    label: 'Entrar',
    title: 'Entre no Mendly',
    or: 'ou',
    codeIntro: 'Vamos enviar um código de 6 dígitos para o seu e-mail. Nenhuma senha para lembrar.',
    emailLabel: 'Endereço de e-mail',
    sendCode: 'Enviar código',
    enterEmail: 'Digite seu endereço de e-mail.',
    sixDigits: 'O código tem 6 dígitos.',
    browserTitle: 'Termine no navegador',
    waitingBrowser: 'Aguardando o navegador…',
    openAgain: 'Abrir de novo',
    moreTitle: 'Só mais um passo',
    codeTitle: 'Digite o código',
    codeSentBefore: 'Enviamos um código de 6 dígitos para ',
    codeSentAfter: '.',
    codeLabel: 'Código de 6 dígitos',
    signIn: 'Entrar',
    newCode: 'Enviar um novo código',
    changeEmail: 'Alterar e-mail',
    cancelled: 'O login foi cancelado.',
    timedOut: 'Demorou demais. Tente novamente.',
    wrongCode: 'O código está errado ou expirou. Verifique o e-mail ou envie um novo código.',
    thatProvider: 'esse provedor',
    browserLine: (name) => `Abrimos o login com ${name} no seu navegador. Entre por lá e depois volte aqui.`,
    failedLine: (name) => `Não foi possível entrar com ${name}. Tente novamente ou use seu e-mail.`,
    moreStepLine: (name) =>
      `${opening(name)} não informou um endereço de e-mail que possamos confirmar. Digite o seu e enviaremos um código de 6 dígitos. Usamos esse endereço para códigos de login e recibos.`,
    removeLine: (name) =>
      `Remover ${name}? Esta conta ${name} deixará de ser uma forma de entrar. Os dispositivos que já entraram continuam conectados.`,
  };
}
