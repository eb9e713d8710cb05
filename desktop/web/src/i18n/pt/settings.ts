import { numbersFor } from '../numbers';
import { PRODUCT_SITE } from '../types';
import type { Words } from '../words';
import type { Nouns } from './device';

const { count } = numbersFor('pt-BR');

export function settings(n: Nouns): Words['settings'] {
  return {
    title: 'Configurações',
    sectionsLabel: 'Seções das configurações',
    sections: {
      permissions: 'Permissões',
      account: 'Conta',
      privacy: 'Privacidade',
      history: 'Histórico',
      'this-mac': `Este ${n.device}`,
      helper: 'Assistente',
      updates: 'Atualizações',
    },
    permissionsLead:
      'O que o Mendly faz quando quer mudar algo. As verificações só leem informações e nunca perguntam. Correções arriscadas (perda de dados, uma reinicialização, senhas perdidas) sempre perguntam, mesmo no Automático, e Nunca também as impede.',
    modes: { auto: 'Automático', ask: 'Perguntar', never: 'Nunca' },
    modesLegend: (group) => `${group}: Automático, Perguntar ou Nunca`,
    groups: {
      printer: {
        label: 'Impressora e scanner',
        example: 'retomar uma impressora, cancelar trabalhos travados, reiniciar a impressão',
      },
      network: { label: 'Wi-Fi e rede', example: 'renovar o endereço, mudar o DNS' },
      power: {
        label: 'Bateria e energia',
        example: 'mudar o modo de energia, definir o limite de carga da bateria',
      },
      cleanup: { label: 'Limpeza', example: 'mover arquivos inúteis para uma pasta de espera' },
      apps: {
        label: 'Apps e apps de inicialização',
        example: 'fechar um app, desativar um app que abre quando você entra',
      },
      devices: {
        label: 'Som, Bluetooth e câmera',
        example: 'tirar o som do mudo, mudar o volume, reiniciar o som, o Bluetooth ou a câmera',
      },
      system: {
        label: 'Reparo de disco',
        example: 'reparar uma unidade conectada (sempre pergunta antes, a menos que você escolha Nunca)',
      },
      settings: {
        label: `Outras configurações ${n.ofDevice}`,
        example: 'modo escuro, a barra de tarefas, quando a tela desliga',
      },
    },
    account: {
      notConnected: 'Sem conexão',
      signedInAs: 'Conectado como',
      signOut: 'Sair',
      deleteAccount: 'Excluir minha conta…',
      deleteWarning: (apple) =>
        `Isso exclui sua conta, seus dispositivos e seus registros de problemas no servidor, além do histórico e da tabela de apelidos neste ${n.device}${
          apple === 'linked' ? ', e encerra a conexão do Mendly com sua Conta Apple' : ''
        }. Não dá para desfazer.${
          apple === 'unknown' ? ' Se você entrou com a Apple, isso também encerra a conexão do Mendly com sua Conta Apple.' : ''
        }`,
      keep: 'Manter minha conta',
      deleteAll: 'Sim, excluir tudo',
    },
    ways: {
      title: 'Formas de entrar',
      notLoaded: 'Não foi possível carregar as formas de entrar agora.',
      emailCode: 'Código por e-mail',
      hideMyEmailApple: 'Ocultar Meu E-mail (Apple)',
      hideMyEmail: 'Ocultar Meu E-mail',
      codesReach: 'Os códigos chegam a este endereço.',
      codesCantReach: 'Os códigos ainda não chegam a este endereço',
      noEmail: 'Sem endereço de e-mail',
      keepIt: 'Manter',
      add: (provider) => `Adicionar ${provider}`,
    },
    privacy: {
      lead: `O que sai do seu ${n.device} e o que nunca sai.`,
      items: [
        {
          bold: 'Enviado ao servidor do Mendly:',
          rest: ` o que você digita, resultados curtos das verificações que ele faz (nunca a saída bruta de comandos) e um resumo do dispositivo: o modelo ${n.ofDevice}, a versão do ${n.system}, a memória e a última verificação de saúde.`,
        },
        {
          bold: 'Antes substituído por apelidos:',
          rest: ` seu nome de usuário e sua pasta pessoal, o nome do computador, o número de série, os endereços MAC e os nomes das redes Wi-Fi salvas neste ${n.device} ou encontradas pelas verificações dele. A correspondência entre apelidos e nomes reais fica neste ${n.device}, no banco de dados do próprio app.`,
        },
        { bold: 'Capturas de tela', rest: ' só são enviadas quando você adiciona uma, e o app avisa.' },
        {
          bold: 'Nada é enviado',
          rest: ` enquanto você não estiver conectado. Seu histórico de verificações e mudanças, os dados para desfazer e as configurações nunca saem deste ${n.device}.`,
        },
      ],
      policyTitle: (title, version) => `${title} (versão ${version})`,
    },
    history: {
      conversations: 'Conversas',
      conversationsLead: 'Abra uma para ler de novo ou para continuar de onde parou.',
      conversation: 'Conversa',
      checksAndChanges: 'Verificações e mudanças',
      lead: 'Cada verificação e cada mudança, das mais recentes para as mais antigas. As mudanças podem ser desfeitas aqui por 30 dias.',
      empty: 'Nada ainda. Verificações e correções aparecem aqui.',
      check: ' · verificação',
      undoFailed: 'Não foi possível desfazer esta mudança.',
      outcomes: {
        ok: 'Feito',
        undone: 'Desfeito',
        denied: 'Você disse não',
        error: 'Não funcionou',
        timeout: 'Demorou demais',
      },
      statuses: { fixed: 'Resolvido', not_fixed: 'Não resolvido', refused: 'Encerrado', ended: 'Encerrado' },
      undid: (title) => `Desfeito: ${title.toLocaleLowerCase('pt-BR')}`,
      unfinished: 'Não concluído',
    },
    updates: {
      lead: 'O Mendly procura uma nova versão sempre que é aberto. As atualizações vêm só do Mendly, e cada uma é verificada antes de ser instalada.',
      newest: 'Esta é a versão mais recente.',
      available: (version) => `A versão ${version} está disponível`,
      details: 'Detalhes',
      check: 'Procurar atualizações',
      install: 'Instalar e reiniciar',
      installing: 'Instalando…',
      screens: (active, pending) =>
        `Telas: ${active === null ? 'integradas a esta versão' : `pacote ${active}`}${
          pending === null ? '' : ` · o pacote ${pending} já foi baixado e será usado depois da próxima reinicialização`
        }. Telas novas chegam sozinhas; o app verifica algumas vezes por dia.`,
      functions: (catalog) =>
        `Funções: catálogo ${catalog.version} (${count(catalog.count)} ${catalog.count === 1 ? 'função' : 'funções'}, ${
          catalog.downloaded ? 'baixado do servidor' : 'integrado a esta versão'
        })${catalog.pending === null ? '' : ` · o catálogo ${catalog.pending} já foi baixado e será usado depois da próxima reinicialização`}${
          catalog.refused === null ? '' : ` · o catálogo ${catalog.refused} precisa de um app mais novo`
        }. Funções novas chegam sozinhas quando o servidor as tem.`,
    },
    thisMac: {
      lead: `O que o Mendly encontrou na última verificação ${n.ofDevice}. Isso vai junto com cada problema que você descreve, para que a IA saiba com qual ${n.device} está ajudando.`,
      unavailable: `A verificação ${n.ofDevice} ainda não está disponível nesta versão.`,
      checking: `Verificando seu ${n.device}…`,
      checkAgain: 'Verificar de novo',
      lastFailed: (error) => `A última verificação não terminou: ${error}`,
      keepWatch: `Ficar de olho neste ${n.device}`,
      keepWatchNote:
        'A cada poucas horas, o Mendly verifica o disco, a bateria e os apps ocupados, e mostra um cartão quando algo precisa de você. Nada é enviado enquanto ele observa.',
      openAtLogin: `Abrir o Mendly quando este ${n.device} ligar`,
      waitsIn: 'Ele espera perto do relógio, na parte de baixo da tela, pronto para quando algo der errado.',
      notInstalled: `Isso funciona depois que o Mendly é instalado a partir de ${PRODUCT_SITE}.`,
      onOrOff: (title) => `${title}: Ativado ou Desativado`,
    },
    language: {
      title: 'Idioma',
      note: 'A IA responde no idioma em que você escreve.',
      automatic: (name) => `Automático (${name})`,
    },
  };
}
