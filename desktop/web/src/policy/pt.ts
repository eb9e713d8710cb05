import { OPERATOR, OPERATOR_SITE, PRIVACY_ADDRESS, type PrivacyPolicy } from './types';

export const PORTUGUESE_POLICY: PrivacyPolicy = {
  version: '2026-11-04',
  translates: '2026-11-04',
  appliesNote: 'Esta é uma tradução; onde ela for diferente da versão em inglês, vale a versão em inglês.',
  title: 'Política de privacidade do Mendly',
  intro:
    'O Mendly resolve problemas no seu computador com a ajuda de um modelo de IA que funciona por meio do nosso servidor. Esta página diz quem opera o Mendly, o que sai do seu computador, o que guardamos e por quanto tempo, quem mais lida com esses dados e como excluí-los.',
  sections: [
    {
      title: 'Quem somos',
      bullets: [
        `O Mendly e o seu serviço são operados por ${OPERATOR} (${OPERATOR_SITE}).`,
        `Envie dúvidas sobre privacidade e pedidos para ver, corrigir ou excluir seus dados para ${PRIVACY_ADDRESS}.`,
      ],
    },
    {
      title: 'O que sai do seu computador',
      bullets: [
        'O que você digita no app, e capturas de tela só quando você adiciona uma ou escolhe deixar o app fazer uma etapa sozinho (“Fazer por mim”).',
        'Quando você continua uma conversa, as mensagens anteriores dela (as suas e as do assistente) vão junto com a nova, filtradas do mesmo jeito.',
        'Resultados curtos das verificações que o app faz, nunca a saída bruta de comandos.',
        'Um resumo do dispositivo: o modelo do seu computador, a versão do sistema operacional, a memória e a última verificação de saúde.',
        'Quando você pergunta sobre um aviso de vírus ou de segurança na tela: os nomes dos sites que seus navegadores deixam enviar notificações e que parecem remetentes desse tipo de aviso. Todos os outros sites são apenas contados; o nome deles fica no seu computador.',
        'Para entrar: seu endereço de e-mail, para um código de uso único e para um e-mail de boas-vindas quando sua conta é criada. Entrar com a Apple, o Google ou a Microsoft não envia nada a mais pelo app: você entra na página dessa empresa no seu navegador. Não há senha.',
      ],
    },
    {
      title: 'O que é substituído antes de sair',
      bullets: [
        'Nos textos, seu nome de usuário e sua pasta pessoal, o nome do computador, o número de série, os endereços MAC e os nomes de redes Wi-Fi são substituídos por apelidos como “WIFI_1” antes de qualquer envio. Os nomes de Wi-Fi são os das redes salvas quando o app é iniciado e os que as verificações de Wi-Fi dele encontram; o nome de outra rede que você digitar é enviado como você o escreveu.',
        'Um nome feito só de palavras comuns (uma rede chamada “Home”, um computador chamado “Office”) só é substituído onde estiver escrito exatamente assim, com as mesmas maiúsculas, e uma rede salva com um nome assim só depois que uma verificação de Wi-Fi a encontrar. Um nome de Wi-Fi com menos de cinco caracteres também só é substituído onde estiver escrito exatamente assim.',
        'As capturas de tela que você adiciona são enviadas sem alterações; por isso, confira-as antes de enviar.',
        'Enquanto o app faz uma etapa por você, ele envia capturas apenas da janela de configurações: todo o resto da tela fica preto, assim como seu nome, sua conta, os nomes do computador, das redes e das impressoras e qualquer endereço de e-mail exibido.',
        'A correspondência entre os apelidos e os nomes reais fica no seu computador, no banco de dados do próprio app.',
      ],
    },
    {
      title: 'O que nunca sai do seu computador',
      bullets: [
        'O registro de atividades, os dados para desfazer, as configurações e a tabela de apelidos.',
        'A cópia das suas conversas que o Histórico mostra, guardada no seu computador por 90 dias.',
        'Os nomes dos sites autorizados a enviar notificações, exceto os que parecem avisos falsos.',
        'Nada é enviado enquanto você não estiver conectado.',
      ],
    },
    {
      title: 'O que guardamos e por quanto tempo',
      bullets: [
        'Sua conta: seu endereço de e-mail e os dispositivos conectados a ela.',
        'Se você entra com a Apple, o Google ou a Microsoft: qual empresa, o número de conta que ela informa para você e o endereço de e-mail que ela compartilha. No caso da Apple, também, criptografado, um token que a Apple fornece, para que a conexão possa ser encerrada quando você excluir sua conta. Nunca a sua senha dessa empresa, nem nome ou contatos.',
        'Os registros de problemas (suas mensagens, as respostas da IA, quais funções foram executadas com seus resultados curtos e o resumo do dispositivo), excluídos 90 dias depois do fim do problema.',
        'Os códigos de acesso, excluídos um dia depois de expirarem, e os tokens de acesso, excluídos um mês depois de expirarem ou serem revogados.',
        'Entrar pela Apple, pelo Google ou pela Microsoft deixa um registro curto (qual empresa, o endereço de internet e o horário), excluído um dia depois.',
        'O endereço de internet de onde um código de acesso foi pedido é guardado com o código, para limitar quantos códigos um endereço pode pedir, e excluído junto com ele. O registro de acessos do servidor web guarda endereços de internet por cerca de duas semanas; os registros do próprio serviço não os gravam.',
      ],
    },
    {
      title: 'Quem vê esses dados',
      bullets: [
        'Nosso provedor do modelo de IA recebe os textos e resultados filtrados necessários para o seu problema, e qualquer captura de tela que você adicionar (como ela é) ou que o app fizer durante uma etapa, sob termos que não permitem treinar com eles.',
        'Um segundo provedor de modelos de IA recebe o mesmo só quando o serviço do primeiro está fora do ar ou ocupado demais, sob termos do mesmo tipo. Enquanto o app faz uma etapa por você, as capturas dele podem ir para esse segundo provedor, a quem se pede que não guarde a conversa.',
        'O provedor de hospedagem do nosso servidor, que guarda os dados listados acima.',
        'O provedor que envia nossos e-mails de acesso (e por isso lida com seu endereço de e-mail e o código) e que transporta a conexão entre o app e o nosso servidor (e por isso lida com seu endereço de internet e os dados que passam por ela).',
        'A Apple, o Google e a Microsoft, só se você entrar com eles; eles ficam sabendo que você entrou no Mendly.',
        'As lojas de apps e os fabricantes dos seus apps, só quando você pergunta se os seus apps estão atualizados. Num Mac, o computador pergunta à App Store da Apple qual é a versão mais recente de cada app obtido lá (enviando os identificadores desses apps e o seu país) e ao site de cada app que procura as próprias atualizações, como esse app mesmo faz. Num PC, o gerenciador de pacotes do próprio Windows baixa a lista de programas da Microsoft e pergunta à Microsoft Store sobre os apps obtidos lá; nada mais sobre os seus programas é enviado. Esses pedidos saem diretamente do seu computador, não passam pelo nosso serviço, e esses sites veem o endereço de internet do seu computador.',
        'Se você usa o Ocultar Meu E-mail da Apple, a Apple encaminha nossos e-mails para você.',
        'Não vendemos dados pessoais, e não há anúncios.',
      ],
    },
    {
      title: 'Excluir sua conta',
      bullets: [
        'Configurações › Conta › Excluir minha conta remove sua conta, seus dispositivos e seus registros de problemas no nosso servidor, além do registro de atividades, das conversas e da tabela de apelidos neste computador.',
        'Se você entrou com a Apple, também pedimos à Apple que encerre a conexão do Mendly com sua Conta Apple.',
      ],
    },
  ],
};
