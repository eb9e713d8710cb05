import type { Platform } from '../../lib/env';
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

// English is the source: every other language's tree has exactly these keys.
export function english(platform: Platform) {
  const n = nouns(platform);
  return {
    locale: 'en-US',
    name: 'English',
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
