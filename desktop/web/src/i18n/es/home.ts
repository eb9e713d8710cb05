import type { Words } from '../words';
import type { Nouns } from './device';

export function home(n: Nouns): Words['home'] {
  return {
    ask: `¿Qué le pasa a tu ${n.device}?`,
    placeholder: 'Escríbelo aquí, con tus propias palabras',
    placeholderAttached: 'Añade unas palabras sobre esto',
    orChoose: 'O elige una opción:',
    choiceWifi: 'Mi wifi se corta a cada rato',
    choicePrinter: 'Mi impresora no imprime',
    choiceSlow: `Mi ${n.device} va lento`,
    choiceScan: `Revisar todo mi ${n.device}`,
    troubleTitle: 'Ahora mismo no se puede conectar con Mendly',
    tellMore: 'Cuéntame más',
    diskFullTitle: `A tu ${n.device} casi no le queda espacio`,
    diskFullBody: 'Eso puede volverlo lento e impedir que se guarden fotos y correos.',
    diskFullAction: 'Liberar espacio',
    diskFullAsk: `Liberar espacio en mi ${n.device}`,
    diskFailingTitle: `El disco ${n.ofDevice} informa de un problema`,
    diskFailingBody: 'Haz pronto una copia de seguridad de tus fotos y archivos.',
    diskFailingAsk: 'Mi disco informa de un problema',
    batteryTitle: `La batería ${n.ofDevice} necesita revisión`,
    batteryBody: `Puede agotarse rápido o apagar el ${n.device} sin avisar.`,
    batteryAsk: `La batería de mi ${n.device} dice que necesita revisión`,
    busyTitle: (app) => `${app} lleva media hora ocupado`,
    busyBody: `Eso puede hacer que tu ${n.device} vaya lento y se caliente.`,
    busyAsk: (app) => `${app} lleva media hora ocupando mi ${n.device}`,
    updateTitle: 'Hay una nueva versión de Mendly lista',
    updateBody: 'La actualización es gratuita y Mendly se vuelve a abrir solo cuando termina.',
    tooOldTitle: 'Mendly necesita una actualización',
    tooOldBody: 'Esta versión es demasiado antigua para conectarse. La actualización es gratuita y Mendly se vuelve a abrir solo cuando termina.',
    blockedTitle: 'Mendly no puede conectarse',
    offlineTitle: `Tu ${n.device} no está conectado a internet`,
    offlineBody: 'Mendly necesita internet para hablar contigo, pero aun así puede intentar arreglar la conexión por su cuenta.',
    offlineAction: 'Arreglar mi conexión a internet',
    offlineNote: 'Gratis. Tú decides qué cambia.',
  };
}
