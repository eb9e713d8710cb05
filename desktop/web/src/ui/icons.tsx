// The line icons: drawn in the current text colour, without fill, with round caps and joins,
// and hidden from screen readers (the words beside them say what they mean).
import type { ReactNode } from 'react';

export interface IconProps {
  size?: number;
  className?: string;
}

interface Frame {
  grid: number;
  size: number;
  line: number;
}

function icon(frame: Frame, body: ReactNode, name: string) {
  function Icon({ size = frame.size, className }: IconProps) {
    return (
      <svg
        className={className}
        viewBox={`0 0 ${frame.grid} ${frame.grid}`}
        width={size}
        height={size}
        fill="none"
        stroke="currentColor"
        strokeWidth={frame.line}
        strokeLinecap="round"
        strokeLinejoin="round"
        aria-hidden="true"
        focusable="false"
      >
        {body}
      </svg>
    );
  }
  Icon.displayName = `${name}Icon`;
  return Icon;
}

const small = { grid: 16, size: 16, line: 1.8 };
const readout = { grid: 16, size: 16, line: 1.5 };
const large = { grid: 24, size: 22, line: 1.7 };
const notice = { grid: 24, size: 30, line: 1.8 };

export const CheckIcon = icon(small, <path d="M3.5 8.5l3 3 6-7" />, 'Check');
export const WarnIcon = icon(
  small,
  <>
    <path d="M8 3.5v5.5" />
    <path d="M8 12.4v.1" />
  </>,
  'Warn',
);
export const CrossIcon = icon(small, <path d="M4 4l8 8M12 4l-8 8" />, 'Cross');
// Points right; turn it with a transform for the other directions.
export const ChevronIcon = icon(small, <path d="M6 3.5L10.5 8 6 12.5" />, 'Chevron');
export const HistoryIcon = icon(
  small,
  <>
    <circle cx="8" cy="8" r="5.6" />
    <path d="M8 5v3.2l2.2 1.4" />
  </>,
  'History',
);
export const GlobeIcon = icon(
  small,
  <>
    <circle cx="8" cy="8" r="5.8" />
    <path d="M2.2 8h11.6" />
    <path d="M8 2.2c1.7 1.6 2.5 3.5 2.5 5.8S9.7 12.2 8 13.8C6.3 12.2 5.5 10.3 5.5 8S6.3 3.8 8 2.2z" />
  </>,
  'Globe',
);
export const SettingsIcon = icon(
  small,
  <>
    <circle cx="8" cy="8" r="2.2" />
    <path d="M8 1.8v2M8 12.2v2M1.8 8h2M12.2 8h2M3.6 3.6 5 5M11 11l1.4 1.4M3.6 12.4 5 11M11 5l1.4-1.4" />
  </>,
  'Settings',
);
export const AttachIcon = icon(
  { grid: 20, size: 18, line: 1.6 },
  <>
    <rect x="2.5" y="3.5" width="15" height="13" rx="3" />
    <circle cx="7.2" cy="8" r="1.5" />
    <path d="M2.8 14.2l4.2-3.6 3 2.4 2.6-2.2 4.6 3.9" />
  </>,
  'Attach',
);
export const SendIcon = icon({ grid: 20, size: 16, line: 2 }, <path d="M10 16V4M5 9l5-5 5 5" />, 'Send');
export const KeyIcon = icon(
  large,
  <>
    <circle cx="8" cy="15" r="4" />
    <path d="M11 12l8.5-8.5M16.5 6.5l2.5 2.5M14 9l2 2" />
  </>,
  'Key',
);
export const CloudAlertIcon = icon(
  large,
  <>
    <path d="M7 18.5h10.5a4 4 0 0 0 .6-7.95A6 6 0 0 0 6.5 9.2 4.7 4.7 0 0 0 7 18.5z" />
    <path d="M12 10v3.6M12 16.2v.1" />
  </>,
  'CloudAlert',
);
export const WifiOffIcon = icon(
  notice,
  <>
    <path d="M2.5 9a14 14 0 0 1 19 0" />
    <path d="M5.5 12.3a9.5 9.5 0 0 1 13 0" />
    <path d="M8.6 15.5a5 5 0 0 1 6.8 0" />
    <path d="M12 19.2v.1" />
    <path d="M4 4l16 16" />
  </>,
  'WifiOff',
);
export const DownloadIcon = icon(
  notice,
  <>
    <path d="M12 3.5v11.5M7 10.5l5 5 5-5" />
    <path d="M4.5 20h15" />
  </>,
  'Download',
);

// Readout pictures.
export const BatteryIcon = icon(
  readout,
  <>
    <rect x="1.5" y="4.5" width="11.5" height="7" rx="1.6" />
    <path d="M14.6 7v2M4 7v2M6.6 7v2" />
  </>,
  'Battery',
);
export const DiskIcon = icon(
  readout,
  <>
    <rect x="1.8" y="3.5" width="12.4" height="9" rx="2" />
    <path d="M1.8 9h12.4" />
    <path d="M11.4 10.8v.1" />
  </>,
  'Disk',
);
export const WifiIcon = icon(
  readout,
  <>
    <path d="M1.8 6.2a9 9 0 0 1 12.4 0" />
    <path d="M4 8.7a6 6 0 0 1 8 0" />
    <path d="M6.2 11a2.8 2.8 0 0 1 3.6 0" />
    <path d="M8 13.2v.1" />
  </>,
  'Wifi',
);
export const MemoryIcon = icon(
  readout,
  <>
    <rect x="3.5" y="3.5" width="9" height="9" rx="1.5" />
    <path d="M6 1.5v2M10 1.5v2M6 12.5v2M10 12.5v2M1.5 6h2M1.5 10h2M12.5 6h2M12.5 10h2" />
  </>,
  'Memory',
);
export const EthernetIcon = icon(
  readout,
  <>
    <path d="M5 2v3M11 2v3" />
    <path d="M3.5 5h9v3a4.5 4.5 0 0 1-9 0z" />
    <path d="M8 12.5v2" />
  </>,
  'Ethernet',
);
export const PrinterIcon = icon(
  readout,
  <>
    <path d="M4.5 6V2h7v4" />
    <rect x="1.8" y="6" width="12.4" height="5.5" rx="1.5" />
    <path d="M4.5 10h7v4h-7z" />
  </>,
  'Printer',
);

// A filled square with corners rounded by a fifth of its side.
export function StopIcon({ size = 10, className }: IconProps) {
  return (
    <svg className={className} viewBox="0 0 10 10" width={size} height={size} aria-hidden="true" focusable="false">
      <rect width="10" height="10" rx="2" fill="currentColor" />
    </svg>
  );
}
