import type { Platform } from '../../lib/env';
import type { Words } from '../words';
import { attachments } from './attachments';
import { cards } from './cards';
import { common } from './common';
import { connection } from './connection';
import { control } from './control';
import { conversation } from './conversation';
import { device, nouns } from './device';
import { functions } from './functions';
import { helper } from './helper';
import { home } from './home';
import { quickBar } from './quickBar';
import { scan } from './scan';
import { settings } from './settings';
import { signIn } from './signIn';
import { sizes } from './sizes';
import { time } from './time';
import { ui } from './ui';

export function french(platform: Platform): Words {
  const n = nouns(platform);
  return {
    locale: 'fr-FR',
    name: 'Français',
    device: device(n),
    common: common(),
    time: time(),
    sizes: sizes(),
    connection: connection(n),
    attachments: attachments(),
    scan: scan(n),
    home: home(n),
    helper: helper(n),
    quickBar: quickBar(),
    ui: ui(),
    settings: settings(n),
    signIn: signIn(),
    cards: cards(),
    functions: functions(),
    conversation: conversation(n),
    control: control(n),
  };
}
