import { PRODUCT_SITE } from '../types';
import type { Words } from '../words';
import type { Nouns } from './device';

export function helper(n: Nouns): Words['helper'] {
  return {
    label: 'Assistente de administrador',
    failed: 'Não deu certo. Tente de novo ou escolha “Agora não”.',
    allowTitle: 'Permita que o Mendly corrija configurações',
    allowBody: `Correções como reiniciar uma impressora precisam da sua permissão uma única vez. Você continua decidindo o que o Mendly muda. O ${n.system} vai pedir que você confirme.`,
    allow: 'Permitir',
    settingUp: 'Configurando…',
    approvalTitle: 'Quase pronto',
    approvalBefore: 'Em Ajustes do Sistema, ative a chave',
    approvalAfter: `ao lado do Mendly. ${n.theDevice.charAt(0).toUpperCase()}${n.theDevice.slice(1)} pode pedir sua senha.`,
    openSettings: 'Abrir Ajustes do Sistema',
    missingTitle: 'Está faltando uma parte do Mendly',
    missingBody: `Baixe o Mendly de novo em ${PRODUCT_SITE}.`,
    install: 'Instalar assistente',
    uninstall: 'Remover assistente',
    ready: 'Instalado e pronto.',
    starting: 'Instalado, mas ainda não responde. Normalmente ele inicia em poucos segundos.',
    approval: 'Quase lá: permita o assistente do Mendly em Ajustes do Sistema › Geral › Itens de Início e Extensões.',
    notInstalled: 'Não instalado. Perguntas e a maioria das verificações funcionam sem ele; correções que precisam de direitos de administrador vão pedir por ele.',
    notFound: 'O assistente não está nesta cópia do app. Reinstale o Mendly.',
    unsupported: `O assistente não está disponível nesta versão do ${n.system}.`,
  };
}
