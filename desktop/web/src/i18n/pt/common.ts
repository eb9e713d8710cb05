import { PRODUCT_SITE } from '../types';
import type { Words } from '../words';

export function common(): Words['common'] {
  return {
    back: 'Voltar',
    notNow: 'Agora não',
    tryAgain: 'Tentar novamente',
    trying: 'Tentando…',
    cancel: 'Cancelar',
    remove: 'Remover',
    done: 'Concluído',
    skip: 'Pular',
    skipped: 'Pulado',
    undo: 'Desfazer',
    undoing: 'Desfazendo…',
    undone: 'Desfeito',
    checking: 'Verificando…',
    connecting: 'Conectando…',
    updateNow: 'Atualizar agora',
    updating: 'Atualizando…',
    on: 'Ativado',
    off: 'Desativado',
    open: 'Abrir',
    history: 'Histórico',
    settings: 'Configurações',
    updateTakesMinutes: 'Isso pode levar alguns minutos.',
    updateFailedLong: `A atualização não funcionou. Tente novamente em alguns minutos ou baixe o Mendly de novo em ${PRODUCT_SITE}.`,
    updateFailedShort: 'A atualização não funcionou. Tente novamente em alguns minutos.',
    updateNotInstalled: 'A atualização não foi instalada. Tente novamente mais tarde.',
  };
}
