import type { ComponentType } from 'react';
import { useWords } from '../i18n';
import { BatteryIcon, DiskIcon, EthernetIcon, MemoryIcon, PrinterIcon, WifiIcon, type IconProps } from './icons';
import './Readouts.css';

export interface Readout {
  id: string;
  icon: 'battery' | 'disk' | 'wifi' | 'ethernet' | 'memory' | 'printer';
  label: string;
  value: string;
  note?: string;
  // The exact numbers, as the tile's tooltip.
  detail?: string;
  tone: 'ok' | 'warn' | 'crit';
}

const ICONS: Record<Readout['icon'], ComponentType<IconProps>> = {
  battery: BatteryIcon,
  disk: DiskIcon,
  wifi: WifiIcon,
  ethernet: EthernetIcon,
  memory: MemoryIcon,
  printer: PrinterIcon,
};

// Calm tiles, read at a glance; not interactive. Nothing when there are no items.
export function Readouts({ items }: { items: readonly Readout[] }) {
  const w = useWords();
  if (items.length === 0) {
    return null;
  }
  return (
    <div className="readouts">
      <ul className="readouts-grid" role="list" aria-label={w.ui.readouts} data-count={items.length}>
        {items.map((item) => {
          const Icon = ICONS[item.icon];
          return (
            <li key={item.id} className="readout" data-tone={item.tone} title={item.detail}>
              <div className="readout-head">
                <Icon size={15} />
                <span className="readout-label">{item.label}</span>
                {item.tone !== 'ok' ? <span className="readout-dot" aria-hidden="true" /> : null}
              </div>
              <div className="readout-value">{item.value}</div>
              {item.note !== undefined ? <div className="readout-note">{item.note}</div> : null}
            </li>
          );
        })}
      </ul>
    </div>
  );
}
