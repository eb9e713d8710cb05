import { numbersFor } from '../numbers';
import type { Words } from '../words';
import type { Nouns } from './device';
import { sizes } from './sizes';

const { count, signed } = numbersFor('pt-BR');
const { percent } = sizes();
const pct = (n: number) => percent(count(n));
const plural = (n: number, one: string, many: string) => `${count(n)} ${n === 1 ? one : many}`;

export function scan(n: Nouns): Words['scan'] {
  return {
    notChecked: 'Ainda não verificado',
    checked: (when) => `Verificado ${when}`,
    healthy: 'Tudo certo',
    needAttention: (things) => plural(things, 'item precisa de atenção', 'itens precisam de atenção'),
    mostlyHealthy: (that) => `Quase tudo certo · ${that}`,
    wifi: { strong: 'Forte', good: 'Bom', weak: 'Fraco' },
    battery: {
      label: 'Bateria',
      conditions: { normal: 'Em bom estado', worn: 'Desgastada', 'service recommended': 'Precisa de manutenção' },
      conditionLine: {
        normal: 'Estado: bom',
        worn: 'Estado: desgastada',
        'service recommended': 'Estado: precisa de manutenção',
      },
      cycles: (cycles) => plural(cycles, 'ciclo', 'ciclos'),
      charged: (charge) => `${pct(charge)} de carga`,
      holds: (max) => `Mantém ${pct(max)} da carga original`,
    },
    disk: {
      label: 'Disco',
      failing: 'Com falha',
      free: (size) => `${size.text} ${size.amount === 1 ? 'livre' : 'livres'}`,
      of: (total) => `de ${total}`,
      freeOf: (space, total) => `${space.text} ${space.amount === 1 ? 'livre' : 'livres'} de ${total}`,
      health: {
        ok: 'Estado do disco: bom',
        warn: 'Estado do disco: precisa de uma olhada',
        fail: 'Estado do disco: informa um problema',
      },
    },
    network: {
      wifi: 'Wi-Fi',
      network: 'Rede',
      offline: 'Offline',
      noInternet: 'Sem internet',
      connected: 'Conectado',
      signalUnknown: 'Sinal desconhecido',
      signal: (dbm) => `Sinal ${signed(dbm)} dBm`,
      wired: 'Cabo',
    },
    memory: {
      label: 'Memória',
      pressure: { normal: 'Normal', warn: 'Sob pressão', critical: 'Sob muita pressão' },
      total: (size) => `${size} no total`,
      swapInUse: (size) => `${size} de ${n.swap} em uso`,
      noSwap: `Nenhum ${n.swap} em uso`,
      ofMemory: (size) => `${size} de memória`,
    },
    printer: {
      label: 'Impressora',
      stuck: (jobs) => plural(jobs, 'trabalho travado', 'trabalhos travados'),
      paused: 'Pausada',
      ready: 'Pronta',
      printers: (printers) => plural(printers, 'impressora', 'impressoras'),
      waiting: (jobs) => plural(jobs, 'trabalho aguardando', 'trabalhos aguardando'),
      pausedCount: (printers) => `${count(printers)} ${printers === 1 ? 'pausada' : 'pausadas'}`,
    },
  };
}
