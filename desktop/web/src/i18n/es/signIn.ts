import type { Words } from '../words';

const opening = (name: string) => name.charAt(0).toUpperCase() + name.slice(1);

export function signIn(): Words['signIn'] {
  return {
    welcome: 'Te damos la bienvenida a Mendly',
    label: 'Iniciar sesión',
    title: 'Inicia sesión en Mendly',
    or: 'o',
    codeIntro: 'Te enviaremos un código de 6 dígitos por correo. Sin contraseñas que recordar.',
    emailLabel: 'Correo electrónico',
    sendCode: 'Enviar código',
    enterEmail: 'Escribe tu dirección de correo electrónico.',
    sixDigits: 'El código tiene 6 dígitos.',
    browserTitle: 'Termina en tu navegador',
    waitingBrowser: 'Esperando a tu navegador…',
    openAgain: 'Volver a abrir',
    moreTitle: 'Un paso más',
    codeTitle: 'Introduce el código',
    codeSentBefore: 'Hemos enviado un código de 6 dígitos a ',
    codeSentAfter: '.',
    codeLabel: 'Código de 6 dígitos',
    signIn: 'Iniciar sesión',
    newCode: 'Enviar un código nuevo',
    changeEmail: 'Cambiar correo',
    cancelled: 'Se ha cancelado el inicio de sesión.',
    timedOut: 'Ha tardado demasiado. Vuelve a intentarlo.',
    wrongCode: 'El código no es correcto o ha caducado. Revisa el correo o pide un código nuevo.',
    thatProvider: 'ese proveedor',
    browserLine: (name) => `Hemos abierto ${name} en tu navegador. Inicia sesión allí y vuelve aquí.`,
    failedLine: (name) => `No se ha podido iniciar sesión con ${name}. Vuelve a intentarlo o usa tu correo.`,
    moreStepLine: (name) =>
      `${opening(name)} no nos ha dado una dirección de correo que podamos confirmar. Escribe la tuya y te enviaremos un código de 6 dígitos. Usamos esta dirección para los códigos de inicio de sesión y los recibos.`,
    removeLine: (name) =>
      `¿Quitar ${name}? Esta cuenta de ${name} dejará de ser una forma de iniciar sesión. Los dispositivos que ya han iniciado sesión siguen conectados.`,
  };
}
